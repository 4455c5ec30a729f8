// What Python cannot reach of the ensembles: member simulators and kernels are
// library functions there, none of which throws, and the member list is not
// bound. An exception on a worker must reach the caller after the loop.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "core/covariance.hpp"
#include "optimisation/ensemble_estimation.hpp"
#include "optimisation/ensemble_simulation.hpp"

namespace kestrune {
namespace {

LocalCovariances two_models(const Kernel& kernel) {
  const Covariance cov(Covariance::SPHERICAL, 1.0, Ellipsoid(10, 10, 10, 0, 0, 0), kernel);
  return LocalCovariances({Vector3d(0, 0, 0), Vector3d(10, 0, 0)}, {{cov}, {cov}}, {1.0, 1.0});
}

Points line_of(int n) {
  Points points;
  for (int i = 0; i < n; ++i) points.emplace_back(i, 0.5 * i, 0.0);
  return points;
}

TEST(EnsembleSimulation, MemberErrorReachesTheCaller) {
  const LocalCovariances covs = two_models(Kernel(spherical_kernel));
  const SpatialFunction fine = [](const Vector3d&) { return 1.0; };
  const SpatialFunction failing = [](const Vector3d& x) {
    if (x.x() > 50.0) throw std::runtime_error("member failed");
    return 0.0;
  };
  EXPECT_THROW(run_ensemble_simulation(line_of(100), {fine, failing}, 0.5, 2.0, covs, 4), std::runtime_error);
  EXPECT_THROW(run_ensemble_simulation(line_of(100), {fine}, 0.5, 2.0, covs, 4), std::invalid_argument);
}

TEST(EnsembleEstimation, KernelErrorReachesTheCaller) {
  const Kernel failing = [](double h) -> double {
    if (h > 0.5) throw std::runtime_error("kernel failed");
    return spherical_kernel(h);
  };
  const Points data = line_of(60);
  const std::vector<double> values(data.size(), 1.5);
  EnsembleSettings settings;
  settings.search.max_neighbors = 8;
  settings.max_cov_neis = 0;
  settings.power_a = 2.0;
  settings.max_weight = 0.5;
  const LocalCovariances covs = two_models(failing);
  EXPECT_THROW(ensemble_estimation(line_of(40), data, values, covs, settings, 4, true, nullptr, false, 0.0),
               std::runtime_error);
}

}  // namespace
}  // namespace kestrune
