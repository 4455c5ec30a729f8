// The optimisation settings: defaults of the Python signatures pass, the
// candidate count that Python requires is refused until set, and each
// checked member is named when it is bad.
#include <gtest/gtest.h>

#include "../test_settings_helpers.hpp"
#include "optimisation/ensemble_estimation.hpp"
#include "optimisation/error_functions.hpp"
#include "optimisation/idw_optimisers.hpp"
#include "optimisation/kfold_fit.hpp"

namespace kestrune {
namespace {

TEST(IdwErrorSettings, DefaultsPassAndBadPartitionsAreNamed) {
  IdwErrorSettings s;
  s.check();
  EXPECT_EQ(s.n_partitions, 5);
  s.min_partition_size = 0;
  expect_refused([&] { s.check(); }, "min_partition_size");
  s = IdwErrorSettings();
  s.n_partitions = -1;
  expect_refused([&] { s.check(); }, "n_partitions");
}

TEST(IdwOptimizerSettings, DefaultsPassAndTheErrorsPartitionsAreChecked) {
  ellipsoid_optimization_parameters p;
  p.check();
  EXPECT_EQ(p.n_rays, 600);
  p.max_partition_size = 10;  // below the minimum of 15
  expect_refused([&] { p.check(); }, "min_partition_size");
  const IdwErrorSettings error = IdwOptimizerSettings().error_settings(7.0);
  EXPECT_EQ(error.max_distance, 7.0);
  EXPECT_EQ(error.n_partitions, 4);
  EXPECT_EQ(error.regularization_const, 0.001);
}

TEST(CovarianceCandidateSettings, TheCountIsRefusedUntilSet) {
  CovarianceCandidateSettings c;
  expect_refused([&] { c.check(); }, "n_covs");
  c.n_covs = 3;
  c.check();
}

TEST(EllipsoidLbfgsParameters, DefaultsPassAndBadPartitionsAreNamed) {
  ellipsoid_lbfgs_parameters p;
  p.check();
  p.min_partition_size = p.max_partition_size;
  expect_refused([&] { p.check(); }, "min_partition_size");
}

TEST(EnsembleSettings, TheSearchIsCheckedAgainstTheData) {
  EnsembleSettings s;
  const Points data(3, Vector3d::Zero());
  s.check(data);
  s.search.dhids = {1, 2};
  expect_refused([&] { s.check(data); }, "dhids");
}

}  // namespace
}  // namespace kestrune
