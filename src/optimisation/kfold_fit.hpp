// Fitting the anisotropy of one covariance structure, and so a search
// ellipsoid, to data split into folds: random partitions of every fold
// estimate the rest of the fold by an inverse-distance-like estimator in
// covariance distance, and the one least-squares set-up adjusts the sill,
// ranges and angles until the estimates match. The engine's draws follow a
// fixed order (fold by fold, partition by partition), so a seed repeats the
// fit whatever the solver's thread count.
#pragma once

#include <string>
#include <vector>

#include "core/ellipsoid.hpp"
#include "fit/jet.hpp"
#include "fit/least_squares.hpp"
#include "core/types.hpp"
#include "optimisation/folds.hpp"

namespace kestrune {

// T + 1 residuals on a block [sill, r1, r2, r3, a1, a2, a3] (angles in
// radians) for T targets: each target's soft(2 (estimate - value)), the
// estimate weighting data by 1 / (1 - C(h))^3 (pairs closer than 1e-8 left
// out, a target without weight 0), then soft(2 mean). 1 - C is floored at
// kFloor, so that a covariance at or above 1 (the sill may pass 1) gives a
// large weight instead of an infinite or negative one. Evaluated through
// ceres::DynamicAutoDiffCostFunction (stride kJetLanes); an exception is
// stored in `errors` and the evaluation fails.
struct KfoldOptimization {
  static constexpr double kFloor = 1e-10;

  int cov_type;
  std::vector<double> data_values;
  Points data_locs;
  std::vector<double> target_values;
  Points target_locs;
  FirstError* errors;

  int n_residuals() const { return static_cast<int>(target_locs.size()) + 1; }

  template <typename T>
  bool operator()(T const* const* parameters, T* residuals) const;
};

#define KESTRUNE_KFOLD_FIT_TEMPLATES(PREFIX, T) \
  PREFIX bool KfoldOptimization::operator()<T>(T const* const*, T*) const;

KESTRUNE_KFOLD_FIT_TEMPLATES(extern template, double)
KESTRUNE_KFOLD_FIT_TEMPLATES(extern template, Jet)

// Settings of the k-fold ellipsoid fit (optimize_ellipsoid_using_kfold) and
// of the least-squares local-ellipsoid fit built on it; the member
// initialisers are the defaults of the Python constructor.
struct ellipsoid_lbfgs_parameters {
  double regularization_const = 1.0;
  double cauchy_loss = 0.0;
  int min_partition_size = 15;
  int max_partition_size = 30;
  int n_partitions = 7;
  int n_iterations = 1000;
  int seed = 123151;
  int n_threads = 0;
  bool debug = false;

  // Throws std::invalid_argument unless 0 <= min_partition_size <
  // max_partition_size (the size draw takes its modulus over max - min), and
  // for a NaN or +inf regularization_const (0 or less adds no term) or a
  // cauchy_loss that is NaN or whose square is not a positive finite double
  // (below 1e-10: no robust loss).
  void check() const;
};

// The Ellipsoid of the fitted ranges and angles (largest range first). The
// fold values are standardised together (population deviation); the sample
// of a partition has min_partition_size + (draw mod (max - min)) points, or
// the fold's size - 2 when that is more than the fold has, the rest of the
// fold being its targets (a partition left without targets adds no block).
// The sill lies in [1e-4, 1.0001], each range in [0.001, 1] times its
// maximum. With `final_cost` the solver's final cost is stored there. With
// `debug` Ceres reports each iteration to stdout and the full report goes to
// stderr. Throws std::invalid_argument for a fold whose lists differ in
// length, a maximum range that is not positive, partition sizes outside
// 0 <= min < max, a fold value or coordinate that is not finite (named as
// folds[i][1] or folds[i][0] with its index), fold values all equal, a fold too
// small for its drawn sample, or nothing to fit (no partition block and no
// regularisation); std::runtime_error with Ceres' message when the solver
// ends without a usable solution.
Ellipsoid optimize_ellipsoid_using_kfold(const std::vector<Fold>& folds, const std::string& cov_type, double r1_max,
                                         double r2_max, double r3_max, const ellipsoid_lbfgs_parameters& p,
                                         double* final_cost = nullptr);

}  // namespace kestrune
