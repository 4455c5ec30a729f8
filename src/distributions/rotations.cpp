// Random orthogonal matrices and the SVD helpers. The SVD is Eigen's one-sided
// Jacobi: the matrices here have the transform's dimension as their column
// count, a handful, where it is as fast as divide-and-conquer (which hands
// matrices of fewer than 16 columns to it anyway) and far cheaper to compile.
// Eigen's SVD of a matrix with a NaN or an infinity reports InvalidInput and
// leaves its results unset, and that of an empty matrix reads through a null
// pointer, so such input is refused before it is decomposed.
#include "distributions/rotations.hpp"

#include <Eigen/LU>
#include <Eigen/SVD>

#include <cmath>
#include <stdexcept>
#include <string>

namespace kestrune {

namespace {

void require_not_empty(const Eigen::MatrixXd& A) {
  if (A.rows() == 0 || A.cols() == 0)
    throw std::invalid_argument("the matrix must not be empty, got " + std::to_string(A.rows()) + " x " +
                                std::to_string(A.cols()));
}

void require_finite(const Eigen::MatrixXd& A) {
  for (Eigen::Index j = 0; j < A.cols(); ++j)
    for (Eigen::Index i = 0; i < A.rows(); ++i)
      if (!std::isfinite(A(i, j)))
        throw std::invalid_argument("the matrix must be finite, got " + std::to_string(A(i, j)) + " at (" +
                                    std::to_string(i) + ", " + std::to_string(j) + ")");
}

}  // namespace

Eigen::MatrixXd create_random_orthogonal_matrix(int N, double min_v, double max_v, RNG& engine) {
  if (N < 0) throw std::invalid_argument("N must not be negative, got " + std::to_string(N));
  Eigen::MatrixXd S = Eigen::MatrixXd::Zero(N, N);
  const Eigen::MatrixXd I = Eigen::MatrixXd::Identity(N, N);
  for (int i = 0; i + 1 < N; ++i)
    for (int j = i + 1; j < N; ++j) {
      S(i, j) = (max_v - min_v) * uniform01(engine) + min_v;
      S(j, i) = -S(i, j);
    }
  // I + S is never singular: the eigenvalues of a real skew-symmetric S are
  // imaginary.
  return (I - S) * (I + S).inverse();
}

Eigen::MatrixXd create_random_rotation(int N, double min_v, double max_v, RNG& engine) {
  const Eigen::MatrixXd Q = create_random_orthogonal_matrix(N, min_v, max_v, engine);
  return Q * Q;
}

std::tuple<Eigen::VectorXd, Eigen::MatrixXd, Eigen::MatrixXd, Eigen::VectorXd> compute_svd_decomposition(
    const Eigen::MatrixXd& A, bool is_surface) {
  require_not_empty(A);
  require_finite(A);
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(A, Eigen::ComputeThinU | Eigen::ComputeThinV);
  if (svd.info() != Eigen::Success) throw std::runtime_error("the singular value decomposition failed");
  const double m = static_cast<double>(A.rows());
  const double n = static_cast<double>(A.cols());
  const double c = is_surface ? n / std::sqrt(m * n) : n / std::sqrt(m);
  Eigen::VectorXd s = svd.singularValues();
  Eigen::VectorXd scaled = c * s;
  return {std::move(s), svd.matrixU(), svd.matrixV(), std::move(scaled)};
}

std::tuple<Eigen::MatrixXd, Eigen::MatrixXd, Eigen::MatrixXd, Eigen::MatrixXd> compute_optimum_rotation(
    const Eigen::MatrixXd& A, bool is_surface) {
  if (A.rows() < A.cols())
    throw std::invalid_argument("the matrix needs at least as many rows as columns, got " +
                                std::to_string(A.rows()) + " x " + std::to_string(A.cols()));
  const auto [s, U, V, scaled] = compute_svd_decomposition(A, is_surface);
  (void)s;
  (void)U;
  const Eigen::Index n = A.cols();
  Eigen::MatrixXd D1 = Eigen::MatrixXd::Zero(n, n);
  Eigen::MatrixXd D2 = Eigen::MatrixXd::Zero(n, n);
  for (Eigen::Index i = 0; i < scaled.size(); ++i) {
    if (scaled[i] < 1e-30) {
      D1(i, i) = 1.0;
      D2(i, i) = 1.0;
    } else {
      D1(i, i) = 1.0 / scaled[i];
      D2(i, i) = scaled[i];
    }
  }
  return {V * D1, D2 * V.transpose(), D1 * V.transpose(), V * D2};
}

}  // namespace kestrune
