// The IDW optimisers: candidates, folds and an error function over them,
// handed to the random search. The error function captures the call's folds
// and settings by reference and asks for every fold point as a neighbour
// (max_size = number of data + 2, beyond any fold's size).
#include "optimisation/idw_optimisers.hpp"

#include <stdexcept>
#include <string>
#include <utility>

#include "core/checks.hpp"
#include "core/directions.hpp"
#include "core/grid.hpp"
#include "core/random.hpp"
#include "core/threads.hpp"
#include "optimisation/error_functions.hpp"
#include "optimisation/folds.hpp"
#include "optimisation/random_search.hpp"

namespace kestrune {

namespace {

// Folds and error seeded by the first two draws of mt19937(seed), then the
// random search. n_threads is already checked.
std::tuple<std::vector<Covariance>, double> search_with_idw_error(
    const std::vector<std::vector<Covariance>>& candidates, const Points& data_locs,
    const std::vector<double>& data, double max_distance, const IdwOptimizerSettings& s, int n_threads) {
  RNG master = make_engine(s.seed);
  const int folds_seed = draw_seed(master);
  const int error_seed = draw_seed(master);
  const std::vector<Fold> folds = create_folds(data_locs, data, max_distance, s.max_nei_size, s.n_centers, folds_seed);
  const int max_size = static_cast<int>(data_locs.size()) + 2;
  const IdwErrorSettings error_settings = s.error_settings(max_distance);
  const CovarianceErrorFunction error = [&](const std::vector<Covariance>& model, int threads) {
    return compute_covariance_error_idw(model, folds, max_size, error_settings, threads, error_seed);
  };
  return optimize_covariance(candidates, error, s.n_iterations, s.n_iterations_without_upgrade, n_threads, s.debug);
}

}  // namespace

IdwErrorSettings IdwOptimizerSettings::error_settings(double max_distance) const {
  IdwErrorSettings error;
  error.max_distance = max_distance;
  error.power_a = power_a;
  error.min_partition_size = min_partition_size;
  error.max_partition_size = max_partition_size;
  error.n_partitions = n_partitions;
  error.regularization_const = regularization_const;
  return error;
}

void IdwOptimizerSettings::check() const {
  error_settings(0.0).check();
  check_search_limits(n_iterations, n_iterations_without_upgrade);
}

void CovarianceCandidateSettings::check() const {
  if (n_covs < 1)
    throw std::invalid_argument("optimize_covariance_using_idw: n_covs must be at least 1, got " +
                                std::to_string(n_covs));
  // The candidates' angles, ranges and sills are drawn between these: a NaN
  // or an infinity among them gives models of NaN or infinite ranges or
  // sills, which score as the worst and are never refined.
  require_finite_setting(delta_angle, "delta_angle");
  require_finite_setting(min_str_range, "min_str_range");
  require_finite_setting(max_str_range, "max_str_range");
  require_finite_setting(min_sill, "min_sill");
  require_finite_setting(max_sill, "max_sill");
}

std::tuple<std::vector<Covariance>, double> optimize_covariance_using_idw(
    const Points& data_locs, const std::vector<double>& data, const Ellipsoid& ellipsoid, const Kernel& cov_kernel,
    const CovarianceCandidateSettings& c, double max_distance, const IdwOptimizerSettings& settings) {
  c.check();
  settings.check();
  const int M = check_n_threads(settings.n_threads);
  const std::vector<std::vector<Covariance>> candidates =
      generate_covariances(ellipsoid, c.n_kernels, cov_kernel, c.n_covs, settings.seed, c.delta_angle,
                           c.min_str_range, c.max_str_range, c.min_sill, c.max_sill);
  return search_with_idw_error(candidates, data_locs, data, max_distance, settings, M);
}

std::tuple<Ellipsoid, double> optimize_ellipsoid_using_idw(const Points& data_locs, const std::vector<double>& data,
                                                           const Kernel& cov_kernel, double min_range,
                                                           double max_range, double max_distance,
                                                           const ellipsoid_optimization_parameters& p) {
  p.check();
  const int M = check_n_threads(p.n_threads);
  const std::vector<Ellipsoid> ellipsoids =
      generate_ellipsoids(min_range, max_range, p.n_rays, p.n_scales, p.seed, p.tol);
  if (ellipsoids.empty())
    throw std::invalid_argument("optimize_ellipsoid_using_idw: n_rays = " + std::to_string(p.n_rays) +
                                ", n_scales = " + std::to_string(p.n_scales) + " and tol = " + std::to_string(p.tol) +
                                " give no candidate ellipsoid");
  std::vector<std::vector<Covariance>> candidates;
  candidates.reserve(ellipsoids.size());
  for (const Ellipsoid& e : ellipsoids) candidates.push_back({Covariance(Covariance::SPHERICAL, 1.0, e, cov_kernel)});
  auto [model, error] = search_with_idw_error(candidates, data_locs, data, max_distance, p, M);
  return {model.front().anisotropy, error};
}

std::tuple<Ellipsoid, double> optimize_ellipsoid(const Points& data_locs, const std::vector<double>& data,
                                                 const Kernel& cov_kernel, double min_range, double max_range,
                                                 const ellipsoid_optimization_parameters& p) {
  // The ranges scale with the data's extent, which a NaN point makes NaN;
  // the folds check the data themselves.
  require_finite_points(data_locs, "data_locs");
  const double d = BoundingBox::length_of(data_locs).norm();
  return optimize_ellipsoid_using_idw(data_locs, data, cov_kernel, min_range * d, max_range * d, d, p);
}

}  // namespace kestrune
