// Random orthogonal matrices (Cayley transforms of random skew-symmetric
// matrices, drawn through the random layer) and the thin SVD with the
// whitening rotation built from it, which the multivariate transform turns
// its data with before each pass of one-dimensional maps.
#pragma once

#include <tuple>

#include <Eigen/Core>

#include "core/random.hpp"

namespace kestrune {

// (I - S)(I + S)^-1 for S skew-symmetric with the upper triangle drawn row by
// row as uniforms in [min_v, max_v): orthogonal, determinant +1. N >= 0.
Eigen::MatrixXd create_random_orthogonal_matrix(int N, double min_v, double max_v, RNG& engine);
// The square of such a matrix, from the same draws.
Eigen::MatrixXd create_random_rotation(int N, double min_v, double max_v, RNG& engine);

// Thin SVD of A (m x n, not empty, finite): (s, U, V, c s) with c = n / sqrt(m), or
// n / sqrt(m n) for a surface.
std::tuple<Eigen::VectorXd, Eigen::MatrixXd, Eigen::MatrixXd, Eigen::VectorXd> compute_svd_decomposition(
    const Eigen::MatrixXd& A, bool is_surface);

// (V D1, D2 V^T, D1 V^T, V D2), D1 = diag(1 / s'), D2 = diag(s'), a scaled
// singular value below 1e-30 taken as 1 in both. Needs m >= n, so that the
// first two are mutual inverses.
std::tuple<Eigen::MatrixXd, Eigen::MatrixXd, Eigen::MatrixXd, Eigen::MatrixXd> compute_optimum_rotation(
    const Eigen::MatrixXd& A, bool is_surface);

}  // namespace kestrune
