// The variogram-map residual: its value against the normalised model written
// out with the covariance builders, its lanes against central differences
// over every stride pass, a run of points against one term per point, and the
// model it evaluates as a value against the closure model, lane by lane,
// under any seeding of the lanes.
#include <gtest/gtest.h>

#include <ceres/ceres.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "../numeric_jacobian.hpp"
#include "fit/cov_jet.hpp"
#include "variography/varfit.hpp"

namespace kestrune {
namespace {

struct Term {
  Term(int type, int n, const Vector3d& lag, double gamma, double weight)
      : Term(type, n, Points{lag}, std::vector<double>{gamma}, std::vector<double>{weight}) {}
  // A run of points, one residual each.
  Term(int type, int n, const Points& lags, const std::vector<double>& gammas, const std::vector<double>& weights)
      : cost(new ceres::DynamicAutoDiffCostFunction<VarfitOptimization, kJetLanes>(
            new VarfitOptimization{type, n, lags, gammas, weights, &errors})) {
    cost->AddParameterBlock(kStructureParameters * n + 1);
    cost->SetNumResiduals(static_cast<int>(lags.size()));
  }
  FirstError errors;
  std::unique_ptr<ceres::DynamicAutoDiffCostFunction<VarfitOptimization, kJetLanes>> cost;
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

// Within a few units in the last place: both sides do the same operations,
// but a compiler may contract them differently.
void expect_close(double a, double b) { EXPECT_NEAR(a, b, 1e-14 * (1.0 + std::abs(b))); }

void expect_close(const Jet& a, const Jet& b) {
  expect_close(a.a, b.a);
  for (int i = 0; i < kJetLanes; ++i) expect_close(a.v[i], b.v[i]);
}

// Jets holding x, every lane drawn at random: a seeding no stride pass uses.
std::vector<Jet> random_lanes(const std::vector<double>& x, std::mt19937& engine) {
  std::normal_distribution<double> normal;
  std::vector<Jet> jets(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    jets[i] = Jet(x[i]);
    for (int lane = 0; lane < kJetLanes; ++lane) jets[i].v[lane] = normal(engine);
  }
  return jets;
}

// Residuals and the Jacobian (rows of n values) of a term at x.
void evaluate(const Term& term, const std::vector<double>& x, std::vector<double>& residuals,
              std::vector<double>& jacobian) {
  const std::size_t m = static_cast<std::size_t>(term.cost->num_residuals());
  residuals.assign(m, 0.0);
  jacobian.assign(m * x.size(), 0.0);
  const double* blocks[1] = {x.data()};
  double* jacobians[1] = {jacobian.data()};
  ASSERT_TRUE(term.cost->Evaluate(blocks, residuals.data(), jacobians));
}

TEST(VarfitTerm, ARunOfPointsGivesEveryPointItsOwnResidualAndRow) {
  const std::vector<double> two{0.5, 15.0, 7.0, 2.0, 0.4, -0.2, 0.3, 0.3, 4.0, 4.0, 1.5, 1.1, 0.1, 0.0, 0.15};
  // The zero lag takes the nugget; the last gamma makes |r| > 1: the softened branch.
  const Points lags{{3.0, 2.0, 1.0}, {0.0, 0.0, 0.0}, {-5.0, 1.0, 0.5}, {20.0, -3.0, 2.0}, {1.0, 1.0, 0.2}};
  const std::vector<double> gammas{0.4, 0.1, 0.6, 0.9, 1.9};
  const std::vector<double> weights{1.7, 0.3, 2.5, 1.0, 0.8};
  const Term run(3, 2, lags, gammas, weights);
  testing_support::expect_jacobian_matches(*run.cost, two);
  std::vector<double> residuals, jacobian, one_residual, one_row;
  evaluate(run, two, residuals, jacobian);
  const std::size_t n = two.size();
  for (std::size_t i = 0; i < lags.size(); ++i) {
    evaluate(Term(3, 2, lags[i], gammas[i], weights[i]), two, one_residual, one_row);
    EXPECT_NEAR(residuals[i], one_residual[0], 1e-14 * (1.0 + std::abs(one_residual[0]))) << "point " << i;
    for (std::size_t j = 0; j < n; ++j)
      EXPECT_NEAR(jacobian[i * n + j], one_row[j], 1e-14 * (1.0 + std::abs(one_row[j]))) << "point " << i;
  }
}

TEST(VarfitTerm, TheExpandedMatrixIsTheAnisotropyMatrix) {
  std::mt19937 engine(3);
  std::uniform_real_distribution<double> angle(-4.0, 4.0), range(0.5, 50.0);
  for (int round = 0; round < 50; ++round) {
    // Angles of 0 (many exact zeros in the matrix) and a range of 0 (taken as 1) too.
    std::vector<double> x{round % 5 == 0 ? 0.0 : range(engine), range(engine), range(engine),
                          round % 3 == 0 ? 0.0 : angle(engine), angle(engine), round % 4 == 0 ? 0.0 : angle(engine)};
    const Matrix3d plain = expanded_anisotropy_matrix<double>(x[0], x[1], x[2], x[3], x[4], x[5]);
    const Matrix3d reference = anisotropy_matrix<double>(x[0], x[1], x[2], x[3], x[4], x[5]);
    const std::vector<Jet> j = random_lanes(x, engine);
    const Matrix3<Jet> jets = expanded_anisotropy_matrix<Jet>(j[0], j[1], j[2], j[3], j[4], j[5]);
    const Matrix3<Jet> jet_reference = anisotropy_matrix<Jet>(j[0], j[1], j[2], j[3], j[4], j[5]);
    for (int i = 0; i < 9; ++i) {
      expect_close(plain(i), reference(i));
      expect_close(jets(i), jet_reference(i));
    }
  }
}

TEST(VarfitTerm, TheValueModelIsTheClosureModel) {
  const std::vector<double> one{0.7, 12.0, 6.0, 3.0, 0.4, -0.2, 0.3, 0.2};
  const std::vector<double> start{1.0, 30.5, 30.5, 30.5, 0.0, 0.0, 0.0, 1.0};  // isotropic, angles 0
  const std::vector<double> two{0.5, 15.0, 7.0, 2.0, 0.4, -0.2, 0.3, 0.3, 4.0, 4.0, 1.5, 1.1, 0.1, 0.0, 0.15};
  const std::vector<double> three{0.5, 15.0, 7.0, 2.0, 0.4, -0.2, 0.3, 0.3, 0.0, 4.0, 1.5, 1.1, 0.1, 0.0,
                                  0.2, 9.0, 3.0, 3.0, -1.0, 0.5, 2.0, 0.15};  // a range of 0 in the second
  const Vector3d lags[] = {{3.0, 2.0, 1.0}, {-5.0, 1.0, 0.5}, {0.0, 0.0, 0.0}, {1e-12, 0.0, 0.0}, {40.0, -3.0, 2.0}};
  std::mt19937 engine(5);
  for (const std::vector<double>* x : {&one, &start, &two, &three}) {
    const int n = static_cast<int>(x->size() / kStructureParameters);
    for (int type = 0; type <= 5; ++type) {  // every kernel code, and one past them
      for (const Vector3d& lag : lags) {
        const double model = NormalizedNestedCov<double>(Covariance::Type(type), n, x->data())(lag);
        expect_close(model, create_normalized_nested_cov<double>(Covariance::Type(type), n, x->data())(lag));
        const std::vector<Jet> j = random_lanes(*x, engine);
        const Jet jet_model = NormalizedNestedCov<Jet>(Covariance::Type(type), n, j.data())(lag);
        expect_close(jet_model, create_normalized_nested_cov<Jet>(Covariance::Type(type), n, j.data())(lag.cast<Jet>()));
      }
    }
  }
}

}  // namespace
}  // namespace kestrune
