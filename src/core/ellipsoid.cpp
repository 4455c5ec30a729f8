/*
 * Builds the matrix that scales lags, from ranges and angles or from a given matrix, and inverts
 * it once in the constructor, so that mapping points either way is a plain product. Ranges,
 * angles, axes and text are not stored: each request derives them again from the sorted matrix, so
 * they need not repeat the constructor's arguments.
 */
#include "core/ellipsoid.hpp"

#include <cmath>
#include <cstdio>

#include "core/canonical_axes.hpp"
#include "core/globals.hpp"
#include "core/parallel.hpp"

namespace kestrune {

// The rows of the result are the rotated axes, the major one first. Azimuth 0 makes a1 90 degrees
// and the first row (0, 1, 0), which is +y. Negating the dip gives that row a z component of
// sin(dip), so a positive dip points up.
Matrix3d rotation_matrix(double azimuth, double dip, double rake) {
  const double a1 = (90.0 - azimuth) / 180.0 * PI;
  const double a2 = (-dip) / 180.0 * PI;
  const double a3 = rake / 180.0 * PI;
  Matrix3d rz, ry, rx;
  const double c1 = std::cos(a1), s1 = std::sin(a1);
  const double c2 = std::cos(a2), s2 = std::sin(a2);
  const double c3 = std::cos(a3), s3 = std::sin(a3);
  rz << c1, s1, 0, -s1, c1, 0, 0, 0, 1;
  ry << c2, 0, -s2, 0, 1, 0, s2, 0, c2;
  rx << 1, 0, 0, 0, c3, s3, 0, -s3, c3;
  const Matrix3d rxy = rx * ry;
  return rxy * rz;
}

// The signs of the cofactors are already in the order of each difference, and the determinant
// reuses the first row of them. A zero determinant raises no error: the result holds infinities or
// NaN.
Matrix3d inverse3x3(const Matrix3d& m) {
  Matrix3d cof;
  cof(0, 0) = m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1);
  cof(0, 1) = m(1, 2) * m(2, 0) - m(1, 0) * m(2, 2);
  cof(0, 2) = m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0);
  cof(1, 0) = m(0, 2) * m(2, 1) - m(0, 1) * m(2, 2);
  cof(1, 1) = m(0, 0) * m(2, 2) - m(0, 2) * m(2, 0);
  cof(1, 2) = m(0, 1) * m(2, 0) - m(0, 0) * m(2, 1);
  cof(2, 0) = m(0, 1) * m(1, 2) - m(0, 2) * m(1, 1);
  cof(2, 1) = m(0, 2) * m(1, 0) - m(0, 0) * m(1, 2);
  cof(2, 2) = m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
  const double det = m(0, 0) * cof(0, 0) + m(0, 1) * cof(0, 1) + m(0, 2) * cof(0, 2);
  const double inv_det = 1.0 / det;
  return cof.transpose() * inv_det;
}

Ellipsoid::Ellipsoid() : matrix_(Matrix3d::Identity()), inv_matrix_(Matrix3d::Identity()) {}

Ellipsoid::Ellipsoid(double r1, double r2, double r3, double azimuth, double dip, double rake) {
  // A range that is zero, negative, NaN or at most 1e-30 becomes 1, which avoids a division by
  // zero below.
  auto fix = [](double r) { return r > 1e-30 ? r : 1.0; };
  const Eigen::DiagonalMatrix<double, 3> scale(1.0 / fix(r1), 1.0 / fix(r2), 1.0 / fix(r3));
  // Scaling from the left divides row i by range i, so with a major range of 100 a lag of 50 along
  // that axis has scaled distance 0.5.
  matrix_ = scale * rotation_matrix(azimuth, dip, rake);
  inv_matrix_ = inverse3x3(matrix_);
}

Ellipsoid::Ellipsoid(const Matrix3d& anisotropy_matrix)
    : matrix_(anisotropy_matrix), inv_matrix_(inverse3x3(anisotropy_matrix)) {}

Ellipsoid::Ellipsoid(const EllipsoidInfo& i) : Ellipsoid(i.r1, i.r2, i.r3, i.azimuth, i.dip, i.rake) {}

namespace {
Points transform_all(const Matrix3d& m, const Points& locs, int n_threads) {
  // The output has its full size before the loop, so each index writes only its own slot and the
  // order of the points is kept for any number of threads.
  Points out(locs.size());
  const std::int64_t n = static_cast<std::int64_t>(locs.size());
  parallel_for(n, n_threads, [&](std::int64_t i) { out[i] = m * locs[i]; });
  return out;
}
}  // namespace

Points Ellipsoid::forward(const Points& locs, int n_threads) const {
  return transform_all(matrix_, locs, n_threads);
}

Points Ellipsoid::backward(const Points& locs, int n_threads) const {
  return transform_all(inv_matrix_, locs, n_threads);
}

EllipsoidInfo Ellipsoid::info() const { return extract_ellipsoid_info(sort_matrix3d(matrix_, true)); }

Vector3d Ellipsoid::axis(int row) const {
  const Matrix3d sorted = sort_matrix3d(matrix_, true);
  const Vector3d r = sorted.row(row).transpose();
  // A row has length 1 / range, so dividing by its squared length gives a vector along the axis as
  // long as the range: (0.01, 0, 0) becomes (100, 0, 0).
  return r / r.squaredNorm();
}

std::string Ellipsoid::to_string() const {
  const EllipsoidInfo i = info();
  // "%f" writes every integer digit, so a huge range needs hundreds of
  // characters: measure first, then write.
  const char* format = "{r1: %f, r2: %f, r3: %f, azimuth: %f, dip: %f, rake: %f} ";
  const int length = std::snprintf(nullptr, 0, format, i.r1, i.r2, i.r3, i.azimuth, i.dip, i.rake);
  // The measured length leaves out the terminating null that snprintf writes, hence the extra
  // character here and the pop_back after it.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, i.r1, i.r2, i.r3, i.azimuth, i.dip, i.rake);
  text.pop_back();
  return text;
}

std::ostream& operator<<(std::ostream& os, const Ellipsoid& ellipsoid) { return os << ellipsoid.to_string(); }

}  // namespace kestrune
