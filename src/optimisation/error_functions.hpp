// Error functions: a score for a covariance model, smaller being better,
// that the random search minimises. The inverse-distance form cross-validates
// the model on every fold and multiplies the mean absolute error by a penalty
// on the model's ranges, so that of two equally good models the smaller wins.
#pragma once

#include <functional>
#include <limits>
#include <vector>

#include "core/covariance.hpp"
#include "optimisation/folds.hpp"

namespace kestrune {

// (model, thread count) -> error. Callers take it by reference: a copy may
// own a Python object, whose references may change only under the
// interpreter lock.
using CovarianceErrorFunction = std::function<double(const std::vector<Covariance>&, int n_threads)>;

// The settings of the inverse-distance error: the cross-validation's
// neighbour radius and inverse-distance power, its random partitions
// (n_partitions per datum, each of min_partition_size to max_partition_size
// neighbours), and the weight of the range penalty. The member initialisers
// are the defaults of CovarianceErrorFunction.IDW; its max_distance has none
// in Python, and here defaults to no limit.
struct IdwErrorSettings {
  double max_distance = std::numeric_limits<double>::infinity();
  double power_a = 3.0;
  int min_partition_size = 15;
  int max_partition_size = 25;
  int n_partitions = 5;
  double regularization_const = 0.001;

  // Throws std::invalid_argument unless 1 <= min_partition_size <=
  // max_partition_size (the sizes are drawn as min + u mod (max - min + 1))
  // and n_partitions is not negative; and, naming the member, for a NaN
  // max_distance (an infinite one is no limit) or a power_a or
  // regularization_const that is not finite.
  void check() const;
};

// (1 + regularization_const * sum over structures and axes of ln(r^2 + 1))
// times the mean absolute finite error of the inverse-distance k-fold
// cross-validation of every fold (at most max_size neighbours, each fold
// standardised by itself and run on one thread with `seed`). +inf when no
// fold gives a finite error: a model that cannot be scored must not look
// perfect. The sums are added in fold order, so n_threads does not change
// the result.
double compute_covariance_error_idw(const std::vector<Covariance>& cov, const std::vector<Fold>& folds, int max_size,
                                    const IdwErrorSettings& settings, int n_threads, int seed);

// The same for the one-structure model (sill 1, `ellipsoid`, `cov_kernel`).
double compute_ellipsoid_error_idw(const Ellipsoid& ellipsoid, const Kernel& cov_kernel,
                                   const std::vector<Fold>& folds, int max_size, const IdwErrorSettings& settings,
                                   int n_threads, int seed);

// An error function owning a copy of the folds and the settings; it takes
// every neighbour (no count limit) and always the same seed, so a model
// scores the same on every call.
CovarianceErrorFunction create_covariance_idw_error(std::vector<Fold> folds, const IdwErrorSettings& settings,
                                                    int seed);

}  // namespace kestrune
