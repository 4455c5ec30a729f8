// Covariance models and search ellipsoids chosen for a data set by random
// search under the inverse-distance cross-validation error: the folds are
// built once per call, the candidates are generated once, and the error
// function refers to both for the length of the call only.
#pragma once

#include <tuple>
#include <vector>

#include "core/covariance.hpp"
#include "core/types.hpp"

namespace kestrune {

// Settings of optimize_ellipsoid (and of the local-ellipsoid optimiser). The
// member initialisers are the default-constructed set; the Python
// constructor has its own defaults.
struct ellipsoid_optimization_parameters {
  double power_a = 3.0;
  int max_nei_size = 400;
  int min_partition_size = 15;
  int max_partitions_size = 25;
  int n_partitions = 4;
  int n_centers = 10;
  int n_rays = 600;
  int n_scales = 5;
  int n_iterations = 2000;
  int n_iterations_without_upgrade = 100;
  double tol = 0.002;
  double regularization_const = 0.001;
  int seed = 1231;
  int n_threads = 0;
  bool debug = false;
};

// The best of the models generate_covariances makes around `ellipsoid` (with
// `seed` itself), refined by optimize_covariance. The folds and the error's
// seed are the first two draws of mt19937(seed). min_range, max_range,
// n_rays, n_scales and tol are accepted and not used. Throws
// std::invalid_argument when n_covs gives no candidate.
std::tuple<std::vector<Covariance>, double> optimize_covariance_using_idw(
    const Points& data_locs, const std::vector<double>& data, const Ellipsoid& ellipsoid, const Kernel& cov_kernel,
    int n_kernels, int n_covs, double delta_angle, double min_str_range, double max_str_range, double min_sill,
    double max_sill, double min_range, double max_range, double power_a, double max_distance, int max_nei_size,
    int min_partition_size, int max_partition_size, int n_partitions, double regularization_const, int n_centers,
    int n_rays, int n_scales, int n_iterations, int n_iterations_without_upgrade, double tol, int seed,
    int n_threads, bool debug);

// The best of the ellipsoids generate_ellipsoids makes, each scored as the
// one-structure model (sill 1, cov_kernel). Throws std::invalid_argument
// when n_rays, n_scales and tol give no candidate.
std::tuple<Ellipsoid, double> optimize_ellipsoid_using_idw(
    const Points& data_locs, const std::vector<double>& data, const Kernel& cov_kernel, double min_range,
    double max_range, double power_a, double max_distance, int max_nei_size, int min_partition_size,
    int max_partition_size, int n_partitions, double regularization_const, int n_centers, int n_rays, int n_scales,
    int n_iterations, int n_iterations_without_upgrade, double tol, int seed, int n_threads, bool debug);

// optimize_ellipsoid_using_idw with the ranges given as fractions of the
// diagonal d of the data's box, d also being the fold and neighbour radius
// (so the folds are limited by max_nei_size alone).
std::tuple<Ellipsoid, double> optimize_ellipsoid(const Points& data_locs, const std::vector<double>& data,
                                                 const Kernel& cov_kernel, double min_range, double max_range,
                                                 const ellipsoid_optimization_parameters& parameters);

}  // namespace kestrune
