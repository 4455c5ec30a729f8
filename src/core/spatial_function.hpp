// A function of a point in three dimensions. Simulators, covariance computers
// and variogram computers are all values of this one type, so that any of them
// can be passed wherever a field is expected.
#pragma once

#include <functional>

#include <Eigen/Core>

namespace kestrune {

using SpatialFunction = std::function<double(const Eigen::Vector3d&)>;

}  // namespace kestrune
