// The pairwise variogram. The master engine runs on the calling thread only
// (extent, directions, one engine seed per direction, then the centres);
// afterwards one task per direction builds that direction's window tree,
// draws its side vector and lag classes from its own engine, gathers its
// pairs and frees the tree, so at most one transformed copy of the data
// exists per thread and the result is the same at any thread count.
#include "variography/exp_variogram.hpp"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/checks.hpp"
#include "core/directions.hpp"
#include "core/ellipsoid.hpp"
#include "core/extreme_points.hpp"
#include "core/grid.hpp"
#include "core/neighborhood.hpp"
#include "core/parallel.hpp"
#include "core/random.hpp"
#include "core/ranking.hpp"
#include "core/threads.hpp"

namespace kestrune {

namespace {

// Every draw of a call comes from this one seed.
constexpr std::uint32_t kMasterSeed = 123125;
// The extent is measured on the extreme points along 2 x 300 directions.
constexpr int kExtentRays = 300;
// A window is the set |T (x - x0)| < 1.01 of the direction's transform T.
constexpr double kWindowRadius = 1.01;

// The smallest |v . u| that a unit vector v of the positive octant can give:
// 0 unless every component of u is non-zero and of one sign.
double smallest_octant_cosine(const Vector3d& u) {
  const bool one_sign = (u.array() > 0.0).all() || (u.array() < 0.0).all();
  return one_sign ? u.cwiseAbs().minCoeff() : 0.0;
}

// A vector perpendicular to d (not normalised), from a random vector of the
// positive octant that is not within tol of being parallel to d.
Vector3d random_perpendicular(const Vector3d& d, double tol, RNG& engine) {
  const Vector3d u = d / d.norm();
  for (;;) {
    const double x = uniform01(engine);
    const double y = uniform01(engine);
    const double z = uniform01(engine);
    Vector3d v(x, y, z);
    v /= v.norm();  // (0, 0, 0) gives NaN and is drawn again
    const double c = v.dot(u);
    if (std::abs(std::abs(c) - 1.0) > tol) return v - c * u;
  }
}

// Data indices: every datum, or the highest datum followed by m - 1 of the
// ranked candidates in shuffled order (shuffled position 0 is never used, so
// the highest datum may come twice).
std::vector<std::size_t> choose_centers(const std::vector<double>& values, int n_centers, RNG& master) {
  const std::size_t n = values.size();
  std::vector<std::size_t> centers;
  // A negative request counts as large, as an unsigned comparison makes it.
  if (static_cast<std::uint64_t>(static_cast<std::int64_t>(n_centers)) >= static_cast<std::uint64_t>(n) - 1) {
    centers.resize(n);
    for (std::size_t i = 0; i < n; ++i) centers[i] = i;
    return centers;
  }
  std::vector<std::size_t> candidates = rank_by_value_descending(values);
  const double bound = static_cast<double>(n) * (static_cast<double>(n_centers) / static_cast<double>(n) + 0.25);
  const std::size_t n_candidates = bound > 0.0 ? std::min(n, static_cast<std::size_t>(std::ceil(bound))) : 0;
  candidates.resize(n_candidates);
  const std::size_t highest = candidates.empty() ? 0 : candidates[0];
  shuffle(candidates, master);
  const std::size_t m = std::min(static_cast<std::size_t>(n_centers), n_candidates);
  if (m == 0) return centers;
  centers.push_back(highest);
  for (std::size_t p = 1; p < m; ++p) centers.push_back(candidates[p]);
  return centers;
}

struct DirectionCurve {
  Points lags;
  std::vector<double> variogram;
  std::vector<int> npairs;
};

}  // namespace

void ExpVariogramSettings::check() const {
  require_not_negative(n_lags, "n_lags");
  require_not_negative(n_directions, "n_directions");
  // Each of these would give a variogram without a point (no lag class, no
  // class a pair may feed, no angle a pair may have), or windows and lags of
  // NaN, without a word.
  require_count_at_least(n_lags, 1, "n_lags");
  require_not_negative(window_size, "window_size");
  require_finite_at_least(angle_tol, 0.0, "angle_tol");
  require_finite_at_least(lag_tol, 0.0, "lag_tol");
  require_finite_positive(bandwidth, "bandwidth");
  // A negative guard would let a side vector along the direction through;
  // NaN and values that leave no side vector are refused per direction.
  if (tol < 0.0) throw std::invalid_argument("tol must not be negative, got " + number_text(tol));
}

experimental_variogram compute_exp_variogram(const Points& data_locs, const std::vector<double>& data_values,
                                             const ExpVariogramSettings& settings, int n_threads) {
  require_same_length(data_values, data_locs, "data_values", "data_locs");
  // A NaN datum spoils every lag class its pairs feed, and a NaN location
  // lies in no search window; the variogram maps keep NaN as a missing cell.
  require_finite_points(data_locs, "data_locs");
  require_finite(data_values, "data_values");
  settings.check();

  const double angle_tol_rad = settings.angle_tol / 180.0 * std::acos(-1.0);
  RNG master = make_engine(kMasterSeed);
  const int n_used = check_n_threads(n_threads);

  const Vector3d extent = BoundingBox(extreme_points(data_locs, kExtentRays, draw_seed(master), n_used)).length();
  // Ranges at or below 1e-30 count as 1, so the extent along any direction is positive.
  const Matrix3d extent_scale = Ellipsoid(extent.x(), extent.y(), extent.z(), 90.0, 0.0, 0.0).inv_matrix();

  const Points directions = generate_random_sphere(settings.n_directions, raw_draw(master));
  const std::size_t n_dirs = directions.size();
  std::vector<RNG> engines = draw_engines(master, n_dirs);
  // A direction whose side vector no draw can give would loop for ever.
  for (std::size_t k = 0; k < n_dirs; ++k) {
    const double reachable = smallest_octant_cosine(directions[k].normalized());
    if (!(reachable < 1.0 - settings.tol))
      throw std::invalid_argument("tol = " + std::to_string(settings.tol) + " leaves no side vector for direction " +
                                  std::to_string(k) + "; it must be below " + std::to_string(1.0 - reachable));
  }
  const std::vector<std::size_t> centers = choose_centers(data_values, settings.n_centers, master);

  std::vector<DirectionCurve> curves(n_dirs);
  parallel_for(static_cast<std::int64_t>(n_dirs), n_used, [&](std::int64_t task) {
    const std::size_t k = static_cast<std::size_t>(task);
    const Vector3d& d = directions[k];
    RNG& engine = engines[k];
    const double t = (extent_scale * d).norm();

    // The window: an ellipsoid of revolution about the line along d, 3 t
    // long and bandwidth t wide, in a frame whose first axis is d.
    const Vector3d p = random_perpendicular(d, settings.tol, engine);
    Matrix3d frame;
    frame.row(0) = d.normalized();
    frame.row(1) = p.normalized();
    frame.row(2) = d.cross(p).normalized();
    const Vector3d scale(1.0 / (3.0 * t), 1.0 / (settings.bandwidth * t), 1.0 / (settings.bandwidth * t));
    const Neighborhood window(data_locs, Ellipsoid(Matrix3d(scale.asDiagonal() * frame)));

    std::vector<double> lengths(static_cast<std::size_t>(settings.n_lags));
    StandardNormal normal;
    for (double& s : lengths) s = (std::abs(normal(engine)) + settings.lag_tol) * t;
    std::sort(lengths.begin(), lengths.end());
    std::vector<double> gamma(lengths.size(), 0.0);
    std::vector<int> count(lengths.size(), 0);

    for (const std::size_t q : centers) {
      const std::vector<std::size_t> nb = window.find_neighbors(data_locs[q], kWindowRadius);
      for (std::size_t a = 0; a < nb.size(); ++a) {
        const Vector3d& xa = data_locs[nb[a]];
        for (std::size_t b = a + 1; b < nb.size(); ++b) {
          const Vector3d h = xa - data_locs[nb[b]];
          const double w = h.norm();
          // Coincident points give NaN here and are kept.
          if (std::acos(std::abs(h.dot(d)) / w) > angle_tol_rad) continue;
          const std::int64_t own = std::lower_bound(lengths.begin(), lengths.end(), w) - lengths.begin();
          if (own == settings.n_lags) continue;
          const double dz = data_values[nb[a]] - data_values[nb[b]];
          const std::int64_t last = std::min<std::int64_t>(own + settings.window_size, settings.n_lags - 1);
          for (std::int64_t j = std::max<std::int64_t>(0, own - settings.window_size); j <= last; ++j) {
            // A running mean, so that no sum of squares is kept.
            const double before = count[j];
            gamma[j] = before * gamma[j] / (before + 1.0) + 0.5 * dz * dz / (before + 1.0);
            count[j] += 1;
          }
        }
      }
    }

    DirectionCurve& curve = curves[k];
    for (std::size_t j = 0; j < lengths.size(); ++j) {
      if (count[j] == 0) continue;
      curve.lags.push_back(lengths[j] * d);
      curve.variogram.push_back(gamma[j]);
      curve.npairs.push_back(count[j]);
    }
  });

  Points lags;
  std::vector<double> variogram;
  std::vector<int> npairs, direction_ids;
  for (std::size_t k = 0; k < n_dirs; ++k) {
    DirectionCurve& curve = curves[k];
    lags.insert(lags.end(), curve.lags.begin(), curve.lags.end());
    variogram.insert(variogram.end(), curve.variogram.begin(), curve.variogram.end());
    npairs.insert(npairs.end(), curve.npairs.begin(), curve.npairs.end());
    direction_ids.insert(direction_ids.end(), curve.lags.size(), static_cast<int>(k));
  }
  return experimental_variogram(std::move(lags), std::move(variogram), std::move(npairs), std::move(direction_ids),
                                directions);
}

}  // namespace kestrune
