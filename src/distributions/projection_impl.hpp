// The definitions of Projection<T>, included only by the two files that
// compile it (projection.cpp for double, projection_jet.cpp for Jet).
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "distributions/projection.hpp"

namespace kestrune {

namespace detail {

// The reach by bisection over the bit patterns of the non-negative doubles,
// which are ordered as their values are: 64 kernel calls whatever the kernel.
template <typename T>
double kernel_reach(const std::function<T(const T&)>& kernel) {
  const auto positive = [&](double h) { return value_of(kernel(T(h))) > 0.0; };
  const double infinity = std::numeric_limits<double>::infinity();
  if (!positive(0.0)) return std::numeric_limits<double>::quiet_NaN();
  if (positive(infinity)) return infinity;
  const auto bits = [](double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
  };
  const auto value = [](std::uint64_t b) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
  };
  std::uint64_t lo = bits(0.0), hi = bits(infinity);
  while (hi - lo > 1) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    (positive(value(mid)) ? lo : hi) = mid;
  }
  return value(hi);
}

}  // namespace detail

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
void Projection<T>::sums(const T& u, T& numerator, T& denominator) const {
  numerator = T(0.0);
  denominator = T(0.0);
  for (std::size_t i = 0; i < centers.size(); ++i) {
    const T k = kernel(projection_abs(u - centers[i]) * betas[i]);
    numerator += k * weights[i];
    denominator += k;
  }
}

template <typename T>
T Projection<T>::kernel_average(const T& u) const {
  T numerator, denominator;
  sums(u, numerator, denominator);
  // No test: a zero denominator gives NaN, the library's missing value.
  return numerator / denominator;
}

template <typename T>
T Projection<T>::forward(const T& u) const {
  T numerator, denominator;
  sums(u, numerator, denominator);
  if (value_of(denominator) == 0.0 && !centers.empty()) return continuation(u);
  return numerator / denominator;
}

// No kernel reaches u: a node reaches the points within the kernel's reach
// over its scale from its centre, and u lies beyond that for every node. On
// each side of u the edge nearest to it belongs to the node whose weight the
// average tends to there: its kernel is the last to vanish.
template <typename T>
T Projection<T>::continuation(const T& u) const {
  const double reach = kernel_reach(kernel);
  const double at = value_of(u);
  if (!(reach >= 0.0)) return T(std::numeric_limits<double>::quiet_NaN());
  std::size_t left = centers.size(), right = centers.size();
  T left_edge(0.0), right_edge(0.0);
  for (std::size_t i = 0; i < centers.size(); ++i) {
    const T extent = reach / projection_abs(betas[i]);
    const double c = value_of(centers[i]);
    if (c < at) {
      const T edge = centers[i] + extent;
      if (left == centers.size() || value_of(edge) > value_of(left_edge)) {
        left = i;
        left_edge = edge;
      }
    } else if (c > at) {
      const T edge = centers[i] - extent;
      if (right == centers.size() || value_of(edge) < value_of(right_edge)) {
        right = i;
        right_edge = edge;
      }
    }
  }
  if (left == centers.size() && right == centers.size()) return T(std::numeric_limits<double>::quiet_NaN());
  if (right == centers.size()) return weights[left];
  if (left == centers.size()) return weights[right];
  // A gap between nodes: straight from one edge's value to the other's.
  const T span = right_edge - left_edge;
  if (!(value_of(span) > 0.0)) return (weights[left] + weights[right]) * 0.5;
  T t = (u - left_edge) / span;
  if (value_of(t) < 0.0) t = T(0.0);
  if (value_of(t) > 1.0) t = T(1.0);
  return weights[left] + t * (weights[right] - weights[left]);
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
