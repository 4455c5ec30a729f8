// Rotations and directions as ellipsoids and vectors; the canonical form of
// an anisotropy matrix lives in canonical_axes.hpp.
#pragma once

#include "core/ellipsoid.hpp"

namespace kestrune {

Ellipsoid Rotation(double azimuth, double dip, double rake);
Vector3d Direction(double azimuth, double dip);

}  // namespace kestrune
