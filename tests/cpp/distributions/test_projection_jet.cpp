// The Jet side of the projection fit has no Python face: the projection over
// Jets, the functor's residuals and the Jacobian Ceres builds from them are
// checked here against the double instantiation and its central differences.
#include <gtest/gtest.h>

#include <ceres/ceres.h>

#include <cmath>
#include <memory>
#include <vector>

#include "fit/cov_jet.hpp"
#include "distributions/projection.hpp"
#include "distributions/projection_fit.hpp"

namespace kestrune {
namespace {

constexpr double kStep = 1e-6;

// Jets holding `values`, lane i seeded on values[i] for the first kJetLanes.
std::vector<Jet> seeded(const std::vector<double>& values) {
  std::vector<Jet> jets;
  for (std::size_t i = 0; i < values.size(); ++i)
    jets.push_back(i < kJetLanes ? Jet(values[i], static_cast<int>(i)) : Jet(values[i]));
  return jets;
}

// Central difference of f(p) in coordinate i.
template <typename F>
double central_difference(F f, std::vector<double> p, std::size_t i) {
  const double keep = p[i];
  p[i] = keep + kStep;
  const double up = f(p);
  p[i] = keep - kStep;
  const double down = f(p);
  return (up - down) / (2.0 * kStep);
}

double project(const std::vector<double>& p, Covariance::Type type, double u) {
  return Projection<double>(static_cast<int>(p.size() / 3), p.data(), create_cov_kernel<double>(type)).forward(u);
}

class ProjectionLanes : public ::testing::TestWithParam<Covariance::Type> {};

TEST_P(ProjectionLanes, FollowCentralDifferences) {
  // Two nodes and a third whose centre is the seventh lane; u sits inside the
  // spherical range of every node and away from the idw singularity.
  const std::vector<double> p = {0.2, 1.1, -0.5, 1.0, 0.7, 2.0, 0.9, 0.8, 1.5};
  const double u = 0.55;
  const std::vector<Jet> jets = seeded(p);
  const Projection<Jet> projection(3, jets.data(), create_cov_kernel<Jet>(GetParam()));
  const Jet y = projection.forward(Jet(u));
  EXPECT_NEAR(y.a, project(p, GetParam(), u), 1e-14);
  for (std::size_t i = 0; i < kJetLanes; ++i) {
    const double numeric = central_difference([&](const std::vector<double>& q) { return project(q, GetParam(), u); },
                                              p, i);
    EXPECT_NEAR(y.v[i], numeric, 1e-6 * (1.0 + std::abs(numeric))) << "lane " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ProjectionLanes,
                         ::testing::Values(Covariance::SPHERICAL, Covariance::GAUSSIAN, Covariance::EXPONENTIAL,
                                           Covariance::IDW));

// Where no kernel reaches u the map is continued from the edges of the nodes'
// reach; its lanes follow the same formula: in a gap the straight line between
// the two edges moves with their centres and scales, beyond the outermost edge
// only the weight of the node reaching furthest counts.
TEST(ProjectionContinuation, LanesFollowCentralDifferences) {
  // Spherical reaches [-0.3, 0.7] and [2.4, 3.6] (and [0.25, 1.15]): a gap
  // from 1.15 to 2.4.
  const std::vector<double> p = {0.2, 2.0, -0.5, 3.0, 1.0 / 0.6, 2.0, 0.7, 1.0 / 0.45, 0.4};
  for (const double u : {1.6, 2.2, 5.0, -4.0}) {
    const std::vector<Jet> jets = seeded(p);
    const Projection<Jet> projection(3, jets.data(), create_cov_kernel<Jet>(Covariance::SPHERICAL));
    const Jet y = projection.forward(Jet(u));
    EXPECT_NEAR(y.a, project(p, Covariance::SPHERICAL, u), 1e-14) << "u = " << u;
    EXPECT_TRUE(std::isnan(projection.kernel_average(Jet(u)).a)) << "u = " << u;
    for (std::size_t i = 0; i < kJetLanes; ++i) {
      const double numeric = central_difference(
          [&](const std::vector<double>& q) { return project(q, Covariance::SPHERICAL, u); }, p, i);
      EXPECT_NEAR(y.v[i], numeric, 1e-6 * (1.0 + std::abs(numeric))) << "u = " << u << ", lane " << i;
    }
  }
}

TEST(ProjectionAbs, ChoosesByTheValueSoNegativeZeroKeepsItsLanes) {
  Jet zero(-0.0, 0);
  zero.v[1] = -2.0;
  const Jet at_zero = projection_abs(zero);
  EXPECT_EQ(at_zero.v[0], 1.0);
  EXPECT_EQ(at_zero.v[1], -2.0);
  const Jet negative = projection_abs(Jet(-3.0, 0));
  EXPECT_EQ(negative.a, 3.0);
  EXPECT_EQ(negative.v[0], -1.0);
}

// A residual block of five samples on two nodes (six parameters: every one
// has a lane). The targets leave some errors inside and some beyond the
// softening threshold.
struct Block {
  std::vector<double> params = {0.0, 1.3, -1.0, 2.0, 0.6, 3.0};
  std::vector<double> source = {-0.5, 0.3, 1.0, 1.7, 2.4};
  std::vector<double> target = {-0.8, 0.9, 2.6, 1.0, 3.1};
  double weight = 0.9;
  int kernel = Covariance::EXPONENTIAL;

  ProjectionResidual functor() const { return ProjectionResidual(weight, source, target, 2, kernel); }
  std::vector<double> residuals(const std::vector<double>& p) const {
    std::vector<double> r(source.size() + 1);
    const double* blocks[] = {p.data()};
    functor()(blocks, r.data());
    return r;
  }
};

TEST(ProjectionResidual, JetResidualsAreTheDoubleOnesWithTheirDerivatives) {
  const Block block;
  const std::vector<double> values = block.residuals(block.params);
  const std::vector<Jet> jets = seeded(block.params);
  const Jet* blocks[] = {jets.data()};
  std::vector<Jet> r(values.size());
  ASSERT_TRUE(block.functor()(blocks, r.data()));
  bool softened = false;
  for (std::size_t k = 0; k < r.size(); ++k) {
    EXPECT_NEAR(r[k].a, values[k], 1e-14) << "residual " << k;
    if (k + 1 < r.size()) softened |= std::abs(values[k] * block.source.size()) > 1.0;
    for (std::size_t i = 0; i < block.params.size(); ++i) {
      const double numeric = central_difference(
          [&](const std::vector<double>& q) { return block.residuals(q)[k]; }, block.params, i);
      EXPECT_NEAR(r[k].v[i], numeric, 1e-6 * (1.0 + std::abs(numeric))) << "residual " << k << ", lane " << i;
    }
  }
  EXPECT_TRUE(softened);
}

TEST(ProjectionResidual, AnExactFitHasAZeroSummaryWithZeroLanes) {
  // Equal weights of a power of two make the average exact: (2 k1 + 2 k2) /
  // (k1 + k2) is 2 to the last bit, so every error, and S, is exactly 0.
  Block block;
  block.params[2] = block.params[5] = 2.0;
  block.target.assign(block.source.size(), 2.0);
  const std::vector<Jet> jets = seeded(block.params);
  const Jet* blocks[] = {jets.data()};
  std::vector<Jet> r(block.source.size() + 1);
  ASSERT_TRUE(block.functor()(blocks, r.data()));
  const Jet& summary = r.back();
  EXPECT_EQ(summary.a, 0.0);
  for (int i = 0; i < kJetLanes; ++i) EXPECT_EQ(summary.v[i], 0.0) << "lane " << i;
  for (const Jet& x : r)
    for (int i = 0; i < kJetLanes; ++i) EXPECT_TRUE(std::isfinite(x.v[i]));
}

// The functor as Ceres uses it: a DynamicAutoDiffCostFunction of stride
// kJetLanes (7) over twelve parameters, so the Jacobian is assembled from two
// passes of lanes.
TEST(ProjectionResidual, CostFunctionJacobianOverSeveralPasses) {
  Block block;
  block.params = {-0.4, 1.2, -1.0, 0.5, 0.9, 0.4, 1.4, 0.7, 2.2, 2.1, 1.6, 2.9};
  block.kernel = Covariance::GAUSSIAN;
  auto residuals = [&](const std::vector<double>& p) {
    std::vector<double> r(block.source.size() + 1);
    const double* blocks[] = {p.data()};
    ProjectionResidual(block.weight, block.source, block.target, 4, block.kernel)(blocks, r.data());
    return r;
  };
  auto* functor = new ProjectionResidual(block.weight, block.source, block.target, 4, block.kernel);
  std::unique_ptr<ceres::DynamicAutoDiffCostFunction<ProjectionResidual, kJetLanes>> cost(
      new ceres::DynamicAutoDiffCostFunction<ProjectionResidual, kJetLanes>(functor));
  cost->AddParameterBlock(12);
  cost->SetNumResiduals(static_cast<int>(block.source.size()) + 1);
  const int m = cost->num_residuals();
  std::vector<double> r(m), jacobian(m * 12);
  const double* parameters[] = {block.params.data()};
  double* jacobians[] = {jacobian.data()};
  ASSERT_TRUE(cost->Evaluate(parameters, r.data(), jacobians));
  for (int k = 0; k < m; ++k)
    for (int i = 0; i < 12; ++i) {
      const double numeric = central_difference([&](const std::vector<double>& q) { return residuals(q)[k]; },
                                                block.params, static_cast<std::size_t>(i));
      EXPECT_NEAR(jacobian[k * 12 + i], numeric, 1e-6 * (1.0 + std::abs(numeric)))
          << "residual " << k << ", parameter " << i;
    }
}

}  // namespace
}  // namespace kestrune
