// The system fill and solve of one kriging target; see kriging_system.hpp.
#include "core/kriging_system.hpp"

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

void CovarianceModel::add_covariances(const Eigen::MatrixXd& scaled, Eigen::MatrixXd& lhs, Eigen::VectorXd& rhs,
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

std::pair<double, double> solve_kriging_system(const CovarianceModel& model, const Points& data_locs,
                                               const std::vector<double>& data, const Vector3d& x0, bool ordinary,
                                               double mean, KrigingWorkspace& ws) {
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

}  // namespace kestrune
