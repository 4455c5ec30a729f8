// The kriging system of one target, shared by every kriging loop (estimation,
// cross-validation, ensembles): a covariance model taken apart for a fast
// fill, the per-thread workspace reused between targets, and the solve. Per
// target, the neighbours' lags are scaled once per structure, so that each of
// the n(n+1)/2 covariances costs a difference, a square root and an inlined
// kernel (structures with a kernel of their own go through its std::function).
// Targets whose neighbours are all the data share one matrix: it is factored
// once (AllDataSystem) and each target costs a fill of its right-hand side and
// a triangular solve, done for a block of targets at a time.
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
  // The right-hand side alone: adds C(x_j - x0) to rhs[j] for the n rows of
  // `scaled`, structure by structure in the order add_covariances adds them.
  void add_target_covariances(const Eigen::MatrixXd& scaled, Eigen::Ref<Eigen::VectorXd> rhs,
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

// The variance of a target estimated by its single neighbour, the datum
// itself: Var(Z(x_1) - Z(x0)) = 2 (C0 - C(x_1 - x0)), for simple and ordinary
// kriging alike (before the floor). The neighbour is ws.neis[0].
double single_neighbor_variance(const CovarianceModel& model, const Points& data_locs, const Vector3d& x0,
                                KrigingWorkspace& ws);

// The kriging system of targets whose neighbours are all n >= 2 data: with
// data in index order its matrix K does not depend on the target, so it is
// factored once (the same pivoted LDLT as above, K = P' L D L' P), and per
// target, with k its right-hand side,
//   estimate = k . lambda    (lambda = K^-1 z, z the data, 0 for the
//                             multiplier; simple kriging: the data minus the
//                             mean, and the mean added back),
//   variance = C0 - k' K^-1 k = C0 - sum_i y_i^2 / D_i  with  y = L^-1 P k.
// The solution is unique, so this equals the per-target solve (whatever its
// neighbour order) to rounding (Eigen's blocked solve sizes its blocks by the
// processor's caches, so the last bits may differ between machines, never
// between runs or thread counts on one). Targets go through in blocks of
// kBlock, the last one padded, so every target meets the same arithmetic
// wherever it stands in a block. The system refers to the model and the data
// locations it was made from: it must not outlive them.
class AllDataSystem {
 public:
  static constexpr Eigen::Index kBlock = 64;

  // What a thread keeps between blocks.
  struct Workspace {
    Eigen::MatrixXd scaled, rhs;
    Eigen::ArrayXd distances;
  };

  AllDataSystem(const CovarianceModel& model, const Points& data_locs, const std::vector<double>& data,
                bool ordinary, double mean);

  // False when K is singular to working precision (two data at one place,
  // say): its solution is then not unique, and each target's own solve is
  // what the caller keeps to.
  bool usable() const { return usable_; }

  // Estimates and variances (before the floor) of the targets first to
  // first + count - 1, count <= kBlock, written to their slots.
  void solve(const Points& target_locs, std::size_t first, std::size_t count, Workspace& ws,
             std::vector<double>& estimates, std::vector<double>& variances) const;

 private:
  const CovarianceModel& model_;
  const Points& data_locs_;
  bool ordinary_;
  double mean_;
  std::vector<std::size_t> all_;  // 0, 1, ..., n - 1
  Eigen::LDLT<Eigen::MatrixXd> ldlt_;
  Eigen::VectorXd lambda_;
  bool usable_ = false;
};

}  // namespace kestrune
