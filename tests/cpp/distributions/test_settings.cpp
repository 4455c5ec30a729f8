// The projection-fit settings: the unset bounds and partition sizes of a
// default-constructed struct are refused by name, so that a binding which
// forgets one cannot fit with garbage; the isomorphism's defaults pass.
#include <gtest/gtest.h>

#include <cmath>

#include "../test_settings_helpers.hpp"
#include "distributions/isomorphism.hpp"
#include "distributions/projection.hpp"

namespace kestrune {
namespace {

ProjectionFitSettings filled_fit() {
  ProjectionFitSettings s;
  s.min_weight = -1.0;
  s.max_weight = 1.0;
  s.min_beta = 0.1;
  s.max_beta = 2.0;
  s.min_center = -3.0;
  s.max_center = 3.0;
  s.min_partition_size = 5;
  s.max_partition_size = 10;
  return s;
}

TEST(ProjectionFitSettings, UnsetMembersAreRefusedByName) {
  expect_refused([] { ProjectionFitSettings().check(); }, "min_partition_size");
  ProjectionFitSettings s = filled_fit();
  s.check();
  s.min_center = std::nan("");
  expect_refused([&] { s.check(); }, "min_center");
  s = filled_fit();
  s.max_partition_size = 4;
  expect_refused([&] { s.check(); }, "max_partition_size");
  s = filled_fit();
  s.n_centers = 0;
  expect_refused([&] { s.check(); }, "n_centers");
  s = filled_fit();
  s.n_partitions = 0;
  expect_refused([&] { s.check(); }, "n_partitions");
  s = filled_fit();
  s.min_beta = 3.0;
  expect_refused([&] { s.check(); }, "min_beta");
}

TEST(IsomorphismParameters, DefaultsPassAndNoPartitionIsNamed) {
  IsomorphismParameters p;
  p.check();
  EXPECT_EQ(p.kernel_backward, Covariance::SPHERICAL);
  p.n_partitions = 0;
  expect_refused([&] { p.check(); }, "n_partitions");
}

}  // namespace
}  // namespace kestrune
