// Geometric anisotropy: an immutable 3x3 matrix A that maps a lag vector into
// the space where all three ranges are 1, kept with its inverse. Angles are
// degrees; azimuth is measured from +y towards +x, a positive dip raises the
// major axis towards +z, and (azimuth 90, dip 0, rake 0) is the identity.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/canonical_axes.hpp"
#include "core/types.hpp"

namespace kestrune {

class Ellipsoid {
 public:
  Ellipsoid();
  Ellipsoid(double r1, double r2, double r3, double azimuth, double dip, double rake);
  explicit Ellipsoid(const Matrix3d& anisotropy_matrix);
  explicit Ellipsoid(const EllipsoidInfo& info);

  const Matrix3d& matrix() const { return matrix_; }
  const Matrix3d& inv_matrix() const { return inv_matrix_; }

  Vector3d forward(const Vector3d& p) const { return matrix_ * p; }
  Vector3d backward(const Vector3d& p) const { return inv_matrix_ * p; }
  Points forward(const Points& locs, int n_threads) const;
  Points backward(const Points& locs, int n_threads) const;

  // Scaled length |A h| of a lag.
  double distance(const Vector3d& lag) const { return (matrix_ * lag).norm(); }

  EllipsoidInfo info() const;

  // Random samples of the ellipsoid (ellipsoid_sampling.cpp).
  Points surface(int n_points, int seed) const;
  Points volume(int n_points, int n_lags, int seed) const;
  std::pair<Points, std::vector<int>> directions(int n_directions, int n_lags, int seed) const;

  Vector3d major_axis() const { return axis(0); }
  Vector3d mid_axis() const { return axis(1); }
  Vector3d minor_axis() const { return axis(2); }

  std::string to_string() const;

 private:
  Vector3d axis(int row) const;

  Matrix3d matrix_;
  Matrix3d inv_matrix_;
};

std::ostream& operator<<(std::ostream& os, const Ellipsoid& ellipsoid);

// The pure rotation (Rx(rake) * Ry(-dip)) * Rz(90 - azimuth), angles in degrees.
Matrix3d rotation_matrix(double azimuth, double dip, double rake);

// Inverse of a 3x3 matrix by cofactors, with no test of the determinant.
Matrix3d inverse3x3(const Matrix3d& m);

}  // namespace kestrune
