// Well-spread unit directions: Halton points on the sphere turned as a whole
// by one random rotation, so that a seed picks both the stretch of the
// sequence and the orientation. Random rotations and ellipsoids are built
// from nearly perpendicular pairs of these directions.
#pragma once

#include <cstdint>
#include <vector>

#include "core/ellipsoid.hpp"

namespace kestrune {

// A point of the upper half sphere (z >= 0); index <= 0 gives (1, 0, 0).
Vector3d halton_point(std::int64_t i);

Points generate_random_semisphere(std::int64_t size, std::int64_t seed);
Points generate_random_sphere(std::int64_t size, std::int64_t seed);
std::vector<Matrix3d> generate_rotations(int n_rays, int seed, double tol);
std::vector<Ellipsoid> generate_ellipsoids(double min_range, double max_range, int n_rays, int n_scales, int seed,
                                           double tol);

}  // namespace kestrune
