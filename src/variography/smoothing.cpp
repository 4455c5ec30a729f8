// Variogram smoothing and the variogram computer; see smoothing.hpp. The new
// lag points are made in direction order on the calling thread; each is then
// filled by one iteration of the parallel loop, which writes only its slot.
#include "variography/smoothing.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/neighborhood.hpp"
#include "core/parallel.hpp"
#include "core/random.hpp"
#include "core/threads.hpp"

namespace kestrune {

namespace {

// A weighted mean of pair counts truncated toward zero; a value an int cannot
// hold (NaN included, with weights outside [0, 1]) is clipped, not converted.
int truncated_count(double c) {
  // A mean between 0 and 1 also becomes 0 in the cast below, for example 0.8, and smooth_variogram
  // then drops that point.
  if (!(c > 0.0)) return 0;
  if (c >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(c);
}

}  // namespace

// Works in three stages: random lag points are drawn per direction, each gathers a weighted mean
// of nearby input points, and points without a count are dropped.
experimental_variogram smooth_variogram(const experimental_variogram& vario, int n_lags, int max_n_neis,
                                        double max_r, double bandwidth, double power_a, double max_weight,
                                        int sampling_size, int n_threads, int seed) {
  if (sampling_size < 0)
    throw std::length_error("sampling_size must not be negative, got " + std::to_string(sampling_size));
  RNG engine = make_engine(seed);
  const int n_used = check_n_threads(n_threads);
  // Advances the one engine that all directions share, so sampling_size = 3 makes the first lag
  // length start from the fourth raw draw.
  for (int s = 0; s < sampling_size; ++s) raw_draw(engine);

  const Points& lags = vario.lags();
  const std::vector<double>& gamma = vario.variogram();
  const std::vector<int>& npairs = vario.npairs();
  const std::vector<int>& ids = vario.direction_ids();
  const Points& directions = vario.directions();

  // A direction without input points keeps longest 0, so with n_lags > 0 all its new lags get the
  // length 0.02 max_r.
  std::vector<double> longest(directions.size(), 0.0);
  std::vector<int> count(directions.size(), 0);
  double total_pairs = 0.0;
  for (std::size_t i = 0; i < lags.size(); ++i) {
    longest[ids[i]] = std::max(longest[ids[i]], lags[i].norm());
    ++count[ids[i]];
    // Summed as a double, since a sum of many int counts could overflow an int.
    total_pairs += npairs[i];
  }
  // Each point's share of the pairs divides by the total.
  if (!lags.empty() && !(total_pairs > 0.0))
    throw std::invalid_argument("the pair counts of the variogram must sum to a positive number, got " +
                                std::to_string(total_pairs));

  Points new_lags;
  std::vector<int> new_ids;
  for (std::size_t d = 0; d < directions.size(); ++d) {
    if (count[d] == 0 && n_lags <= 0) continue;
    const int n_new = n_lags >= 1 ? n_lags : count[d];
    StandardNormal normal;  // one stream per direction
    std::vector<double> lengths(static_cast<std::size_t>(n_new));
    // With z = -0.5, a longest lag of 10 and max_r = 5 the length is 0.5 * 10 + 0.1 = 5.1.
    for (double& l : lengths) l = std::abs(normal(engine)) * longest[d] + 0.02 * max_r;
    std::sort(lengths.begin(), lengths.end());
    for (double l : lengths) {
      new_lags.push_back(l * directions[d]);
      new_ids.push_back(static_cast<int>(d));
    }
  }
  if (new_lags.empty()) throw std::runtime_error("No lags...");

  const Neighborhood neighborhood(lags);
  std::vector<double> new_gamma(new_lags.size(), 0.0);
  std::vector<int> new_count(new_lags.size(), 0);
  parallel_for(static_cast<std::int64_t>(new_lags.size()), n_used, [&](std::int64_t p) {
    const Vector3d& g = new_lags[p];
    const Vector3d& e = directions[new_ids[p]];
    // The tests in the loop below apply to both searches, so the nearest max_n_neis may shrink to
    // fewer points, or none, and are not replaced.
    const std::vector<std::size_t> candidates =
        max_n_neis > 0 ? neighborhood.find_neighbors(g, max_n_neis) : neighborhood.find_neighbors(g, max_r);
    double aw0 = 0.0, aw1 = 0.0, sw = 0.0;  // distant input lags
    double a00 = 0.0, a01 = 0.0, s0 = 0.0;  // input lags at g itself
    for (const std::size_t i : candidates) {
      const Vector3d h = g - lags[i];
      const double distance = h.norm();
      if (distance > max_r) continue;
      // Splits h into a part along e and a remainder across it: h = (3, 4, 0) with e = (1, 0, 0)
      // leaves 4 across, which a bandwidth of 2 rejects.
      const double along = h.dot(e);
      if ((h - along * e).norm() > bandwidth) continue;
      const double share = npairs[i] / total_pairs;
      // Keeps a zero distance out of the division below, where it would give an infinite weight.
      if (distance > 1e-30) {
        const double w = std::pow(1.0 / distance, power_a) * share;
        aw0 += w * gamma[i];
        // The count is averaged like gamma, not summed, so it stays on the scale of the input
        // counts.
        aw1 += w * npairs[i];
        sw += w;
      } else {
        a00 += share * gamma[i];
        a01 += share * npairs[i];
        s0 += share;
      }
    }
    // With max_weight = 0.25, a distant mean of 2 and a coincident mean of 4 give 2 * 0.75 + 4 *
    // 0.25 = 2.5. When one group is empty the other's mean is used whole, which also avoids
    // dividing by 0.
    if (s0 > 0.0 && sw > 0.0) {
      new_gamma[p] = aw0 / sw * (1.0 - max_weight) + a00 / s0 * max_weight;
      new_count[p] = truncated_count(aw1 / sw * (1.0 - max_weight) + a01 / s0 * max_weight);
    } else if (s0 > 0.0) {
      new_gamma[p] = a00 / s0;
      new_count[p] = truncated_count(a01 / s0);
    } else if (sw > 0.0) {
      new_gamma[p] = aw0 / sw;
      new_count[p] = truncated_count(aw1 / sw);
    }
  });

  Points kept_lags;
  std::vector<double> kept_gamma;
  std::vector<int> kept_pairs, kept_ids;
  for (std::size_t p = 0; p < new_lags.size(); ++p) {
    // A count of 0 marks a point that gathered nothing or whose mean count was below 1.
    if (new_count[p] <= 0) continue;
    kept_lags.push_back(new_lags[p]);
    kept_gamma.push_back(new_gamma[p]);
    // Adds one to the truncated mean, so 7.6 is stored as 8; INT_MAX stays as it is because adding
    // one would overflow.
    kept_pairs.push_back(new_count[p] == INT_MAX ? INT_MAX : new_count[p] + 1);
    kept_ids.push_back(new_ids[p]);
  }
  if (kept_lags.empty()) throw std::runtime_error("No lags found");
  // The full direction list is passed on, even for directions that kept no point, so the kept ids
  // still index it correctly.
  return experimental_variogram(std::move(kept_lags), std::move(kept_gamma), std::move(kept_pairs),
                                std::move(kept_ids), directions);
}

SpatialFunction create_variogram_computer(const std::vector<Covariance>& cov, double data_var) {
  SpatialFunction c = create_cov_computer(cov, -1);
  // Evaluated once here, before c is moved into the returned function.
  const double c0 = c(Vector3d::Zero());
  // The variogram is 1 - C(h) / C(0): a model without positive variance has none.
  if (!(c0 > 0.0))
    throw std::invalid_argument("the model's covariance at lag 0 must be positive, got " + std::to_string(c0));
  // With C(0) = 2, C(h) = 0.5 and data_var = 4 the result is (1 - 0.25) * 4 = 3; at lag 0 it is 0.
  return [c = std::move(c), c0, data_var](const Vector3d& h) { return (1.0 - c(h) / c0) * data_var; };
}

}  // namespace kestrune
