// The cost functor of the projection fit, included only by the two files that
// compile it (projection_fit.cpp for double, projection_fit_jet.cpp for Jet).
#pragma once

#include <cmath>

#include "distributions/projection_fit.hpp"

namespace kestrune {

namespace detail {

// sqrt with the limit 0 as its slope at 0: a block that fits exactly has S = 0,
// where the Jet square root would give 0 * inf = NaN lanes and fail the
// evaluation (scaled_distance does the same).
template <typename T>
T root_or_zero(const T& s) {
  using std::sqrt;
  if (value_of(s) == 0.0) return T(0.0);
  return sqrt(s);
}

}  // namespace detail

template <typename T>
bool ProjectionResidual::operator()(T const* const* parameters, T* residuals) const {
  auto body = [&]() -> bool {
    const Projection<T> projection(n_nodes, parameters[0],
                                   create_cov_kernel<T>(static_cast<Covariance::Type>(kernel)));
    const std::size_t m = source.size();
    const double count = static_cast<double>(m);
    T mean_square(0.0);
    for (std::size_t i = 0; i < m; ++i) {
      const T e = projection.kernel_average(T(source[i])) - target[i];
      const T r = soft_residual<T>(2.0 * weight * e, 0.5);
      residuals[i] = r / count;
      mean_square += r * r / count;
    }
    residuals[m] = soft_residual<T>(2.0 * detail::root_or_zero(mean_square), 0.5);
    return true;
  };
  if (errors == nullptr) return body();
  return errors->guard(body);
}

}  // namespace kestrune
