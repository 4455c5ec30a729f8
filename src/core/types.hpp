// The ground-floor types every part of the library speaks in: a 3-vector, a
// 3x3 matrix and a point set. Kept apart so that a header needing only these
// does not pull in the ellipsoid (or anything above it).
#pragma once

#include <Eigen/Core>
#include <vector>

namespace kestrune {

using Vector3d = Eigen::Vector3d;
using Matrix3d = Eigen::Matrix3d;
using Points = std::vector<Vector3d>;

}  // namespace kestrune
