// The k-fold residual's definition, included only by the two files that
// compile it (kfold_fit.cpp for double, kfold_fit_jet.cpp for Jet).
#pragma once

#include <cmath>

#include "fit/cov_jet.hpp"
#include "optimisation/kfold_fit.hpp"

namespace kestrune {

// Builds the covariance from the current parameters, estimates each target as a weighted mean of
// the data values and writes the softened misses, then one residual for their common bias.
template <typename T>
bool KfoldOptimization::operator()(T const* const* parameters, T* residuals) const {
  return errors->guard([&] {
    const T* p = parameters[0];
    const CovFunction<T> cov =
        create_cov<T>(Covariance::Type(cov_type), p[0], p[1], p[2], p[3], p[4], p[5], p[6]);
    const std::size_t n_targets = target_locs.size();
    T sum(0.0);
    for (std::size_t t = 0; t < n_targets; ++t) {
      T weighted(0.0), total(0.0);
      for (std::size_t j = 0; j < data_locs.size(); ++j) {
        const Vector3d h = target_locs[t] - data_locs[j];
        if (h.norm() < 1e-8) continue;
        T distance = 1.0 - cov(h.cast<T>());
        if (value_of(distance) < kFloor) distance = T(kFloor);  // NaN passes as it is
        // Covariances 0.5 and 0 give weights 8 and 1, so data values 1 and 0 are estimated as 8/9.
        const T w = 1.0 / (distance * distance * distance);
        weighted += w * data_values[j];
        total += w;
      }
      if (value_of(total) < 1e-8) {
        residuals[t] = T(0.0);
        continue;
      }
      residuals[t] = soft_residual<T>(2.0 * (weighted / total - target_values[t]), 0.5);
      sum += residuals[t];
    }
    // The sum holds already softened residuals, and skipped targets still count in the divisor.
    // The fit adds no block without targets, so the divisor is at least 1.
    residuals[n_targets] = soft_residual<T>(2.0 * sum / static_cast<double>(n_targets), 0.5);
    return true;
  });
}

}  // namespace kestrune
