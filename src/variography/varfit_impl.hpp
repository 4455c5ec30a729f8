// The variogram-map residual's definition, included only by the two files
// that compile it (varfit.cpp for double, varfit_jet.cpp for Jet). Each
// evaluation builds its normalised model from the parameter block as a value
// (NormalizedNestedCov), once for all its points: nothing is kept between
// evaluations, so the blocks are independent whatever thread or pass runs them.
#pragma once

#include "fit/cov_jet.hpp"
#include "variography/varfit.hpp"

namespace kestrune {

template <typename T>
bool VarfitOptimization::operator()(T const* const* parameters, T* residuals) const {
  return errors->guard([&] {
    const NormalizedNestedCov<T> model(Covariance::Type(cov_type), n_structures, parameters[0]);
    for (std::size_t i = 0; i < lags.size(); ++i) {
      const T r = 2.0 * (1.0 - model(lags[i]) - gammas[i]);
      residuals[i] = weights[i] * soft_residual<T>(r, 0.5);
    }
    return true;
  });
}

}  // namespace kestrune
