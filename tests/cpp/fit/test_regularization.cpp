// The regularisation term has no Python face of its own: its values at the
// reference points and its lanes (over every stride pass of a nested block)
// are checked here.
#include <gtest/gtest.h>

#include <ceres/ceres.h>

#include <vector>

#include "../numeric_jacobian.hpp"
#include "fit/cov_jet.hpp"
#include "fit/regularization.hpp"

namespace kestrune {
namespace {

ceres::CostFunction* regularization_cost(int n, double w, int block_size) {
  auto* cost = new ceres::DynamicAutoDiffCostFunction<Regularization, kJetLanes>(
      new Regularization{1, 10.0, 4.0, 2.0, w, n});
  cost->AddParameterBlock(block_size);
  cost->SetNumResiduals(4 * n);
  return cost;
}

TEST(Regularization, GrowsWithTheRangeThroughItsReferencePoints) {
  const std::unique_ptr<ceres::CostFunction> cost(regularization_cost(1, 0.8, kStructureParameters));
  std::vector<double> r;
  // At the references: w each; a sill of 1 adds nothing.
  testing_support::residuals_at(*cost, {1.0, 10.0, 4.0, 2.0, 0.3, 0.2, 0.1}, r);
  EXPECT_EQ(r, (std::vector<double>{0.8, 0.8, 0.8, 0.0}));
  // Ranges 0: w / 2; twice the references: 2 w; a sill of 2: 0.001 w.
  testing_support::residuals_at(*cost, {2.0, 0.0, 8.0, 0.0, 0.0, 0.0, 0.0}, r);
  EXPECT_DOUBLE_EQ(r[0], 0.4);
  EXPECT_DOUBLE_EQ(r[1], 1.6);
  EXPECT_DOUBLE_EQ(r[2], 0.4);
  EXPECT_DOUBLE_EQ(r[3], 0.0008);
}

TEST(Regularization, LanesMatchCentralDifferencesOverEveryPass) {
  // Two structures and a trailing nugget: 15 parameters, three Jet passes;
  // ranges below, at and above their references.
  const std::unique_ptr<ceres::CostFunction> cost(regularization_cost(2, 0.5, 15));
  const std::vector<double> x{0.7, 3.0, 4.0, 5.5, 0.1, 0.2, 0.3, 1.6, 14.0, 1.0, 2.5, -0.4, 0.5, 0.9, 0.2};
  const std::vector<double> r = testing_support::expect_jacobian_matches(*cost, x);
  ASSERT_EQ(r.size(), 8u);
  EXPECT_DOUBLE_EQ(r[5], 0.5 / (0.75 * 0.75 + 1.0));  // r2 = 1 against 4
}

}  // namespace
}  // namespace kestrune
