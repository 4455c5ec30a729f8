#include "core/axes.hpp"

namespace kestrune {

Ellipsoid Rotation(double azimuth, double dip, double rake) { return Ellipsoid(1.0, 1.0, 1.0, azimuth, dip, rake); }

// The major axis of the rotation (azimuth, dip, 0).
Vector3d Direction(double azimuth, double dip) { return rotation_matrix(azimuth, dip, 0.0).row(0).transpose(); }

}  // namespace kestrune
