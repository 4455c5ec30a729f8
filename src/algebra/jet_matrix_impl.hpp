// Definitions of the JetMatrix operations, included only by the two files
// that instantiate them (jet_matrix.cpp, jet_matrix_jet.cpp), so that the
// dense LU over Jets is compiled once and callers see only declarations.
#pragma once

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include <Eigen/LU>

#include "algebra/jet_matrix.hpp"

namespace kestrune {

namespace detail {

// Takes bare counts rather than a matrix, so that checks on dense matrices and row_shape_text word
// a shape in the same way.
inline std::string shape_text(std::size_t rows, std::size_t cols) {
  return count_of(rows, "row") + " and " + count_of(cols, "column");
}

// The width of the dense copy (the first row's length), after refusing a
// matrix without rows (out_of_range, as an out-of-bounds row read) and a row
// that would not fit that width.
template <typename T>
std::size_t dense_width(const JetMatrix<T>& a) {
  if (a.rows.empty()) throw std::out_of_range("invalid vector subscript");
  const std::size_t c = a.rows.front().size();
  // Row 0 sets the width, so the scan starts at row 1. Only longer rows are refused: lengths 3 and
  // 2 give width 3, while lengths 2 and 3 throw, naming row 1.
  for (std::size_t i = 1; i < a.rows.size(); ++i)
    if (a.rows[i].size() > c)
      throw std::invalid_argument("matrix row " + std::to_string(i) + " has " + count_of(a.rows[i].size(), "element") +
                                  ", more than the " + std::to_string(c) + " of the first row");
  return c;
}

// The text in what opens the message and may carry the operation's name, as in "inverse: the
// matrix must be square, got ...".
inline void require_square(std::size_t rows, std::size_t cols, const char* what) {
  if (rows != cols)
    throw std::invalid_argument(std::string(what) + " must be square, got " + shape_text(rows, cols));
}

// "<operation>: <subject> has <have> <units> but <other> has <want> <other units>"
inline void require_conforming(std::size_t have, std::size_t want, const char* operation, const char* subject,
                               const char* unit, const char* other, const char* other_unit) {
  if (have != want)
    throw std::invalid_argument(std::string(operation) + ": " + subject + " has " + count_of(have, unit) + " but " + other +
                                " has " + count_of(want, other_unit));
}

// "2 rows and 3 columns", or for ragged rows "2 rows of 3 and 1 elements".
template <typename T>
std::string row_shape_text(const JetMatrix<T>& a) {
  bool rectangular = true;
  for (const auto& row : a.rows) rectangular = rectangular && row.size() == a.rows.front().size();
  // The test for no rows comes first in both places, because front() on an empty vector is
  // undefined; such a matrix is described with 0 for both counts.
  if (a.rows.empty() || rectangular) return shape_text(a.rows.size(), a.rows.empty() ? 0 : a.rows.front().size());
  std::string text = count_of(a.rows.size(), "row") + " of ";
  // The separator depends on the position: lengths 3, 1 and 2 come out as "3, 1 and 2".
  for (std::size_t i = 0; i < a.rows.size(); ++i)
    text += (i == 0 ? "" : i + 1 == a.rows.size() ? " and " : ", ") + std::to_string(a.rows[i].size());
  return text + " elements";
}

// Element-wise over two matrices of one shape, row for row (ragged rows
// included). Any other pair is refused naming both shapes: filling the gap
// with the left operand's values would pass for a result.
template <typename T, typename Op>
JetMatrix<T> elementwise(const JetMatrix<T>& a, const JetMatrix<T>& b, const char* operation, Op op) {
  bool same = a.rows.size() == b.rows.size();
  // The loop stops at the first difference, and does not start when the row counts differ, so
  // b.rows[i] is never read past its end.
  for (std::size_t i = 0; same && i < a.rows.size(); ++i) same = a.rows[i].size() == b.rows[i].size();
  if (!same)
    throw std::invalid_argument(std::string(operation) + ": the left matrix has " + row_shape_text(a) +
                                " but the right one " + row_shape_text(b) + "; the shapes must be equal");
  // The copy supplies the shape, ragged rows included, and every element is then overwritten. Two
  // matrices without rows give an empty result here, where the operations that go through the
  // dense form throw.
  JetMatrix<T> out(a);
  for (std::size_t i = 0; i < a.rows.size(); ++i)
    for (std::size_t j = 0; j < a.rows[i].size(); ++j) out.rows[i][j] = op(a.rows[i][j], b.rows[i][j]);
  return out;
}

}  // namespace detail

template <typename T>
JetMatrix<T> jetmatrix_from_rows(const std::vector<std::vector<T>>& rows) {
  return JetMatrix<T>(rows);
}

template <typename T>
DenseMatrix<T> jetmatrix_to_dense(const JetMatrix<T>& a) {
  // The width is checked before anything is allocated, and it bounds every j in the loops below.
  const std::size_t c = detail::dense_width(a);
  // Filling with zeros first is what pads short rows: {1, 2, 3} and {4} become 1 2 3 and 4 0 0.
  DenseMatrix<T> d = DenseMatrix<T>::Constant(static_cast<Eigen::Index>(a.rows.size()), static_cast<Eigen::Index>(c),
                                              T(0.0));
  for (std::size_t i = 0; i < a.rows.size(); ++i)
    for (std::size_t j = 0; j < a.rows[i].size(); ++j)
      d(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = a.rows[i][j];
  return d;
}

template <typename T>
JetMatrix<T> jetmatrix_from_dense(const DenseMatrix<T>& d) {
  JetMatrix<T> out(static_cast<std::size_t>(d.rows()));
  for (Eigen::Index i = 0; i < d.rows(); ++i) {
    std::vector<T>& row = out.rows[static_cast<std::size_t>(i)];
    // Each row gets the full column count, so the result is rectangular even when the dense matrix
    // was made from ragged rows; the padding stays in as zeros.
    row.resize(static_cast<std::size_t>(d.cols()));
    for (Eigen::Index j = 0; j < d.cols(); ++j) row[static_cast<std::size_t>(j)] = d(i, j);
  }
  return out;
}

template <typename T>
DenseVector<T> jetlist_to_dense(const JetList<T>& v) {
  DenseVector<T> d(static_cast<Eigen::Index>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) d(static_cast<Eigen::Index>(i)) = v.values[i];
  return d;
}

template <typename T>
JetList<T> jetlist_from_dense(const DenseVector<T>& d) {
  JetList<T> out(static_cast<std::size_t>(d.size()));
  for (Eigen::Index i = 0; i < d.size(); ++i) out.values[static_cast<std::size_t>(i)] = d(i);
  return out;
}

template <typename T>
JetMatrix<T> jetmatrix_plus_jetmatrix(const JetMatrix<T>& a, const JetMatrix<T>& b) {
  // Works on the rows directly instead of the dense form, so ragged operands of equal shape keep
  // their shape and gain no padding.
  return detail::elementwise(a, b, "matrix sum", [](const T& x, const T& y) { return x + y; });
}

template <typename T>
JetMatrix<T> jetmatrix_minus_jetmatrix(const JetMatrix<T>& a, const JetMatrix<T>& b) {
  return detail::elementwise(a, b, "matrix difference", [](const T& x, const T& y) { return x - y; });
}

template <typename T>
JetMatrix<T> jetmatrix_times_scalar(const JetMatrix<T>& a, const T& s) {
  // Working on a copy also keeps s fixed when it refers to an element of a; scaling in place would
  // change the factor midway.
  JetMatrix<T> out(a);
  for (auto& row : out.rows)
    for (T& x : row) x = x * s;
  return out;
}

template <typename T>
JetMatrix<T> jetmatrix_div_scalar(const JetMatrix<T>& a, const T& s) {
  JetMatrix<T> out(a);
  for (auto& row : out.rows)
    for (T& x : row) x = x / s;
  return out;
}

template <typename T>
JetMatrix<T> jetmatrix_times_jetmatrix(const JetMatrix<T>& a, const JetMatrix<T>& b) {
  const DenseMatrix<T> da = jetmatrix_to_dense(a), db = jetmatrix_to_dense(b);
  // Checked here because Eigen tests dimensions only by assertions, which a build with NDEBUG
  // drops. A 2 by 3 matrix times a 3 by 4 one passes, 3 against 3, and gives 2 by 4.
  detail::require_conforming(static_cast<std::size_t>(da.cols()), static_cast<std::size_t>(db.rows()),
                             "matrix product", "the left matrix", "column", "the right matrix", "row");
  // T is spelled out because the product is an Eigen expression, from which it could not be
  // deduced; naming it lets the expression convert to a DenseMatrix.
  return jetmatrix_from_dense<T>(da * db);
}

template <typename T>
JetList<T> jetmatrix_times_jetlist(const JetMatrix<T>& a, const JetList<T>& v) {
  const DenseMatrix<T> da = jetmatrix_to_dense(a);
  // The vector is matched against the first row's length, shorter rows counting as padded with
  // zeros; the result has one element per matrix row.
  detail::require_conforming(static_cast<std::size_t>(da.cols()), v.size(), "matrix-vector product",
                             "the matrix", "column", "the vector", "element");
  return jetlist_from_dense<T>(da * jetlist_to_dense(v));
}

template <typename T>
JetMatrix<T> jetmatrix_div_jetmatrix(const JetMatrix<T>& a, const JetMatrix<T>& b) {
  const DenseMatrix<T> da = jetmatrix_to_dense(a), db = jetmatrix_to_dense(b);
  detail::require_square(static_cast<std::size_t>(db.rows()), static_cast<std::size_t>(db.cols()),
                         "matrix division: the divisor");
  detail::require_conforming(static_cast<std::size_t>(da.cols()), static_cast<std::size_t>(db.rows()),
                             "matrix division", "the left matrix", "column", "the divisor", "row");
  // Division means a times the inverse of b, in that order, so the result has a's shape. Eigen's
  // inverse() does not report a singular matrix, so none is refused here.
  const DenseMatrix<T> inv = db.inverse();
  return jetmatrix_from_dense<T>(da * inv);
}

// Returns the inverse of a times v, the x that solves a x = v, as a matrix of one column. With
// rows {2, 0} and {0, 4} and v = (2, 4), the inverse has 0.5 and 0.25 on its diagonal and the
// result is the rows {1} and {1}.
template <typename T>
JetMatrix<T> jetmatrix_div_jetlist(const JetMatrix<T>& a, const JetList<T>& v) {
  const DenseMatrix<T> da = jetmatrix_to_dense(a);
  detail::require_square(static_cast<std::size_t>(da.rows()), static_cast<std::size_t>(da.cols()),
                         "division by a vector: the matrix");
  detail::require_conforming(v.size(), static_cast<std::size_t>(da.rows()), "division by a vector",
                             "the vector", "element", "the matrix", "row");
  const DenseMatrix<T> inv = da.inverse();
  const DenseMatrix<T> column = inv * jetlist_to_dense(v);
  return jetmatrix_from_dense<T>(column);
}

template <typename T>
JetMatrix<T> jetmatrix_inverse(const JetMatrix<T>& a) {
  const DenseMatrix<T> da = jetmatrix_to_dense(a);
  // Squareness is judged after padding, as the row count against the first row's length: rows {2,
  // 1} and {1} pass as 2 by 2, with a zero in the last place.
  detail::require_square(static_cast<std::size_t>(da.rows()), static_cast<std::size_t>(da.cols()),
                         "inverse: the matrix");
  const DenseMatrix<T> inv = da.inverse();
  return jetmatrix_from_dense<T>(inv);
}

// Sum of squares, then the root: for Jets the lanes are the summed 2 x x'
// over twice the root, NaN for a zero matrix (the form of the list norm).
template <typename T>
T jetmatrix_norm(const JetMatrix<T>& a) {
  using std::sqrt;
  // The dense form brings its refusals along: a matrix without rows throws instead of having norm
  // 0. Padding zeros add nothing to the sum.
  const DenseMatrix<T> da = jetmatrix_to_dense(a);
  T sum(0.0);
  for (Eigen::Index j = 0; j < da.cols(); ++j)
    for (Eigen::Index i = 0; i < da.rows(); ++i) sum += da(i, j) * da(i, j);
  // The unqualified call lets double use std::sqrt and a class type its own overload, found
  // through its namespace. A single row {3, 4} sums to 25 and gives 5.
  return sqrt(sum);
}

}  // namespace kestrune
