#include "core/extreme_points.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/checks.hpp"
#include "core/directions.hpp"
#include "core/parallel.hpp"
#include "core/random.hpp"
#include "core/threads.hpp"

namespace kestrune {

Points extreme_points(const Points& locations, int n_rays, int seed, int n_threads) {
  // The sphere of directions would refuse a negative count with the standard
  // library's words ("vector::reserve"), which name nothing the caller gave.
  require_not_negative(n_rays, "n_rays");
  // A point with a NaN coordinate would never be extreme (its projections
  // compare false) and an infinite one always: the extent would be wrong
  // without a word. optimize_rotation starts here too.
  require_finite_points(locations, "locations");
  const Points directions = generate_random_sphere(n_rays, seed);
  const int t = check_n_threads(n_threads);
  const std::int64_t n_directions = static_cast<std::int64_t>(directions.size());
  const std::int64_t n_points = static_cast<std::int64_t>(locations.size());
  std::vector<std::int64_t> lowest_point(n_directions, -1), highest_point(n_directions, -1);

  parallel_for(n_directions, t, [&](std::int64_t j) {
    const Vector3d& d = directions[j];
    double lowest = 1e30, highest = -1e30;
    std::int64_t lowest_k = -1, highest_k = -1;
    for (std::int64_t k = 0; k < n_points; ++k) {
      const Vector3d& p = locations[k];
      const double x = (d[0] * p[0] + d[1] * p[1]) + d[2] * p[2];
      // Strict tests: among equal projections the lowest index stays.
      if (x < lowest) {
        lowest = x;
        lowest_k = k;
      }
      if (x > highest) {
        highest = x;
        highest_k = k;
      }
    }
    lowest_point[j] = lowest_k;
    highest_point[j] = highest_k;
  });

  Points result;
  std::vector<bool> taken(locations.size(), false);
  auto take = [&](std::int64_t k) {
    if (k < 0 || taken[k]) return;
    taken[k] = true;
    result.push_back(locations[k]);
  };
  for (std::int64_t j = 0; j < n_directions; ++j) {
    take(lowest_point[j]);
    take(highest_point[j]);
  }
  return result;
}

namespace {

// The cost of a box: log(1 + length) over the axes, summed in a fixed order
// so that the winner reproduces bit for bit.
double box_cost(const Points& sample) {
  const Vector3d length = BoundingBox::length_of(sample);
  return (std::log(1.0 + length[1]) + std::log(1.0 + length[0])) + std::log(1.0 + length[2]);
}

}  // namespace

std::tuple<Ellipsoid, BoundingBox> optimize_rotation(const Points& locations, int sample_size, int n_iterations,
                                                     int n_threads, int seed, bool use_fixed_samples, int n_rays) {
  const Points E = extreme_points(locations, n_rays, seed, n_threads);
  const std::size_t n_extreme = E.size();
  const std::size_t size = std::min(n_extreme, static_cast<std::size_t>(static_cast<unsigned int>(sample_size)));

  RNG master = make_engine(seed);
  const int t = check_n_threads(n_threads);
  std::vector<double> best_cost(t, 1e30);
  std::vector<Ellipsoid> best_rotation(t);
  std::vector<RNG> engines = draw_engines(master, static_cast<std::size_t>(t));

  // Sampling all of E is the same with or without fixed samples, and then
  // draws nothing from the engines.
  const bool fixed = use_fixed_samples || size == n_extreme;
  std::vector<std::size_t> indices(size);
  for (std::size_t i = 0; i < size; ++i) indices[i] = size == n_extreme ? i : raw_draw(master) % n_extreme;

  // Engines, samples and best slots belong to thread numbers, so which
  // iterations share an engine follows from the static schedule.
  std::vector<Points> samples(t, Points(size));
  parallel_for(n_iterations, t, thread_number_state, [&](int thread, std::int64_t i) {
    RNG& engine = engines[thread];
    Points& sample = samples[thread];
    double azimuth = 90.0, dip = 0.0, rake = 0.0;
    if (i != 0) {
      azimuth = uniform(engine, 0.0, 360.0);
      dip = uniform(engine, -90.0, 0.0);
      rake = uniform(engine, 0.0, 180.0);
    }
    const Ellipsoid R(1, 1, 1, azimuth, dip, rake);
    const Matrix3d& A = R.matrix();
    for (std::size_t j = 0; j < size; ++j) {
      sample[j] = A * E[fixed ? indices[j] : raw_draw(engine) % n_extreme];
    }
    const double cost = box_cost(sample);
    if (cost < best_cost[thread]) {
      best_cost[thread] = cost;
      best_rotation[thread] = R;
    }
  });

  Ellipsoid winner;
  double winner_cost = 1e30;
  for (int i = 0; i < t; ++i) {
    if (best_cost[i] < winner_cost) {
      winner_cost = best_cost[i];
      winner = best_rotation[i];
    }
  }
  return {winner, BoundingBox(winner.forward(E, t))};
}

}  // namespace kestrune
