// The definitions of Projection<T>, included only by the two files that
// compile it (projection.cpp for double, projection_jet.cpp for Jet).
#pragma once

#include <utility>

#include "distributions/projection.hpp"

namespace kestrune {

template <typename T>
Projection<T>::Projection(int n, const T* parameters, Kernel kernel_) : kernel(std::move(kernel_)) {
  const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
  centers.reserve(count);
  betas.reserve(count);
  weights.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    centers.push_back(parameters[3 * i]);
    betas.push_back(parameters[3 * i + 1]);
    weights.push_back(parameters[3 * i + 2]);
  }
}

template <typename T>
T Projection<T>::forward(const T& u) const {
  T numerator(0.0);
  T denominator(0.0);
  for (std::size_t i = 0; i < centers.size(); ++i) {
    const T k = kernel(projection_abs(u - centers[i]) * betas[i]);
    numerator += k * weights[i];
    denominator += k;
  }
  // No test: a zero denominator gives NaN, the library's missing value.
  return numerator / denominator;
}

template <typename T>
std::vector<double> Projection<T>::serialize() const {
  std::vector<double> out;
  out.reserve(3 * centers.size());
  for (std::size_t i = 0; i < centers.size(); ++i) {
    out.push_back(value_of(centers[i]));
    out.push_back(value_of(betas[i]));
    out.push_back(value_of(weights[i]));
  }
  return out;
}

}  // namespace kestrune
