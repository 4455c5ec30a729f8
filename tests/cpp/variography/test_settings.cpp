// The variography settings: defaults that check() accepts where Python has
// defaults, a refusal naming the member where a required setting was never
// filled in, and each checked member named when it is bad. Bindings fill
// these structs by member name, so a member left unset must not pass.
#include <gtest/gtest.h>

#include <cmath>

#include "../test_settings_helpers.hpp"
#include "variography/exp_variogram.hpp"
#include "variography/varfit.hpp"
#include "variography/varmap.hpp"

namespace kestrune {
namespace {

VarfitSettings filled_varfit() {
  VarfitSettings s;
  s.min_r1 = s.min_r2 = s.min_r3 = 1.0;
  s.max_r1 = s.max_r2 = s.max_r3 = 10.0;
  s.total_sill = 2.0;
  return s;
}

TEST(VarfitSettings, UnsetRangesAndSillAreRefusedByName) {
  expect_refused([] { VarfitSettings().check(); }, "total_sill");
  VarfitSettings s = filled_varfit();
  s.check();
  s.max_r2 = std::nan("");
  expect_refused([&] { s.check(); }, "max_r2");
  s = filled_varfit();
  s.min_r3 = 11.0;
  expect_refused([&] { s.check(); }, "min_r3");
  s = filled_varfit();
  s.n_structures = 0;
  expect_refused([&] { s.check(); }, "n_structures");
}

TEST(VarfitSettings, DefaultsAreThoseOfThePythonSignature) {
  const VarfitSettings s;
  EXPECT_EQ(s.n_threads, 0);
  EXPECT_TRUE(s.debug);
  EXPECT_EQ(s.cauchy_loss, 0.0);
  EXPECT_EQ(s.regularization_const, 0.0);
}

TEST(ExpVariogramSettings, DefaultsPassAndNegativeCountsAreNamed) {
  ExpVariogramSettings s;
  s.check();
  EXPECT_EQ(s.n_directions, 300);
  EXPECT_EQ(s.n_lags, 75);
  s.n_lags = -1;
  expect_refused([&] { s.check(); }, "n_lags");
  s = ExpVariogramSettings();
  s.n_directions = -1;
  expect_refused([&] { s.check(); }, "n_directions");
}

TEST(VarmapSampling, UnsetCountsAreRefusedByName) {
  VarmapSampling s;
  EXPECT_EQ(s.seed, 12415);
  expect_refused([&] { s.check(); }, "n_directions");
  s.n_directions = 10;
  expect_refused([&] { s.check(); }, "n_lags");
  s.n_lags = 20;
  s.check();
}

}  // namespace
}  // namespace kestrune
