// One-dimensional kernel projections: a Nadaraya-Watson average of node
// weights, the kernel taken at |u - centre| * beta. A template over the scalar
// so that the least-squares fit differentiates the very formula users apply;
// double and Jet are compiled once each (projection.cpp, projection_jet.cpp).
// Where no kernel reaches an input the average has no value; the map users
// apply continues there from the edges of the nodes' reach, while the fit
// keeps the bare average, so that no fitted sample is left out of reach.
#pragma once

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fit/cov_jet.hpp"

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

  // The kernel-weighted average at u: NaN where every kernel value is 0 (or
  // there is no node). The fit evaluates this, so that a step leaving one of
  // its samples beyond every node's reach gives no finite cost.
  T kernel_average(const T& u) const;
  // The map at u: the kernel average wherever a kernel reaches u. Where none
  // does, the map is continued from the edges of the nodes' reach: beyond the
  // outermost edge it keeps the value it tends to there (the weight of the
  // node reaching furthest), and across a gap between nodes it runs straight
  // from the value at one edge to the value at the other. So it is continuous
  // and finite wherever the average is; NaN without nodes.
  T forward(const T& u) const;
  // The nodes as (centre, beta, weight) triples in order.
  std::vector<double> serialize() const;

  // The sums of kernel times weight and of kernels at u, nodes in order.
  void sums(const T& u, T& numerator, T& denominator) const;
  // forward where every kernel value at u is 0.
  T continuation(const T& u) const;

  std::vector<T> centers;
  std::vector<T> betas;
  std::vector<T> weights;
  Kernel kernel;
};

// The scaled distance from which on the kernel is 0: every kernel of the
// library is positive from 0 up to its reach (1 for the spherical one, the
// nugget's threshold, the underflow of the exponential and gaussian ones) and
// 0 beyond. NaN when the kernel is not positive at 0.
double kernel_reach(const std::function<double(const double&)>& kernel);
double kernel_reach(const std::function<Jet(const Jet&)>& kernel);

// A projection over doubles from a flat list and a kernel name: floor(len/3)
// nodes, and the kernel of make_kernel (nugget threshold 1e-8), which is what
// callers who name a kernel get everywhere else in the library.
Projection<double> make_projection(const std::vector<double>& parameters, const std::string& kernel);

// forward of every value, in parallel; the result does not depend on the
// thread count.
std::vector<double> project_forward_parallel(const Projection<double>& projection, const std::vector<double>& u,
                                             int n_threads);

// The settings of a projection fit: n_centers nodes of the kernel (a
// Covariance::Type code), each node's weight, scale (beta) and centre held
// within their bounds; n_partitions random partitions, each a sample of
// min_partition_size + 1 to max_partition_size + 1 values (fewer than the
// data); the Cauchy loss scale (no loss when not positive); the solver's
// iteration limit and thread count; the seed of the draws; and whether Ceres
// reports its iterations. Declared with the projection rather than with its
// fit, so that the isomorphism's users need not include the solver. The
// bounds and partition sizes have no default in Python and must be set
// (their defaults are ones check() refuses); the kernel, counts and solver
// settings default as the Python entries do (the node and partition counts
// and the iteration limit as for an isomorphism's forward fit).
struct ProjectionFitSettings {
  int kernel = Covariance::EXPONENTIAL;
  int n_centers = 27;
  double min_weight = kUnset;
  double max_weight = kUnset;
  double min_beta = kUnset;
  double max_beta = kUnset;
  double min_center = kUnset;
  double max_center = kUnset;
  int n_partitions = 20;
  int min_partition_size = -1;
  int max_partition_size = -1;
  double cauchy_loss = 0.0;
  int n_iterations = 50;
  int n_threads = 0;
  int seed = 123145;
  bool debug = false;

  // Throws std::invalid_argument naming the first bad member: a count below
  // 1 (or n_centers too large to index its 3 n_centers parameters), partition
  // sizes that are not 0 <= min_partition_size <= max_partition_size, a
  // pair of bounds that are not numbers with the lower not above the upper,
  // scale bounds that are not finite or a negative min_beta (infinite weight
  // and centre bounds mean no bound), or a cauchy_loss that is NaN or
  // positive with a square that is not a positive finite double (0 or less:
  // no loss).
  void check() const;

 private:
  static constexpr double kUnset = std::numeric_limits<double>::quiet_NaN();
};

#define KESTRUNE_PROJECTION_TEMPLATES(PREFIX, T) PREFIX struct Projection<T>;

KESTRUNE_PROJECTION_TEMPLATES(extern template, double)
KESTRUNE_PROJECTION_TEMPLATES(extern template, Jet)

}  // namespace kestrune
