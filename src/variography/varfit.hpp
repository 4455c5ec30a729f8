// Fitting a nested anisotropic covariance model (n structures of one kernel
// plus a nugget) to experimental variogram points by bounded least squares,
// through the library's one least-squares set-up: short lags weighing more,
// an optional regularisation of the ranges.
#pragma once

#include <limits>
#include <string>
#include <vector>

#include "core/covariance.hpp"
#include "fit/jet.hpp"
#include "fit/least_squares.hpp"
#include "core/types.hpp"

namespace kestrune {

// The residuals of a run of experimental points on a block of
// kStructureParameters n + 1 parameters (n structures [sill, r1, r2, r3, a1,
// a2, a3], angles in radians, then the nugget): point i's is weights[i]
// soft(2 (1 - C(lags[i]) - gammas[i])), C the nested model with its sills and
// nugget divided by their total, built from the block once per evaluation
// (NormalizedNestedCov). Evaluated through ceres::DynamicAutoDiffCostFunction
// (stride kJetLanes), one residual per point; an exception is stored in
// `errors` and the evaluation fails.
struct VarfitOptimization {
  int cov_type;
  int n_structures;
  Points lags;
  std::vector<double> gammas;   // the semivariances divided by the total sill
  std::vector<double> weights;  // the points' residual weights
  FirstError* errors;

  int n_residuals() const { return static_cast<int>(lags.size()); }

  template <typename T>
  bool operator()(T const* const* parameters, T* residuals) const;
};

#define KESTRUNE_VARFIT_TEMPLATES(PREFIX, T) \
  PREFIX bool VarfitOptimization::operator()<T>(T const* const*, T*) const;

KESTRUNE_VARFIT_TEMPLATES(extern template, double)
KESTRUNE_VARFIT_TEMPLATES(extern template, Jet)

// The settings of the fit: n_structures structures of the kernel plus a
// nugget, their sills summing to total_sill, the ranges of each structure
// within [min_r1, max_r1], [min_r2, max_r2] and [min_r3, max_r3]; the
// points' weights (exponent b) and threshold; the Cauchy loss scale (no loss
// below 1e-10); the weight of the range regularisation (none when not
// positive); the solver's iteration limit and thread count; and whether
// Ceres reports. The Python signature gives defaults to n_threads and debug
// alone: the ranges and the total sill must be set (their defaults are ones
// check() refuses), the other members default to the plain fit (equal
// weights, every point kept, no loss, no regularisation).
struct VarfitSettings {
  int n_structures = 1;
  double min_r1 = kUnset;
  double min_r2 = kUnset;
  double min_r3 = kUnset;
  double max_r1 = kUnset;
  double max_r2 = kUnset;
  double max_r3 = kUnset;
  double total_sill = kUnset;
  int n_iterations = 100;
  double b = 0.0;
  double cauchy_loss = 0.0;
  double regularization_const = 0.0;
  double threshold = std::numeric_limits<double>::infinity();
  int n_threads = 0;
  bool debug = true;

  // Throws std::invalid_argument naming the first bad member: n_structures
  // below 1, a total_sill or maximum range that is not a positive number, a
  // minimum range above its maximum, a b that is not finite, a NaN
  // threshold, a cauchy_loss that is NaN or whose square is not a positive
  // finite double (below 1e-10: no loss), a NaN or +inf
  // regularization_const.
  void check() const;

 private:
  static constexpr double kUnset = std::numeric_limits<double>::quiet_NaN();
};

// The fitted structures (largest range first in each Ellipsoid) and, when its
// share is positive, a nugget, their sills summing to total_sill. A point
// weighs (1 / (|lag| / (R / 3) + 1e-4))^b weight, R the length of the largest
// range vector, normalised over all points; points above total_sill
// threshold are left out (but count in the normalisation); points with a
// non-finite lag, semivariance or weight are missing altogether. The fit
// starts from every sill and the nugget at 1 / n, the middle of each range's
// bounds and angles 0; it has no random step. With `debug` Ceres reports
// each iteration to stdout and the full report goes to stderr. Throws
// std::invalid_argument for bad settings (VarfitSettings::check), unequal
// lists, or nothing to fit (no weighted point and no regularisation);
// std::runtime_error with Ceres' message when the solver ends without a
// usable solution.
std::vector<Covariance> extract_covariance_from_varmap(const Points& lags, const std::vector<double>& variogram,
                                                       const std::vector<double>& weight, const std::string& cov_kernel,
                                                       const VarfitSettings& settings);

}  // namespace kestrune
