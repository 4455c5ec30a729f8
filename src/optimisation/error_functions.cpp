// The inverse-distance error: one single-threaded cross-validation per fold,
// the folds spread over the threads. Each fold writes its own sum and count,
// added in fold order afterwards, so the thread count changes no bit.
#include "optimisation/error_functions.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "core/checks.hpp"
#include "core/parallel.hpp"
#include "optimisation/cross_validation.hpp"

namespace kestrune {

namespace {

// Sum over structures and axes of ln(r^2 + 1), the ranges read back from the
// rows of the anisotropy matrix (row k has length 1 / r_k).
double range_penalty(const std::vector<Covariance>& cov) {
  double penalty = 0.0;
  for (const Covariance& c : cov) {
    const Matrix3d& a = c.anisotropy.matrix();
    for (int k = 0; k < 3; ++k) {
      const double r = 1.0 / a.row(k).norm();
      penalty += std::log(r * r + 1.0);
    }
  }
  return penalty;
}

}  // namespace

void IdwErrorSettings::check() const {
  check_partitions(min_partition_size, max_partition_size, n_partitions, "n_partitions");
  // A NaN radius leaves every datum without neighbours (the error is +inf),
  // a non-finite power gives no weight, and a NaN or infinite penalty weight
  // makes every model's error NaN or infinite.
  require_not_nan(max_distance, "max_distance");
  require_finite_setting(power_a, "power_a");
  require_finite_setting(regularization_const, "regularization_const");
}

double compute_covariance_error_idw(const std::vector<Covariance>& cov, const std::vector<Fold>& folds, int max_size,
                                    const IdwErrorSettings& settings, int n_threads, int seed) {
  settings.check();
  // A point with a NaN coordinate has no distance to anything: the error
  // would come out finite, or +inf, without a word. Non-finite values keep
  // their rule: the errors they leave are not finite, and left out of the mean.
  require_finite_folds(folds, "folds", false);
  std::vector<double> sums(folds.size(), 0.0);
  std::vector<double> counts(folds.size(), 0.0);
  parallel_for(static_cast<std::int64_t>(folds.size()), n_threads, [&](std::int64_t f) {
    const auto& [locs, values] = folds[static_cast<std::size_t>(f)];
    const std::vector<std::vector<double>> rows =
        idw_fold_errors(locs, values, cov, settings.max_distance, max_size, settings.power_a,
                        settings.min_partition_size, settings.max_partition_size, settings.n_partitions, 1, seed);
    double sum = 0.0, count = 0.0;
    for (const auto& row : rows) {
      for (const double e : row) {
        if (!std::isfinite(e)) continue;  // no estimate for this datum and partition
        sum += std::abs(e);
        count += 1.0;
      }
    }
    sums[static_cast<std::size_t>(f)] = sum;
    counts[static_cast<std::size_t>(f)] = count;
  });

  double sum = 0.0, count = 0.0;
  for (std::size_t f = 0; f < folds.size(); ++f) {
    sum += sums[f];
    count += counts[f];
  }
  if (count == 0.0) return std::numeric_limits<double>::infinity();
  return (1.0 + settings.regularization_const * range_penalty(cov)) * (sum / count);
}

double compute_ellipsoid_error_idw(const Ellipsoid& ellipsoid, const Kernel& cov_kernel,
                                   const std::vector<Fold>& folds, int max_size, const IdwErrorSettings& settings,
                                   int n_threads, int seed) {
  // The code does not select the kernel: the stored function is evaluated.
  const std::vector<Covariance> cov{Covariance(Covariance::SPHERICAL, 1.0, ellipsoid, cov_kernel)};
  return compute_covariance_error_idw(cov, folds, max_size, settings, n_threads, seed);
}

CovarianceErrorFunction create_covariance_idw_error(std::vector<Fold> folds, const IdwErrorSettings& settings,
                                                    int seed) {
  return [folds = std::move(folds), settings, seed](const std::vector<Covariance>& covariance, int n_threads) {
    return compute_covariance_error_idw(covariance, folds, -1, settings, n_threads, seed);
  };
}

}  // namespace kestrune
