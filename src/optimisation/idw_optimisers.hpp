// Covariance models and search ellipsoids chosen for a data set by random
// search under the inverse-distance cross-validation error: the folds are
// built once per call, the candidates are generated once, and the error
// function refers to both for the length of the call only.
#pragma once

#include <tuple>
#include <vector>

#include "core/covariance.hpp"
#include "core/types.hpp"
#include "optimisation/error_functions.hpp"

namespace kestrune {

// How the IDW optimisers search: n_centers folds of at most max_nei_size
// data, the inverse-distance error over them (every fold point a neighbour)
// with power_a, the partitions and regularization_const, then the random
// search with its iteration limits, thread count and debug lines. The folds
// and the error's seed are the first two draws of mt19937(seed). The member
// initialisers are those of a default-constructed
// ellipsoid_optimization_parameters.
struct IdwOptimizerSettings {
  double power_a = 3.0;
  int max_nei_size = 400;
  int min_partition_size = 15;
  int max_partition_size = 25;
  int n_partitions = 4;
  int n_centers = 10;
  int n_iterations = 2000;
  int n_iterations_without_upgrade = 100;
  double regularization_const = 0.001;
  int seed = 1231;
  int n_threads = 0;
  bool debug = false;

  // The inverse-distance error's settings with the fold and neighbour radius
  // max_distance.
  IdwErrorSettings error_settings(double max_distance) const;
  // Throws std::invalid_argument for settings the error refuses
  // (IdwErrorSettings::check) and for negative search limits
  // (check_search_limits), before any fold is built.
  void check() const;
};

// Settings of optimize_ellipsoid (and of the local-ellipsoid optimiser): the
// search's, and those of the candidate ellipsoids (generate_ellipsoids with
// the search's seed). The member initialisers are the default-constructed
// set; the Python constructor has its own defaults.
struct ellipsoid_optimization_parameters : IdwOptimizerSettings {
  int n_rays = 600;
  int n_scales = 5;
  double tol = 0.002;
};

// The candidate models of optimize_covariance_using_idw: what
// generate_covariances takes besides the ellipsoid, the kernel and the seed.
// None has a default in Python: n_covs must be set (its default is one
// check() refuses); the others default to one structure, no angle
// perturbation, and ranges and sills between 0 and 1.
struct CovarianceCandidateSettings {
  int n_kernels = 1;
  int n_covs = 0;
  double delta_angle = 0.0;
  double min_str_range = 0.0;
  double max_str_range = 1.0;
  double min_sill = 0.0;
  double max_sill = 1.0;

  // Throws std::invalid_argument when n_covs is below 1 (no candidate) or
  // an angle spread, range or sill limit is not finite; the structure count
  // and sills are checked by generate_covariances.
  void check() const;
};

// The best of the models generate_covariances makes around `ellipsoid` (with
// the search's seed itself), refined by optimize_covariance; max_distance is
// the fold and neighbour radius. Throws std::invalid_argument when n_covs
// gives no candidate (CovarianceCandidateSettings::check) or a datum or
// coordinate is not finite (create_folds).
std::tuple<std::vector<Covariance>, double> optimize_covariance_using_idw(
    const Points& data_locs, const std::vector<double>& data, const Ellipsoid& ellipsoid, const Kernel& cov_kernel,
    const CovarianceCandidateSettings& candidates, double max_distance, const IdwOptimizerSettings& settings);

// The best of the ellipsoids generate_ellipsoids makes between min_range and
// max_range, each scored as the one-structure model (sill 1, cov_kernel);
// max_distance is the fold and neighbour radius. Throws
// std::invalid_argument when n_rays, n_scales and tol give no candidate or a
// datum or coordinate is not finite (create_folds).
std::tuple<Ellipsoid, double> optimize_ellipsoid_using_idw(const Points& data_locs, const std::vector<double>& data,
                                                           const Kernel& cov_kernel, double min_range,
                                                           double max_range, double max_distance,
                                                           const ellipsoid_optimization_parameters& parameters);

// optimize_ellipsoid_using_idw with the ranges given as fractions of the
// diagonal d of the data's box, d also being the fold and neighbour radius
// (so the folds are limited by max_nei_size alone).
std::tuple<Ellipsoid, double> optimize_ellipsoid(const Points& data_locs, const std::vector<double>& data,
                                                 const Kernel& cov_kernel, double min_range, double max_range,
                                                 const ellipsoid_optimization_parameters& parameters);

}  // namespace kestrune
