// Rotations, directions and the canonical form of an anisotropy matrix: rows
// sorted major axis first, orthogonalised and sign-normalised, from which the
// ranges and angles of an ellipsoid are read back.
#pragma once

#include "core/ellipsoid.hpp"

namespace kestrune {

Ellipsoid Rotation(double azimuth, double dip, double rake);
Vector3d Direction(double azimuth, double dip);

// Rows ordered by ascending norm (largest range first), stable on ties.
Matrix3d sort_matrix3d(Matrix3d T, bool orthogonalize);
// Gram-Schmidt on the rows without normalisation; with `flag`, each row is
// turned towards its preferred axis.
Matrix3d orthogonolize_axes(Matrix3d T, bool flag);
EllipsoidInfo extract_ellipsoid_info(const Matrix3d& T);

}  // namespace kestrune
