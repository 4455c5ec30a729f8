// The system fill and solve of one kriging target; see kriging_system.hpp.
#include "core/kriging_system.hpp"

#include <limits>
#include <stdexcept>
#include <string>

namespace kestrune {

namespace {

using Eigen::Index;

using Shape = CovarianceModel::Shape;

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

}  // namespace

CovarianceModel::CovarianceModel(const std::vector<Covariance>& covs) : covs_(covs) {
  if (covs.empty()) throw std::invalid_argument("kriging needs at least one covariance structure, got none");
  shapes_.reserve(covs.size());
  for (const Covariance& cov : covs) shapes_.push_back(shape_of(cov.kernel));
  c0_ = create_cov_computer(covs, -1)(Vector3d::Zero());
  if (!(c0_ > 0.0))
    throw std::invalid_argument("kriging needs a covariance model whose value at the zero lag is positive, got " +
                                std::to_string(c0_));
}

void CovarianceModel::scale_lags(const Points& data_locs, const std::vector<std::size_t>& neis, const Vector3d& x0,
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

// Turns the scaled distances h into kernel values of structure s, in place.
// The spherical kernel is written branch-free (its polynomial is exactly 0 at
// 1, and NaN still yields NaN) so that it vectorises.
template <class Array>
void CovarianceModel::apply_kernel(std::size_t s, Array& h) const {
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

void CovarianceModel::add_target_covariances(const Eigen::MatrixXd& scaled, Eigen::Ref<Eigen::VectorXd> rhs,
                                             Eigen::ArrayXd& h) const {
  const Index n = scaled.rows();
  h.resize(n);
  for (std::size_t s = 0; s < covs_.size(); ++s) {
    const Index c = static_cast<Index>(3 * s);
    const auto x = scaled.col(c).array(), y = scaled.col(c + 1).array(), z = scaled.col(c + 2).array();
    h = (x.square() + y.square() + z.square()).sqrt();
    apply_kernel(s, h);
    rhs.head(n).array() += covs_[s].sill * h;
  }
}

void CovarianceModel::add_covariances(const Eigen::MatrixXd& scaled, Eigen::MatrixXd& lhs, Eigen::VectorXd& rhs,
                                      Eigen::ArrayXd& h) const {
  // Each entry sums the structures in order, so the right-hand side may be
  // done apart from the matrix.
  add_target_covariances(scaled, rhs, h);
  const Index n = scaled.rows();
  for (std::size_t s = 0; s < covs_.size(); ++s) {
    const double sill = covs_[s].sill;
    const Index c = static_cast<Index>(3 * s);
    const auto x = scaled.col(c).array(), y = scaled.col(c + 1).array(), z = scaled.col(c + 2).array();
    for (Index m = 0; m + 1 < n; ++m) {
      const Index len = n - m - 1;
      auto hm = h.head(len);
      hm = ((x.tail(len) - x[m]).square() + (y.tail(len) - y[m]).square() + (z.tail(len) - z[m]).square()).sqrt();
      apply_kernel(s, hm);
      lhs.col(m).segment(m + 1, len).array() += sill * hm;
    }
  }
}

namespace {

// The lower triangle of the system of target x0 with the neighbours in
// ws.neis (all that LDLT reads), and its right-hand side.
void fill_kriging_system(const CovarianceModel& model, const Points& data_locs, const Vector3d& x0, bool ordinary,
                         KrigingWorkspace& ws) {
  const Index n = static_cast<Index>(ws.neis.size());
  const Index order = ordinary ? n + 1 : n;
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
}

}  // namespace

std::pair<double, double> solve_kriging_system(const CovarianceModel& model, const Points& data_locs,
                                               const std::vector<double>& data, const Vector3d& x0, bool ordinary,
                                               double mean, KrigingWorkspace& ws) {
  const Index n = static_cast<Index>(ws.neis.size());
  const Index order = ordinary ? n + 1 : n;
  ws.values.resize(n);
  for (Index j = 0; j < n; ++j) ws.values[j] = data[ws.neis[static_cast<std::size_t>(j)]];
  fill_kriging_system(model, data_locs, x0, ordinary, ws);

  ws.ldlt.compute(ws.lhs);
  ws.weights.resize(order);
  ws.weights = ws.ldlt.solve(ws.rhs);

  const double weighted = ws.weights.head(n).dot(ws.values);
  // Ordinary kriging: the multiplier's term w[n] * 1 is part of the dot product.
  const double variance = model.c0() - ws.weights.dot(ws.rhs);
  const double estimate = ordinary ? weighted : (1.0 - ws.weights.head(n).sum()) * mean + weighted;
  return {estimate, variance};
}

double single_neighbor_variance(const CovarianceModel& model, const Points& data_locs, const Vector3d& x0,
                                KrigingWorkspace& ws) {
  ws.rhs.setZero(1);
  model.scale_lags(data_locs, ws.neis, x0, ws.scaled);
  model.add_target_covariances(ws.scaled, ws.rhs, ws.distances);
  return 2.0 * (model.c0() - ws.rhs[0]);
}

AllDataSystem::AllDataSystem(const CovarianceModel& model, const Points& data_locs, const std::vector<double>& data,
                             bool ordinary, double mean)
    : model_(model), data_locs_(data_locs), ordinary_(ordinary), mean_(mean), all_(data_locs.size()) {
  const Index n = static_cast<Index>(data_locs.size());
  for (std::size_t j = 0; j < all_.size(); ++j) all_[j] = j;
  // The lags between data taken from a datum rather than from a target:
  // only their differences enter the matrix.
  KrigingWorkspace ws;
  ws.neis = all_;
  fill_kriging_system(model, data_locs, data_locs.front(), ordinary, ws);
  ldlt_.compute(ws.lhs);
  // A zero pivot is what the solve would step over (its component set to 0);
  // rcond() estimates 1 / cond(K) in the 1-norm, and below the unit roundoff
  // a pivot is rounding noise. Either way the solution is not unique.
  usable_ = ldlt_.info() == Eigen::Success &&
            (ldlt_.vectorD().array().abs() > std::numeric_limits<double>::min()).all() &&
            ldlt_.rcond() >= std::numeric_limits<double>::epsilon();
  if (!usable_) return;

  Eigen::VectorXd z = Eigen::VectorXd::Zero(ws.lhs.rows());
  for (Index j = 0; j < n; ++j) {
    const double datum = data[static_cast<std::size_t>(j)];
    z[j] = ordinary ? datum : datum - mean;
  }
  lambda_ = ldlt_.solve(z);
}

void AllDataSystem::solve(const Points& target_locs, std::size_t first, std::size_t count, Workspace& ws,
                          std::vector<double>& estimates, std::vector<double>& variances) const {
  const Index n = static_cast<Index>(all_.size());
  const Index order = lambda_.size();
  // A full block every time: padding columns are zero and read by no one.
  ws.rhs.setZero(order, kBlock);
  for (std::size_t b = 0; b < count; ++b) {
    auto column = ws.rhs.col(static_cast<Index>(b));
    model_.scale_lags(data_locs_, all_, target_locs[first + b], ws.scaled);
    model_.add_target_covariances(ws.scaled, column, ws.distances);
    if (ordinary_) column[n] = 1.0;
    const double weighted = column.dot(lambda_);
    estimates[first + b] = ordinary_ ? weighted : mean_ + weighted;
  }
  ws.rhs = ldlt_.transpositionsP() * ws.rhs;
  ldlt_.matrixL().solveInPlace(ws.rhs);
  const auto d = ldlt_.vectorD().array();
  for (std::size_t b = 0; b < count; ++b) {
    const auto y = ws.rhs.col(static_cast<Index>(b)).array();
    variances[first + b] = model_.c0() - (y.square() / d).sum();
  }
}

}  // namespace kestrune
