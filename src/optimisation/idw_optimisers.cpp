// The IDW optimisers: candidates, folds and an error function over them,
// handed to the random search. The error function captures the call's folds
// and settings by reference and asks for every fold point as a neighbour
// (max_size = number of data + 2, beyond any fold's size).
#include "optimisation/idw_optimisers.hpp"

#include <stdexcept>
#include <string>
#include <utility>

#include "core/directions.hpp"
#include "core/grid.hpp"
#include "core/random.hpp"
#include "core/threads.hpp"
#include "optimisation/error_functions.hpp"
#include "optimisation/folds.hpp"
#include "optimisation/random_search.hpp"

namespace kestrune {

namespace {

struct IdwErrorSettings {
  double max_distance;
  double power_a;
  int min_partition_size;
  int max_partition_size;
  int n_partitions;
  double regularization_const;
};

// Folds and error seeded by the first two draws of mt19937(seed), then the
// random search.
std::tuple<std::vector<Covariance>, double> search_with_idw_error(
    const std::vector<std::vector<Covariance>>& candidates, const Points& data_locs,
    const std::vector<double>& data, const IdwErrorSettings& settings, int max_nei_size, int n_centers,
    int n_iterations, int n_iterations_without_upgrade, int seed, int n_threads, bool debug) {
  RNG master = make_engine(seed);
  const int folds_seed = draw_seed(master);
  const int error_seed = draw_seed(master);
  const std::vector<Fold> folds =
      create_folds(data_locs, data, settings.max_distance, max_nei_size, n_centers, folds_seed);
  const int max_size = static_cast<int>(data_locs.size()) + 2;
  const CovarianceErrorFunction error = [&](const std::vector<Covariance>& model, int threads) {
    return compute_covariance_error_idw(model, folds, settings.max_distance, max_size, settings.power_a,
                                        settings.min_partition_size, settings.max_partition_size,
                                        settings.n_partitions, settings.regularization_const, threads, error_seed);
  };
  return optimize_covariance(candidates, error, n_iterations, n_iterations_without_upgrade, n_threads, debug);
}

}  // namespace

std::tuple<std::vector<Covariance>, double> optimize_covariance_using_idw(
    const Points& data_locs, const std::vector<double>& data, const Ellipsoid& ellipsoid, const Kernel& cov_kernel,
    int n_kernels, int n_covs, double delta_angle, double min_str_range, double max_str_range, double min_sill,
    double max_sill, double /*min_range*/, double /*max_range*/, double power_a, double max_distance,
    int max_nei_size, int min_partition_size, int max_partition_size, int n_partitions,
    double regularization_const, int n_centers, int /*n_rays*/, int /*n_scales*/, int n_iterations,
    int n_iterations_without_upgrade, double /*tol*/, int seed, int n_threads, bool debug) {
  const int M = check_n_threads(n_threads);
  const std::vector<std::vector<Covariance>> candidates =
      generate_covariances(ellipsoid, n_kernels, cov_kernel, n_covs, seed, delta_angle, min_str_range,
                           max_str_range, min_sill, max_sill);
  if (candidates.empty())
    throw std::invalid_argument("optimize_covariance_using_idw: n_covs must be at least 1, got " +
                                std::to_string(n_covs));
  const IdwErrorSettings settings{max_distance,       power_a,      min_partition_size,
                                  max_partition_size, n_partitions, regularization_const};
  return search_with_idw_error(candidates, data_locs, data, settings, max_nei_size, n_centers, n_iterations,
                               n_iterations_without_upgrade, seed, M, debug);
}

std::tuple<Ellipsoid, double> optimize_ellipsoid_using_idw(
    const Points& data_locs, const std::vector<double>& data, const Kernel& cov_kernel, double min_range,
    double max_range, double power_a, double max_distance, int max_nei_size, int min_partition_size,
    int max_partition_size, int n_partitions, double regularization_const, int n_centers, int n_rays, int n_scales,
    int n_iterations, int n_iterations_without_upgrade, double tol, int seed, int n_threads, bool debug) {
  const int M = check_n_threads(n_threads);
  const std::vector<Ellipsoid> ellipsoids = generate_ellipsoids(min_range, max_range, n_rays, n_scales, seed, tol);
  if (ellipsoids.empty())
    throw std::invalid_argument("optimize_ellipsoid_using_idw: n_rays = " + std::to_string(n_rays) +
                                ", n_scales = " + std::to_string(n_scales) + " and tol = " + std::to_string(tol) +
                                " give no candidate ellipsoid");
  std::vector<std::vector<Covariance>> candidates;
  candidates.reserve(ellipsoids.size());
  for (const Ellipsoid& e : ellipsoids) candidates.push_back({Covariance(Covariance::SPHERICAL, 1.0, e, cov_kernel)});
  const IdwErrorSettings settings{max_distance,       power_a,      min_partition_size,
                                  max_partition_size, n_partitions, regularization_const};
  auto [model, error] = search_with_idw_error(candidates, data_locs, data, settings, max_nei_size, n_centers,
                                              n_iterations, n_iterations_without_upgrade, seed, M, debug);
  return {model.front().anisotropy, error};
}

std::tuple<Ellipsoid, double> optimize_ellipsoid(const Points& data_locs, const std::vector<double>& data,
                                                 const Kernel& cov_kernel, double min_range, double max_range,
                                                 const ellipsoid_optimization_parameters& p) {
  const double d = BoundingBox::length_of(data_locs).norm();
  return optimize_ellipsoid_using_idw(data_locs, data, cov_kernel, min_range * d, max_range * d, p.power_a, d,
                                      p.max_nei_size, p.min_partition_size, p.max_partitions_size, p.n_partitions,
                                      p.regularization_const, p.n_centers, p.n_rays, p.n_scales, p.n_iterations,
                                      p.n_iterations_without_upgrade, p.tol, p.seed, p.n_threads, p.debug);
}

}  // namespace kestrune
