// Random samples of an ellipsoid: its surface, shells of its volume and lags
// along random directions, all drawn from seeded engines of the random layer.
#include <cmath>

#include "core/directions.hpp"
#include "core/ellipsoid.hpp"
#include "core/random.hpp"

namespace kestrune {

Points Ellipsoid::surface(int n_points, int seed) const {
  Points points = generate_random_sphere(n_points, seed);
  for (auto& p : points) p = inv_matrix_ * p;
  return points;
}

Points Ellipsoid::volume(int n_points, int n_lags, int seed) const {
  Points result;
  if (n_lags <= 0) return result;
  RNG engine = make_engine(seed);
  StandardNormal normal;
  for (int k = 0; k < n_lags; ++k) {
    const double z = std::abs(normal(engine));
    const Points shell = surface(n_points, static_cast<int>(seed + static_cast<long long>(result.size())));
    for (const auto& x : shell) result.push_back(z * x);
  }
  return result;
}

std::pair<Points, std::vector<int>> Ellipsoid::directions(int n_directions, int n_lags, int seed) const {
  const Points dirs = surface(n_directions, seed);
  std::pair<Points, std::vector<int>> result;
  if (n_lags <= 0) return result;
  RNG engine = make_engine(seed);
  StandardNormal normal;
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    for (int k = 0; k < n_lags; ++k) {
      result.first.push_back(std::abs(normal(engine)) * dirs[i]);
      result.second.push_back(static_cast<int>(i));
    }
  }
  return result;
}

}  // namespace kestrune
