// JetMatrix<T>: the matrix of the expression toolkit, stored as rows so that
// callers build and read it row by row; rows may differ in length. Sums and
// differences work row for row on two matrices of one shape, everything else
// on a dense Eigen copy whose width is the first row's (short rows padded
// with zeros). Compiled once per scalar type,
// in jet_matrix.cpp and jet_matrix_jet.cpp (definitions in jet_matrix_impl.hpp).
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "algebra/jet_list.hpp"

namespace kestrune {

template <typename T>
using DenseMatrix = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;
template <typename T>
using DenseVector = Eigen::Matrix<T, Eigen::Dynamic, 1>;

template <typename T>
struct JetMatrix;

template <typename T>
JetMatrix<T> jetmatrix_from_rows(const std::vector<std::vector<T>>& rows);
// Constant Jets (value x, lanes 0), row by row; ragged rows kept.
JetMatrix<Jet> jetmatrix_from_real_rows(const std::vector<std::vector<double>>& rows);

// The dense copy: r rows of the first row's width, short rows padded with
// zeros. Throws std::out_of_range "invalid vector subscript" for a matrix
// without rows and std::invalid_argument for a row longer than the first.
template <typename T>
DenseMatrix<T> jetmatrix_to_dense(const JetMatrix<T>& a);
template <typename T>
JetMatrix<T> jetmatrix_from_dense(const DenseMatrix<T>& d);
template <typename T>
DenseVector<T> jetlist_to_dense(const JetList<T>& v);
template <typename T>
JetList<T> jetlist_from_dense(const DenseVector<T>& d);

template <typename T>
JetMatrix<T> jetmatrix_plus_jetmatrix(const JetMatrix<T>& a, const JetMatrix<T>& b);
template <typename T>
JetMatrix<T> jetmatrix_minus_jetmatrix(const JetMatrix<T>& a, const JetMatrix<T>& b);
template <typename T>
JetMatrix<T> jetmatrix_times_scalar(const JetMatrix<T>& a, const T& s);
template <typename T>
JetMatrix<T> jetmatrix_div_scalar(const JetMatrix<T>& a, const T& s);
template <typename T>
JetMatrix<T> jetmatrix_times_jetmatrix(const JetMatrix<T>& a, const JetMatrix<T>& b);
template <typename T>
JetList<T> jetmatrix_times_jetlist(const JetMatrix<T>& a, const JetList<T>& v);
template <typename T>
JetMatrix<T> jetmatrix_div_jetmatrix(const JetMatrix<T>& a, const JetMatrix<T>& b);
template <typename T>
JetMatrix<T> jetmatrix_div_jetlist(const JetMatrix<T>& a, const JetList<T>& v);
template <typename T>
JetMatrix<T> jetmatrix_inverse(const JetMatrix<T>& a);
template <typename T>
T jetmatrix_norm(const JetMatrix<T>& a);

// A plain value: the rows in order. Singular matrices are not detected (the
// inverse and the divisions then hold infinities or NaN), as elsewhere in
// the library; shapes that do not conform raise std::invalid_argument.
template <typename T>
struct JetMatrix {
  JetMatrix() = default;
  explicit JetMatrix(std::size_t n_rows) : rows(n_rows) {}
  explicit JetMatrix(std::vector<std::vector<T>> r) : rows(std::move(r)) {}

  JetMatrix operator+(const JetMatrix& b) const { return jetmatrix_plus_jetmatrix(*this, b); }
  JetMatrix operator-(const JetMatrix& b) const { return jetmatrix_minus_jetmatrix(*this, b); }
  JetMatrix operator*(const JetMatrix& b) const { return jetmatrix_times_jetmatrix(*this, b); }
  JetMatrix operator*(const T& s) const { return jetmatrix_times_scalar(*this, s); }
  JetList<T> operator*(const JetList<T>& v) const { return jetmatrix_times_jetlist(*this, v); }
  JetMatrix operator/(const T& s) const { return jetmatrix_div_scalar(*this, s); }
  JetMatrix operator/(const JetMatrix& b) const { return jetmatrix_div_jetmatrix(*this, b); }
  JetMatrix operator/(const JetList<T>& v) const { return jetmatrix_div_jetlist(*this, v); }
  JetMatrix inverse() const { return jetmatrix_inverse(*this); }
  T norm() const { return jetmatrix_norm(*this); }

  std::vector<std::vector<T>> rows;
};

#define KESTRUNE_JET_MATRIX_TEMPLATES(PREFIX, T)                                               \
  PREFIX struct JetMatrix<T>;                                                                  \
  PREFIX JetMatrix<T> jetmatrix_from_rows<T>(const std::vector<std::vector<T>>&);              \
  PREFIX DenseMatrix<T> jetmatrix_to_dense<T>(const JetMatrix<T>&);                            \
  PREFIX JetMatrix<T> jetmatrix_from_dense<T>(const DenseMatrix<T>&);                          \
  PREFIX DenseVector<T> jetlist_to_dense<T>(const JetList<T>&);                                \
  PREFIX JetList<T> jetlist_from_dense<T>(const DenseVector<T>&);                              \
  PREFIX JetMatrix<T> jetmatrix_plus_jetmatrix<T>(const JetMatrix<T>&, const JetMatrix<T>&);   \
  PREFIX JetMatrix<T> jetmatrix_minus_jetmatrix<T>(const JetMatrix<T>&, const JetMatrix<T>&);  \
  PREFIX JetMatrix<T> jetmatrix_times_scalar<T>(const JetMatrix<T>&, const T&);                \
  PREFIX JetMatrix<T> jetmatrix_div_scalar<T>(const JetMatrix<T>&, const T&);                  \
  PREFIX JetMatrix<T> jetmatrix_times_jetmatrix<T>(const JetMatrix<T>&, const JetMatrix<T>&);  \
  PREFIX JetList<T> jetmatrix_times_jetlist<T>(const JetMatrix<T>&, const JetList<T>&);        \
  PREFIX JetMatrix<T> jetmatrix_div_jetmatrix<T>(const JetMatrix<T>&, const JetMatrix<T>&);    \
  PREFIX JetMatrix<T> jetmatrix_div_jetlist<T>(const JetMatrix<T>&, const JetList<T>&);        \
  PREFIX JetMatrix<T> jetmatrix_inverse<T>(const JetMatrix<T>&);                               \
  PREFIX T jetmatrix_norm<T>(const JetMatrix<T>&);

KESTRUNE_JET_MATRIX_TEMPLATES(extern template, double)
KESTRUNE_JET_MATRIX_TEMPLATES(extern template, Jet)

}  // namespace kestrune
