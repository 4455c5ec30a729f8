// The canonical form of an anisotropy matrix: rows sorted major axis first,
// orthogonalised and sign-normalised, from which the ranges and angles of an
// ellipsoid are read back. Depends on the ground types only, so that the
// ellipsoid itself can use it.
#pragma once

#include "core/types.hpp"

namespace kestrune {

// The six numbers that describe an ellipsoid: ranges and angles in degrees.
struct EllipsoidInfo {
  EllipsoidInfo(double r1_, double r2_, double r3_, double azimuth_, double dip_, double rake_)
      : r1(r1_), r2(r2_), r3(r3_), azimuth(azimuth_), dip(dip_), rake(rake_) {}
  double r1, r2, r3;
  double azimuth, dip, rake;
};

// Rows ordered by ascending norm (largest range first), stable on ties.
Matrix3d sort_matrix3d(Matrix3d T, bool orthogonalize);
// Gram-Schmidt on the rows without normalisation; with `flag`, each row is
// turned towards its preferred axis.
Matrix3d orthogonolize_axes(Matrix3d T, bool flag);
// Ranges largest first and the angles of a right-handed frame of the
// canonical axes: Ellipsoid(info) has the anisotropy of T when T's rows are
// orthogonal.
EllipsoidInfo extract_ellipsoid_info(const Matrix3d& T);

}  // namespace kestrune
