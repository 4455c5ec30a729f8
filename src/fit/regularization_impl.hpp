// The regularisation term's definition, included only by the two files that
// compile it (regularization.cpp for double, regularization_jet.cpp for Jet).
#pragma once

#include "fit/cov_jet.hpp"
#include "fit/regularization.hpp"

namespace kestrune {

template <typename T>
bool Regularization::operator()(T const* const* parameters, T* residuals) const {
  const T* p = parameters[0];
  const double refs[3] = {r1_ref, r2_ref, r3_ref};
  for (int s = 0; s < n_structures; ++s) {
    for (int k = 0; k < 3; ++k) {
      const T a = (p[kStructureParameters * s + 1 + k] - refs[k]) / refs[k];
      // A NaN a does not compare below 0 and takes the second form.
      residuals[4 * s + k] = value_of(a) < 0.0 ? weight / (a * a + 1.0) : weight * (a * a + 1.0);
    }
    const T off = p[kStructureParameters * s] - 1.0;
    residuals[4 * s + 3] = weight * 0.001 * off * off;
  }
  return true;
}

}  // namespace kestrune
