/*
 * Turns integer seeds into repeatable sets of directions, and those into rotations and ellipsoids.
 * Point sets take consecutive sequence indices starting at the seed, then one rotation drawn from
 * the same seed. Rotations come from testing every pair of such points, and ellipsoids from
 * scaling the rows of each rotation by further points. Both lists are shuffled at the end by the
 * engine that made their earlier draws, so the order of draws is part of what a seed means.
 */
#include "core/directions.hpp"

#include <Eigen/Geometry>
#include <cmath>

#include "core/axes.hpp"
#include "core/checks.hpp"
#include "core/globals.hpp"
#include "core/random.hpp"

namespace kestrune {

// The digits of i in base 2 and base 3 are mirrored about the point to give two fractions in [0,
// 1): h sets the longitude and z the height. For i = 6, binary 110 gives h = 0.25 + 0.125 = 0.375,
// or 135 degrees, and ternary 20 gives z = 2/9. Slices of equal height have equal area on a
// sphere, so even heights spread the points evenly.
Vector3d halton_point(std::int64_t i) {
  double h = 0.0, z = 0.0;
  if (i > 0) {
    double f = 0.5;
    for (std::int64_t k = i; k != 0; k /= 2) {
      h += static_cast<double>(k % 2) * f;
      f *= 0.5;
    }
    const double third = 1.0 / 3.0;
    f = third;
    for (std::int64_t k = i; k != 0; k /= 3) {
      z += static_cast<double>(k % 3) * f;
      f *= third;
    }
  }
  const double r = std::sqrt(1.0 - z * z);
  return Vector3d(r * std::cos(2 * PI * h), r * std::sin(2 * PI * h), z);
}

namespace {
void rotate_randomly(Points& points, std::int64_t seed) {
  RNG engine = make_engine(seed);
  const double u1 = uniform01(engine);
  const double u2 = uniform01(engine);
  const double u3 = uniform01(engine);
  const Matrix3d A = rotation_matrix(360.0 * u1, -90.0 * u2, 360.0 * u3);
  for (auto& p : points) p = A * p;
}
}  // namespace

Points generate_random_semisphere(std::int64_t size, std::int64_t seed) {
  Points points;
  points.reserve(size);  // a negative size throws std::length_error
  for (std::int64_t i = 0; i < size; ++i) points.push_back(halton_point(seed + i));
  rotate_randomly(points, seed);
  return points;
}

Points generate_random_sphere(std::int64_t size, std::int64_t seed) {
  Points points;
  points.reserve(2 * size);
  for (std::int64_t i = 0; i < size; ++i) points.push_back(halton_point(seed + i));
  // The lower half continues the sequence instead of mirroring the upper points, so the set holds
  // no built-in opposite pairs. Seed 10 and size 3 use indices 10 to 12 above and 13 to 15 below,
  // 2 * size points in all.
  for (std::int64_t i = 0; i < size; ++i) points.push_back(-halton_point(seed + size + i));
  rotate_randomly(points, seed);
  return points;
}

std::vector<Matrix3d> generate_rotations(int n_rays, int seed, double tol) {
  // The sphere would refuse a negative count as "vector::reserve".
  require_not_negative(n_rays, "n_rays");
  RNG engine = make_engine(seed);
  const std::uint32_t r = raw_draw(engine);
  const Points P = generate_random_sphere(n_rays, static_cast<std::int64_t>(r));
  std::vector<Matrix3d> rotations;
  const std::size_t n = P.size();
  for (std::size_t k = 0; k < n; ++k) {
    const Vector3d e = P[k] / P[k].norm();
    for (std::size_t h = k + 1; h < n; ++h) {
      const double t = e.dot(P[h]);
      // Since both points have unit length, t is the cosine of their angle; a tol of 0.1 accepts
      // pairs within about 5.7 degrees of perpendicular. The comparison is strict, so a tol of 0
      // accepts none.
      if (std::abs(t) < tol) {
        // Removing the part along e makes u perpendicular to it.
        const Vector3d u = P[h] / P[h].norm() - t * e;
        Matrix3d m;
        m.row(0) = e.transpose();
        m.row(1) = u.transpose();
        m.row(2) = e.cross(u).transpose();
        rotations.push_back(m);
      }
    }
  }
  shuffle(rotations, engine);
  return rotations;
}

std::vector<Ellipsoid> generate_ellipsoids(double min_range, double max_range, int n_rays, int n_scales, int seed,
                                           double tol) {
  // A NaN or infinite range limit gives ellipsoids of NaN or zero scale,
  // which every search scores as the worst without a word.
  require_finite_setting(min_range, "min_range");
  require_finite_setting(max_range, "max_range");
  require_not_negative(n_scales, "n_scales");
  RNG engine = make_engine(seed);
  const std::vector<Matrix3d> rotations = generate_rotations(n_rays, seed, tol);
  std::vector<Ellipsoid> ellipsoids;
  for (const Matrix3d& rotation : rotations) {
    const std::uint32_t r = raw_draw(engine);
    const Points scales = generate_random_sphere(n_scales, static_cast<std::int64_t>(r));
    for (const Vector3d& q : scales) {
      const double l = uniform01(engine) * (max_range - min_range) + min_range;
      Matrix3d m = rotation;
      // Row c gets a range of about l * |q[c]|: l = 100 and q = (0.48, 0.6, 0.64) give 48, 60 and
      // 64. A negative component only flips its row, which leaves scaled distances unchanged.
      for (int c = 0; c < 3; ++c) m.row(c) /= l * q[c];
      ellipsoids.emplace_back(sort_matrix3d(m, true));
    }
  }
  shuffle(ellipsoids, engine);
  return ellipsoids;
}

}  // namespace kestrune
