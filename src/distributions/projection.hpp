// One-dimensional kernel projections: a Nadaraya-Watson average of node
// weights, the kernel taken at |u - centre| * beta. A template over the scalar
// so that the least-squares fit differentiates the very formula users apply;
// double and Jet are compiled once each (projection.cpp, projection_jet.cpp).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/cov_jet.hpp"

namespace kestrune {

// |x| choosing by the value alone, so that the lanes of -0.0 keep their sign
// (ceres::abs would flip them).
inline double projection_abs(double x) { return x >= 0.0 ? x : -x; }
inline Jet projection_abs(const Jet& x) { return x.a >= 0.0 ? x : -x; }

template <typename T>
struct Projection {
  using Kernel = std::function<T(const T&)>;

  Projection() = default;
  // n nodes from the first 3 n values of `parameters`, each node the triple
  // (centre, beta, weight). Nothing is validated.
  Projection(int n, const T* parameters, Kernel kernel);

  // The map at u; NaN when every kernel value is 0 (or there is no node).
  T forward(const T& u) const;
  // The nodes as (centre, beta, weight) triples in order.
  std::vector<double> serialize() const;

  std::vector<T> centers;
  std::vector<T> betas;
  std::vector<T> weights;
  Kernel kernel;
};

// A projection over doubles from a flat list and a kernel name: floor(len/3)
// nodes, and the kernel of make_kernel (nugget threshold 1e-8), which is what
// callers who name a kernel get everywhere else in the library.
Projection<double> make_projection(const std::vector<double>& parameters, const std::string& kernel);

// forward of every value, in parallel; the result does not depend on the
// thread count.
std::vector<double> project_forward_parallel(const Projection<double>& projection, const std::vector<double>& u,
                                             int n_threads);

extern template struct Projection<double>;
extern template struct Projection<Jet>;

}  // namespace kestrune
