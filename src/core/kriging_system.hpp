// The kriging system of one target, shared by every kriging loop (estimation,
// cross-validation, ensembles): a covariance model taken apart for a fast
// fill, the per-thread workspace reused between targets, and the solve. Per
// target, the neighbours' lags are scaled once per structure, so that each of
// the n(n+1)/2 covariances costs a difference, a square root and an inlined
// kernel (structures with a kernel of their own go through its std::function).
#pragma once

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <cstddef>
#include <utility>
#include <vector>

#include "core/covariance.hpp"
#include "core/types.hpp"

namespace kestrune {

// Kriging variances below this floor (NaN included) are reported as it.
constexpr double kKrigingVarianceFloor = 1e-10;

// The covariance computer of a model (the sum over its structures of sill
// times kernel of the scaled lag), taken apart for the system fill. Throws
// std::invalid_argument when the list is empty or its value at the zero lag
// is not positive: such a model cannot weigh data, and the systems it gives
// would report any estimate as certain.
class CovarianceModel {
 public:
  enum class Shape { spherical, gaussian, exponential, nugget, other };

  explicit CovarianceModel(const std::vector<Covariance>& covs);

  double c0() const { return c0_; }

  // Scales the lags x_j - x0 of the neighbours by every structure:
  // scaled.col(3s + d) holds coordinate d of structure s for all neighbours.
  void scale_lags(const Points& data_locs, const std::vector<std::size_t>& neis, const Vector3d& x0,
                  Eigen::MatrixXd& scaled) const;

  // Adds each structure's covariances to rhs[j] = C(x_j - x0) and to the
  // strict lower triangle lhs(j, m) = C(x_j - x_m), j > m, of the first n
  // rows and columns (both must hold zeros there). `h` is scratch.
  void add_covariances(const Eigen::MatrixXd& scaled, Eigen::MatrixXd& lhs, Eigen::VectorXd& rhs,
                       Eigen::ArrayXd& h) const;

 private:
  template <class Array>
  void apply_kernel(std::size_t s, Array& h) const;

  std::vector<Covariance> covs_;
  std::vector<Shape> shapes_;
  double c0_ = 0.0;
};

// What each thread keeps from one target to the next: beyond the neighbour
// list, a system of the same order as the last one allocates nothing.
struct KrigingWorkspace {
  std::vector<std::size_t> neis;
  Eigen::MatrixXd scaled;
  Eigen::ArrayXd distances;
  Eigen::VectorXd values, rhs, weights;
  Eigen::MatrixXd lhs;
  Eigen::LDLT<Eigen::MatrixXd> ldlt;
};

// Solves the system of target x0 with the n >= 1 neighbours in ws.neis, by a
// pivoted LDLT factorisation (singular systems are not detected); `mean` is
// used by simple kriging only. Returns (estimate, variance before the floor).
std::pair<double, double> solve_kriging_system(const CovarianceModel& model, const Points& data_locs,
                                               const std::vector<double>& data, const Vector3d& x0, bool ordinary,
                                               double mean, KrigingWorkspace& ws);

}  // namespace kestrune
