// The hot loop of the library. Per target, the neighbours' lags from the
// target are scaled once per structure, so that each of the n(n+1)/2
// covariances of the system costs a difference, a square root and an inlined
// kernel (structures with a kernel of their own go through its std::function).
// Each thread keeps its matrices and its LDLT across targets: beyond the
// neighbour list of the search, a system of the same order as the last one
// allocates nothing.
#include "core/kriging.hpp"

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <limits>

#include "core/parallel.hpp"
#include "core/nei_getter.hpp"
#include "core/threads.hpp"

namespace kestrune {

namespace {

using Eigen::Index;

constexpr double kVarianceFloor = 1e-10;

enum class Shape { spherical, gaussian, exponential, nugget, other };

Shape shape_of(const Kernel& kernel) {
  using Plain = double (*)(double);
  const Plain* f = kernel.target<Plain>();
  if (f == nullptr) return Shape::other;
  if (*f == &spherical_kernel) return Shape::spherical;
  if (*f == &gaussian_kernel) return Shape::gaussian;
  if (*f == &exponential_kernel) return Shape::exponential;
  if (*f == &nugget_kernel) return Shape::nugget;
  return Shape::other;
}

// The covariance computer of a model (the sum over its structures of sill
// times kernel of the scaled lag), taken apart for the system fill.
class CovarianceModel {
 public:
  explicit CovarianceModel(const std::vector<Covariance>& covs) : covs_(covs) {
    shapes_.reserve(covs.size());
    for (const Covariance& cov : covs) shapes_.push_back(shape_of(cov.kernel));
    c0_ = create_cov_computer(covs, -1)(Vector3d::Zero());
  }

  double c0() const { return c0_; }

  // Scales the lags x_j - x0 of the neighbours by every structure:
  // scaled.col(3s + d) holds coordinate d of structure s for all neighbours.
  void scale_lags(const Points& data_locs, const std::vector<std::size_t>& neis, const Vector3d& x0,
                  Eigen::MatrixXd& scaled) const {
    const Index n = static_cast<Index>(neis.size());
    scaled.resize(n, static_cast<Index>(3 * covs_.size()));
    for (std::size_t s = 0; s < covs_.size(); ++s) {
      const Matrix3d& a = covs_[s].anisotropy.matrix();
      const Index c = static_cast<Index>(3 * s);
      for (Index j = 0; j < n; ++j) {
        const Vector3d y = a * Vector3d(data_locs[neis[static_cast<std::size_t>(j)]] - x0);
        scaled(j, c) = y.x();
        scaled(j, c + 1) = y.y();
        scaled(j, c + 2) = y.z();
      }
    }
  }

  // Adds each structure's covariances to rhs[j] = C(x_j - x0) and to the
  // strict lower triangle lhs(j, m) = C(x_j - x_m), j > m, of the first n
  // rows and columns (both must hold zeros there). `h` is scratch.
  void add_covariances(const Eigen::MatrixXd& scaled, Eigen::MatrixXd& lhs, Eigen::VectorXd& rhs,
                       Eigen::ArrayXd& h) const {
    const Index n = scaled.rows();
    h.resize(n);
    for (std::size_t s = 0; s < covs_.size(); ++s) {
      const double sill = covs_[s].sill;
      const Index c = static_cast<Index>(3 * s);
      const auto x = scaled.col(c).array(), y = scaled.col(c + 1).array(), z = scaled.col(c + 2).array();
      h = (x.square() + y.square() + z.square()).sqrt();
      apply_kernel(s, h);
      rhs.head(n).array() += sill * h;
      for (Index m = 0; m + 1 < n; ++m) {
        const Index len = n - m - 1;
        auto hm = h.head(len);
        hm = ((x.tail(len) - x[m]).square() + (y.tail(len) - y[m]).square() + (z.tail(len) - z[m]).square()).sqrt();
        apply_kernel(s, hm);
        lhs.col(m).segment(m + 1, len).array() += sill * hm;
      }
    }
  }

 private:
  // Turns the scaled distances h into kernel values of structure s, in
  // place. The spherical kernel is written branch-free (its polynomial is
  // exactly 0 at 1, and NaN still yields NaN) so that it vectorises.
  template <class Array>
  void apply_kernel(std::size_t s, Array& h) const {
    switch (shapes_[s]) {
      case Shape::spherical:
        h = h.min(1.0);  // h first: a NaN distance stays NaN
        h = 1.0 - 1.5 * h + 0.5 * h * h * h;
        break;
      case Shape::gaussian:
        h = h.unaryExpr([](double v) { return gaussian_kernel(v); });
        break;
      case Shape::exponential:
        h = h.unaryExpr([](double v) { return exponential_kernel(v); });
        break;
      case Shape::nugget:
        h = h.unaryExpr([](double v) { return nugget_kernel(v); });
        break;
      case Shape::other:
        h = h.unaryExpr(std::cref(covs_[s].kernel));
        break;
    }
  }

  std::vector<Covariance> covs_;
  std::vector<Shape> shapes_;
  double c0_ = 0.0;
};

// What each thread keeps from one target to the next.
struct Workspace {
  std::vector<std::size_t> neis;
  Eigen::MatrixXd scaled;
  Eigen::ArrayXd distances;
  Eigen::VectorXd values, rhs, weights;
  Eigen::MatrixXd lhs;
  Eigen::LDLT<Eigen::MatrixXd> ldlt;
};

// Solves the system of one target with n >= 2 neighbours; `mean` is used by
// simple kriging only. Returns (estimate, variance before the floor).
std::pair<double, double> solve_system(const CovarianceModel& model, const Points& data_locs,
                                       const std::vector<double>& data, const Vector3d& x0, bool ordinary,
                                       double mean, Workspace& ws) {
  const Index n = static_cast<Index>(ws.neis.size());
  const Index order = ordinary ? n + 1 : n;
  ws.values.resize(n);
  for (Index j = 0; j < n; ++j) ws.values[j] = data[ws.neis[static_cast<std::size_t>(j)]];

  // Only the lower triangle is filled: it is all that LDLT reads.
  ws.lhs.resize(order, order);
  ws.rhs.resize(order);
  ws.rhs.head(n).setZero();
  for (Index m = 0; m < n; ++m) ws.lhs.col(m).segment(m + 1, n - m - 1).setZero();
  model.scale_lags(data_locs, ws.neis, x0, ws.scaled);
  model.add_covariances(ws.scaled, ws.lhs, ws.rhs, ws.distances);
  ws.lhs.diagonal().head(n).setConstant(model.c0());
  if (ordinary) {
    ws.lhs.row(n).head(n).setOnes();
    ws.lhs(n, n) = 0.0;
    ws.rhs[n] = 1.0;
  }

  ws.ldlt.compute(ws.lhs);
  ws.weights.resize(order);
  ws.weights = ws.ldlt.solve(ws.rhs);

  const double weighted = ws.weights.head(n).dot(ws.values);
  // Ordinary kriging: the multiplier's term w[n] * 1 is part of the dot product.
  const double variance = model.c0() - ws.weights.dot(ws.rhs);
  const double estimate = ordinary ? weighted : (1.0 - ws.weights.head(n).sum()) * mean + weighted;
  return {estimate, variance};
}

std::tuple<std::vector<double>, std::vector<double>> kriging(
    const Points& target_locs, const Points& data_locs, const std::vector<double>& data,
    const std::vector<Covariance>& covs, bool ordinary, double mean, const Neighborhood& neighborhood,
    int max_neighbors, double max_radius, int max_neighbors_octant, int n_threads, const std::vector<int>& dhids,
    int max_neis_by_dhid) {
  check_estimation_inputs(data_locs, data, neighborhood, dhids);
  std::vector<double> estimates(target_locs.size(), 0.0);
  std::vector<double> variances(target_locs.size(), 0.0);
  const int t = check_n_threads(n_threads);
  const CovarianceModel model(covs);
  const NeiGetter getter = create_nei_getter(data_locs, neighborhood, max_neighbors, max_radius,
                                             max_neighbors_octant, dhids, max_neis_by_dhid);

  const long long n_targets = static_cast<long long>(target_locs.size());
  LoopErrors errors;
#pragma omp parallel num_threads(t)
  {
    Workspace ws;
#pragma omp for schedule(static)
    for (long long i = 0; i < n_targets; ++i) {
      errors.run([&] {
        const Vector3d& x0 = target_locs[static_cast<std::size_t>(i)];
        ws.neis = getter(x0);
        if (ws.neis.empty()) {
          estimates[i] = std::numeric_limits<double>::quiet_NaN();
        } else if (ws.neis.size() == 1) {
          estimates[i] = data[ws.neis[0]];
        } else {
          const auto [estimate, variance] = solve_system(model, data_locs, data, x0, ordinary, mean, ws);
          estimates[i] = estimate;
          variances[i] = variance > kVarianceFloor ? variance : kVarianceFloor;  // NaN takes the floor too
        }
      });
    }
  }
  errors.rethrow();
  return {std::move(estimates), std::move(variances)};
}

}  // namespace

std::tuple<std::vector<double>, std::vector<double>> compute_ordinary_kriging(
    const Points& target_locs, const Points& data_locs, const std::vector<double>& data,
    const std::vector<Covariance>& covs, const Neighborhood& neighborhood, int max_neighbors, double max_radius,
    int max_neighbors_octant, int n_threads, const std::vector<int>& dhids, int max_neis_by_dhid) {
  return kriging(target_locs, data_locs, data, covs, true, 0.0, neighborhood, max_neighbors, max_radius,
                 max_neighbors_octant, n_threads, dhids, max_neis_by_dhid);
}

std::tuple<std::vector<double>, std::vector<double>> compute_simple_kriging(
    const Points& target_locs, const Points& data_locs, const std::vector<double>& data,
    const std::vector<Covariance>& covs, double mean, const Neighborhood& neighborhood, int max_neighbors,
    double max_radius, int max_neighbors_octant, int n_threads, const std::vector<int>& dhids,
    int max_neis_by_dhid) {
  return kriging(target_locs, data_locs, data, covs, false, mean, neighborhood, max_neighbors, max_radius,
                 max_neighbors_octant, n_threads, dhids, max_neis_by_dhid);
}

Estimator create_ok_estimator(const std::vector<Covariance>& covs, int max_neighbors, double max_radius,
                              int max_neighbors_octant, const std::vector<int>& dhids, int max_neis_by_dhid) {
  return [=](const Points& target_locs, const Neighborhood& neighborhood, const Points& data_locs,
             const std::vector<double>& data, int n_threads) {
    return std::get<0>(compute_ordinary_kriging(target_locs, data_locs, data, covs, neighborhood, max_neighbors,
                                                max_radius, max_neighbors_octant, n_threads, dhids,
                                                max_neis_by_dhid));
  };
}

Estimator create_sk_estimator(const std::vector<Covariance>& covs, double mean, int max_neighbors,
                              double max_radius, int max_neighbors_octant, const std::vector<int>& dhids,
                              int max_neis_by_dhid) {
  return [=](const Points& target_locs, const Neighborhood& neighborhood, const Points& data_locs,
             const std::vector<double>& data, int n_threads) {
    return std::get<0>(compute_simple_kriging(target_locs, data_locs, data, covs, mean, neighborhood,
                                              max_neighbors, max_radius, max_neighbors_octant, n_threads, dhids,
                                              max_neis_by_dhid));
  };
}

}  // namespace kestrune
