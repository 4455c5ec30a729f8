// The local fits: one engine draw for the extreme points, the folds from the
// caller's seed itself, then one full fit per fold on the calling thread (the
// parallelism lives inside each fit). Debug lines go to standard output and
// then standard error, flushed (print_both), except where a line is marked
// as one-sided.
#include "optimisation/local_covariances.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include "core/checks.hpp"
#include "core/console.hpp"
#include "core/extreme_points.hpp"
#include "core/grid.hpp"
#include "core/random.hpp"
#include "optimisation/error_functions.hpp"
#include "optimisation/folds.hpp"

namespace kestrune {

namespace {

struct LocalStart {
  std::vector<Fold> folds;
  double radius;
};

// The start both local fits share: the data's diagonal from its extreme
// points, the fold radius and the folds.
LocalStart make_local_folds(const Points& data_locs, const std::vector<double>& data, int n_centers,
                            double center_max_size, int center_size, int seed, int n_threads, bool debug) {
  // The fold radius scales with the data's extent, which a NaN point makes
  // NaN; the folds check the data themselves.
  require_finite_points(data_locs, "data_locs");
  // A NaN size gives a NaN fold radius, which the folds would refuse under
  // their own name for it; a negative or infinite one keeps its meaning there.
  require_not_nan(center_max_size, "center_max_size");
  RNG engine = make_engine(seed);
  const int extreme_seed = draw_seed(engine);
  const double length = BoundingBox::length_of(extreme_points(data_locs, 300, extreme_seed, n_threads)).norm();
  // n_centers = 0 gives an infinite radius: one fold of all data.
  const double radius = length / n_centers * center_max_size;
  if (debug) {
    // One-sided each: the two streams spell it differently.
    print_out(Flush::yes, "data length: ", length);
    print_err(Flush::yes, "data_length: ", length);
    print_both("Max radius: ", radius);
  }
  return {create_folds(data_locs, data, radius, center_size, n_centers, seed), radius};
}

Vector3d mean_location(const Points& locs) {
  Vector3d sum = Vector3d::Zero();
  for (const Vector3d& x : locs) sum += x;
  return sum / static_cast<double>(locs.size());
}

}  // namespace

LocalCovariances::LocalCovariances(Points centers, std::vector<std::vector<Covariance>> covariances,
                                   std::vector<double> errors)
    : centers_(std::move(centers)), covariances_(std::move(covariances)), errors_(std::move(errors)) {
  if (centers_.size() != covariances_.size() || centers_.size() != errors_.size())
    throw std::invalid_argument("centers, covariances and errors must have the same length, got " +
                                std::to_string(centers_.size()) + ", " + std::to_string(covariances_.size()) +
                                " and " + std::to_string(errors_.size()));
  // The ensembles search the local models by their centres, and a NaN
  // centre has no distance to anything: the search would go wrong without a word.
  require_finite_points(centers_, "centers");
}

void LocalCovariances::require_models() const {
  if (covariances_.empty()) throw std::invalid_argument("an ensemble needs at least one local model, got none");
}

LocalCovariances optimize_local_ellipsoids(const Points& data_locs, const std::vector<double>& data,
                                           const Kernel& cov_kernel, double min_range, double max_range,
                                           int n_centers, double center_max_size, int center_size,
                                           const ellipsoid_optimization_parameters& p) {
  // Refused before the folds, not at the first centre.
  p.check();
  const LocalStart start =
      make_local_folds(data_locs, data, n_centers, center_max_size, center_size, p.seed, p.n_threads, p.debug);
  const std::size_t n_folds = start.folds.size();

  Points centers;
  std::vector<std::vector<Covariance>> covariances;
  std::vector<double> errors;
  for (std::size_t k = 0; k < n_folds; ++k) {
    const auto& [locs, values] = start.folds[k];
    const Vector3d center = mean_location(locs);
    centers.push_back(center);
    if (p.debug) print_both("Processing center: ", center, "...");

    const auto [ellipsoid, error] = optimize_ellipsoid(locs, values, cov_kernel, min_range, max_range, p);
    if (p.debug) {
      print_out(Flush::no, "optimized fold ", k + 1, " of ", n_folds);
      print_both("Ellipsoid: ", ellipsoid.to_string(), " error: ", error);
    }
    // Code 1 whatever the kernel: evaluation goes through the kernel itself.
    covariances.push_back({Covariance(Covariance::SPHERICAL, 1.0, ellipsoid, cov_kernel)});
    errors.push_back(error);
  }
  return LocalCovariances(std::move(centers), std::move(covariances), std::move(errors));
}

LocalCovariances optimize_local_ellipsoids_using_lbfgs(const Points& data_locs, const std::vector<double>& data,
                                                       const std::string& cov_type, int n_centers,
                                                       int n_local_centers, double center_max_size, int center_size,
                                                       int local_center_size, double max_local_range,
                                                       const ellipsoid_lbfgs_parameters& p) {
  p.check();
  const LocalStart start =
      make_local_folds(data_locs, data, n_centers, center_max_size, center_size, p.seed, p.n_threads, p.debug);
  const std::size_t n_folds = start.folds.size();
  const Covariance::Type type = parse_cov_type(cov_type);

  Points centers;
  std::vector<std::vector<Covariance>> covariances;
  std::vector<double> errors;
  double total = 0.0;
  for (std::size_t k = 0; k < n_folds; ++k) {
    const auto& [locs, values] = start.folds[k];
    const Vector3d center = mean_location(locs);
    centers.push_back(center);
    if (p.debug) print_both("Processing center: ", center, "...");

    // Local folds use the outer radius; the regularisation weight grows with
    // the number of partition blocks, so that it keeps its share of the cost.
    const std::vector<Fold> local =
        create_folds(locs, values, start.radius, local_center_size, n_local_centers, p.seed);
    ellipsoid_lbfgs_parameters local_fit = p;
    local_fit.regularization_const = p.regularization_const * p.n_partitions * static_cast<double>(local.size());
    double cost = 0.0;
    const Ellipsoid ellipsoid =
        optimize_ellipsoid_using_kfold(local, cov_type, max_local_range, max_local_range, max_local_range, local_fit,
                                       &cost);
    std::vector<Covariance> model{Covariance(type, 1.0, ellipsoid, make_kernel(type))};

    // Scored on every outer fold, not only its own, so that the centres'
    // errors are comparable.
    IdwErrorSettings scoring;
    scoring.max_distance = start.radius;
    scoring.power_a = 3.0;
    scoring.min_partition_size = p.min_partition_size;
    scoring.max_partition_size = p.max_partition_size;
    scoring.n_partitions = p.n_partitions;
    scoring.regularization_const = p.regularization_const;
    const double xval =
        compute_covariance_error_idw(model, start.folds, local_center_size, scoring, p.n_threads, p.seed);
    // An unscorable model would turn every normalised error into NaN or 0,
    // and the ensembles would blend garbage without a word.
    if (!std::isfinite(xval))
      throw std::invalid_argument("the cross-validation error of centre " + std::to_string(k) + "'s model is " +
                                  std::to_string(xval) +
                                  ": no datum of any fold has the three neighbours an estimate needs "
                                  "(local_center_size nearest, within the fold radius)");
    const double error = xval + 0.0001;
    total += error;
    if (p.debug) {
      print_out(Flush::no, "optimized fold ", k + 1, " of ", n_folds);
      print_both("Ellipsoid: ", ellipsoid.to_string());
      // One-sided: the solver's and the cross-validation's figures.
      print_out(Flush::no, "lbfgs error: ", cost);
      print_out(Flush::yes, "xval error: ", xval);
    }
    covariances.push_back(std::move(model));
    errors.push_back(error);
  }

  for (double& e : errors) e /= total;
  if (p.debug) {
    for (std::size_t i = 0; i < errors.size(); ++i)
      print_both("center ", i, " error: ", errors[i]);
  }
  return LocalCovariances(std::move(centers), std::move(covariances), std::move(errors));
}

}  // namespace kestrune
