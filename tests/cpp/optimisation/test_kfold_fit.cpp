// The k-fold residual and the fit's final-cost place, which only C++ callers
// (the local fits) reach: the residual's value against its formula, its lanes
// against central differences, the floor on 1 - C, and the cost the fit
// reports for a problem whose optimum is known in closed form.
#include <gtest/gtest.h>

#include <ceres/ceres.h>

#include <cmath>
#include <memory>
#include <vector>

#include "../numeric_jacobian.hpp"
#include "fit/cov_jet.hpp"
#include "optimisation/kfold_fit.hpp"

namespace kestrune {
namespace {

struct Term {
  explicit Term(KfoldOptimization* term)
      : cost(new ceres::DynamicAutoDiffCostFunction<KfoldOptimization, kJetLanes>(term)) {
    term->errors = &errors;
    cost->AddParameterBlock(kStructureParameters);
    cost->SetNumResiduals(term->n_residuals());
  }
  FirstError errors;
  std::unique_ptr<ceres::DynamicAutoDiffCostFunction<KfoldOptimization, kJetLanes>> cost;
};

double soft(double r) { return std::abs(r) <= 1.0 ? r : (r > 0 ? 1.0 : -1.0) * (2.0 * std::sqrt(std::abs(r)) - 1.0); }

KfoldOptimization* sample_term(int type) {
  return new KfoldOptimization{type,
                               {0.3, -1.2, 0.8, 2.0},
                               {{0, 0, 0}, {3, 1, 0}, {1, 4, 1}, {-2, 2, 0.5}},
                               {0.1, 1.5, -0.7},
                               {{1, 1, 0}, {2, 3, 0.5}, {-1, 0.5, 0.2}},
                               nullptr};
}

TEST(KfoldTerm, ValuesFollowTheInverseCovarianceDistanceEstimate) {
  const std::vector<double> x{0.9, 8.0, 5.0, 2.0, 0.3, -0.1, 0.2};
  Term term(sample_term(2));
  std::vector<double> r;
  ASSERT_TRUE(testing_support::residuals_at(*term.cost, x, r));
  const auto cov = create_cov<double>(Covariance::GAUSSIAN, x[0], x[1], x[2], x[3], x[4], x[5], x[6]);
  const std::unique_ptr<KfoldOptimization> owned(sample_term(2));
  const KfoldOptimization& t = *owned;
  double sum = 0.0;
  for (std::size_t i = 0; i < 3; ++i) {
    double a = 0.0, w = 0.0;
    for (std::size_t j = 0; j < 4; ++j) {
      const double weight = std::pow(1.0 - cov(t.target_locs[i] - t.data_locs[j]), -3.0);
      a += weight * t.data_values[j];
      w += weight;
    }
    const double expected = soft(2.0 * (a / w - t.target_values[i]));
    EXPECT_NEAR(r[i], expected, 1e-12);
    sum += expected;
  }
  EXPECT_NEAR(r[3], soft(2.0 * sum / 3.0), 1e-12);
}

TEST(KfoldTerm, LanesMatchCentralDifferences) {
  for (int type : {1, 2, 3}) {
    Term term(sample_term(type));
    testing_support::expect_jacobian_matches(*term.cost, {0.9, 8.0, 5.0, 2.0, 0.3, -0.1, 0.2}, 1e-6, 1e-5);
  }
}

TEST(KfoldTerm, ACovarianceOf1OrMoreIsFlooredNotInfiniteOrNegative) {
  // A pair 2e-8 apart under a gaussian of range 10 has C = sill exactly: 1 - C
  // is 0 at sill 1 (an infinite weight, NaN estimate) and negative above it.
  for (double sill : {1.0, 1.0001}) {
    Term term(new KfoldOptimization{2, {2.0, 0.0}, {{0, 0, 0}, {5, 0, 0}}, {1.0}, {{2e-8, 0, 0}}, nullptr});
    const std::vector<double> x{sill, 10.0, 10.0, 10.0, 0.0, 0.0, 0.0};
    const std::vector<double> r = testing_support::expect_jacobian_matches(*term.cost, x, 1e-7, 1e-4);
    // The floored weight 1e30 swamps the other datum: the estimate is 2.
    EXPECT_DOUBLE_EQ(r[0], soft(2.0 * (2.0 - 1.0))) << sill;
    EXPECT_DOUBLE_EQ(r[1], soft(2.0 * r[0])) << sill;
  }
}

TEST(KfoldTerm, TargetsWithoutWeightCountZeroInTheMean) {
  // The first target coincides with every datum: residual 0, still counted.
  Term term(new KfoldOptimization{2, {1.0, 3.0}, {{0, 0, 0}, {0, 0, 0}}, {0.0, 0.5}, {{0, 0, 0}, {2, 0, 0}}, nullptr});
  std::vector<double> r;
  testing_support::residuals_at(*term.cost, {1.0, 4.0, 4.0, 4.0, 0, 0, 0}, r);
  EXPECT_EQ(r[0], 0.0);
  EXPECT_DOUBLE_EQ(r[1], soft(2.0 * (2.0 - 0.5)));
  EXPECT_DOUBLE_EQ(r[2], soft(2.0 * r[1] / 2.0));
}

TEST(KfoldFit, StoresTheFinalCostWhenAskedForIt) {
  // Without folds only the regularisation acts: sill 1 and every range at its
  // floor 0.001 max, each range residual w / (0.999^2 + 1).
  ellipsoid_lbfgs_parameters p;
  p.regularization_const = 0.6;
  p.cauchy_loss = 0.0;
  p.min_partition_size = 15;
  p.max_partition_size = 25;
  p.n_partitions = 7;
  p.n_iterations = 200;
  p.seed = 1;
  p.n_threads = 1;
  double cost = -1.0;
  const Ellipsoid e = optimize_ellipsoid_using_kfold({}, "spherical", 40, 20, 10, p, &cost);
  const double residual = 0.6 / (0.999 * 0.999 + 1.0);
  EXPECT_NEAR(cost, 0.5 * 3 * residual * residual, 1e-9);
  EXPECT_NEAR(e.info().r1, 0.04, 1e-7);
  // No place: the same fit, nothing stored.
  optimize_ellipsoid_using_kfold({}, "spherical", 40, 20, 10, p);
}

}  // namespace
}  // namespace kestrune
