// The variogram-map residual: its value against the normalised model written
// out with the covariance builders, its lanes against central differences
// over every stride pass, and the per-thread model cache, which must never
// answer for a parameter point (or a pass) other than the one asked.
#include <gtest/gtest.h>

#include <ceres/ceres.h>

#include <cmath>
#include <memory>
#include <vector>

#include "../numeric_jacobian.hpp"
#include "core/cov_jet.hpp"
#include "variography/varfit.hpp"

namespace kestrune {
namespace {

struct Term {
  Term(int type, int n, const Vector3d& lag, double gamma, double weight)
      : cost(new ceres::DynamicAutoDiffCostFunction<VarfitOptimization, 7>(
            new VarfitOptimization{type, n, lag, gamma, weight, &errors})) {
    cost->AddParameterBlock(7 * n + 1);
    cost->SetNumResiduals(1);
  }
  FunctorErrors errors;
  std::unique_ptr<ceres::DynamicAutoDiffCostFunction<VarfitOptimization, 7>> cost;
};

double expected(int type, int n, const std::vector<double>& x, const Vector3d& lag, double gamma, double weight) {
  const double r = 2.0 * (1.0 - create_normalized_nested_cov<double>(Covariance::Type(type), n, x.data())(lag) - gamma);
  const double soft = std::abs(r) <= 1.0 ? r : (r > 0 ? 1.0 : -1.0) * (2.0 * std::sqrt(std::abs(r)) - 1.0);
  return weight * soft;
}

TEST(VarfitTerm, ValueAndLanesForOneAndTwoStructures) {
  const std::vector<double> one{0.7, 12.0, 6.0, 3.0, 0.4, -0.2, 0.3, 0.2};
  const std::vector<double> two{0.5, 15.0, 7.0, 2.0, 0.4, -0.2, 0.3, 0.3, 4.0, 4.0, 1.5, 1.1, 0.1, 0.0, 0.15};
  struct Case {
    int type, n;
    const std::vector<double>* x;
    Vector3d lag;
    double gamma;
  };
  // The last gamma makes |r| > 1: the softened branch.
  const Case cases[] = {{2, 1, &one, {3.0, 2.0, 1.0}, 0.4},  {1, 1, &one, {-5.0, 1.0, 0.5}, 0.6},
                        {3, 2, &two, {2.0, -3.0, 0.7}, 0.5}, {2, 2, &two, {1.0, 1.0, 0.2}, 1.9}};
  for (const Case& c : cases) {
    Term term(c.type, c.n, c.lag, c.gamma, 1.7);
    const std::vector<double> r = testing_support::expect_jacobian_matches(*term.cost, *c.x);
    EXPECT_NEAR(r[0], expected(c.type, c.n, *c.x, c.lag, c.gamma, 1.7), 1e-13);
  }
}

TEST(VarfitTerm, TheModelCacheAnswersOnlyForItsOwnPoint) {
  // Alternate parameter points, blocks and both scalar types on one thread:
  // each evaluation must equal a fresh computation.
  Term a(2, 2, {2.0, -1.0, 0.5}, 0.3, 1.0);
  Term b(1, 1, {2.0, -1.0, 0.5}, 0.3, 1.0);
  std::vector<double> x2{0.5, 15.0, 7.0, 2.0, 0.4, -0.2, 0.3, 0.3, 4.0, 4.0, 1.5, 1.1, 0.1, 0.0, 0.15};
  std::vector<double> x1{0.7, 12.0, 6.0, 3.0, 0.4, -0.2, 0.3, 0.2};
  for (int round = 0; round < 6; ++round) {
    x2[1] = 15.0 + (round % 3);
    x1[1] = 12.0 + (round % 2);
    testing_support::expect_jacobian_matches(*a.cost, x2);
    std::vector<double> r;
    testing_support::residuals_at(*b.cost, x1, r);
    EXPECT_DOUBLE_EQ(r[0], expected(1, 1, x1, {2.0, -1.0, 0.5}, 0.3, 1.0));
    testing_support::residuals_at(*a.cost, x2, r);
    EXPECT_DOUBLE_EQ(r[0], expected(2, 2, x2, {2.0, -1.0, 0.5}, 0.3, 1.0));
  }
}

}  // namespace
}  // namespace kestrune
