#include "core/canonical_axes.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <Eigen/LU>

#include "core/globals.hpp"

namespace kestrune {

Matrix3d sort_matrix3d(Matrix3d T, bool orthogonalize) {
  std::array<int, 3> order{0, 1, 2};
  const Vector3d norms(T.row(0).norm(), T.row(1).norm(), T.row(2).norm());
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return norms[a] < norms[b]; });
  Matrix3d B;
  for (int i = 0; i < 3; ++i) B.row(i) = T.row(order[i]);
  if (orthogonalize) B = orthogonolize_axes(B, true);
  return B;
}

namespace {
// Whether a unit row should be negated, testing its preferred axes in turn.
bool should_negate(const Vector3d& n, const std::array<int, 3>& preferred) {
  for (int t = 0; t < 3; ++t) {
    const Vector3d e = Vector3d::Unit(preferred[t]);
    const double d_minus = (n - e).norm();
    const double d_plus = (n + e).norm();
    if (t == 2 || std::abs(d_minus - d_plus) > 1e-8) return d_minus > d_plus;
  }
  return false;
}
}  // namespace

Matrix3d orthogonolize_axes(Matrix3d T, bool flag) {
  const Vector3d r0 = T.row(0).transpose();
  const Vector3d r1 = T.row(1).transpose() - (T.row(1).dot(r0) / r0.squaredNorm()) * r0;
  const Vector3d r2_in = T.row(2).transpose();
  const Vector3d r2 = r2_in - (r2_in.dot(r1) / r1.squaredNorm()) * r1 - (r2_in.dot(r0) / r0.squaredNorm()) * r0;
  Matrix3d out;
  out.row(0) = r0.transpose();
  out.row(1) = r1.transpose();
  out.row(2) = r2.transpose();
  if (!flag) return out;
  static const std::array<std::array<int, 3>, 3> kPreferred{{{0, 1, 2}, {1, 0, 2}, {2, 0, 1}}};
  for (int k = 0; k < 3; ++k) {
    const Vector3d row = out.row(k).transpose();
    if (should_negate(row / row.norm(), kPreferred[k])) out.row(k) = -out.row(k);
  }
  return out;
}

EllipsoidInfo extract_ellipsoid_info(const Matrix3d& T) {
  const Matrix3d B = sort_matrix3d(T, true);
  Vector3d ranges;
  for (int i = 0; i < 3; ++i) {
    const double n = B.row(i).norm();
    ranges[i] = n > 0 ? 1.0 / n : 1.0;
  }
  Matrix3d R = ranges.asDiagonal() * B;
  // The sign rule turns each axis on its own, so the frame it leaves may be a
  // reflection, and angles read from a reflection rebuild another ellipsoid.
  // Turning one axis round changes no distance and leaves a rotation, the
  // only kind of frame three angles describe. The mid axis is the one turned:
  // the minor axis keeps its upward sign, as an ellipsoid built with dip and
  // rake within 90 degrees has it, so such an ellipsoid reads back its own
  // angles more often; and the vertical case, which reads rows 0 and 2 only,
  // is unchanged.
  if (R.determinant() < 0) R.row(1) = -R.row(1);
  const double u = R(0, 2);
  double a2;
  if (std::abs(u) < 0.99999999) {
    a2 = std::asin(-u);
  } else {
    a2 = u < 0 ? PI / 2 : -PI / 2;
  }
  double a1, a3;
  if (std::abs(std::cos(a2)) > 1e-6) {
    a1 = std::atan2(R(0, 1), R(0, 0));
    a3 = std::atan2(R(1, 2), R(2, 2));
  } else {
    a3 = 0.0;
    a1 = a2 > 0 ? std::atan2(R(2, 1), R(2, 0)) : std::fmod(3 * PI - std::atan2(-R(2, 1), R(2, 0)), 2 * PI);
  }
  const double azimuth = std::fmod(450.0 - a1 / PI * 180.0, 360.0);
  const double dip = a2 / PI * (-180.0);
  const double rake = a3 / PI * 180.0;
  return EllipsoidInfo(ranges[0], ranges[1], ranges[2], azimuth, dip, rake);
}

}  // namespace kestrune
