// The folds around high-valued centres; see folds.hpp. One k-d tree and one
// ranking per call, one search per centre, all on the calling thread.
#include "optimisation/folds.hpp"

#include <cstdint>

#include "core/checks.hpp"
#include "core/neighborhood.hpp"
#include "core/random.hpp"
#include "core/ranking.hpp"

namespace kestrune {

std::vector<Fold> create_folds(const Points& data_locs, const std::vector<double>& data, double max_distance,
                               int max_size, int n_centers, int seed) {
  require_same_length(data, data_locs, "data", "data_locs");
  // A fold holding a NaN datum or location gets only non-finite errors, which
  // the error functions leave out of their mean without a word; every
  // optimiser that folds its data comes through here.
  require_finite_points(data_locs, "data_locs");
  require_finite(data, "data");
  // No distance is within NaN: every centre would come out empty, and the
  // call would answer with the one fold of all data. A negative radius means
  // that fold on purpose, and an infinite one no distance limit.
  require_not_nan(max_distance, "max_distance");
  const std::size_t n = data_locs.size();
  std::vector<Fold> folds;
  if (n == 0) {
    folds.emplace_back();
    return folds;
  }

  RNG engine = make_engine(seed);
  const std::vector<std::size_t> ranking = rank_by_value_descending(data);
  const Neighborhood neighborhood(data_locs);
  const bool nearest = max_size >= 1 && static_cast<std::size_t>(max_size) < n;
  // Positions 0 to floor(n / 2) of the ranking may be drawn.
  const std::uint32_t n_positions = static_cast<std::uint32_t>(n / 2 + 1);

  for (int c = 0; c < n_centers; ++c) {
    const std::size_t position = c == 0 ? 0 : raw_draw(engine) % n_positions;
    const Vector3d& center = data_locs[ranking[position]];
    const std::vector<std::size_t> found =
        nearest ? neighborhood.find_neighbors(center, max_size) : neighborhood.find_neighbors(center, max_distance);
    Fold fold;
    auto& [locs, values] = fold;
    for (const std::size_t j : found) {
      if (!((data_locs[j] - center).norm() <= max_distance)) continue;
      locs.push_back(data_locs[j]);
      values.push_back(data[j]);
    }
    if (!locs.empty()) folds.push_back(std::move(fold));
  }
  if (folds.empty()) folds.emplace_back(data_locs, data);
  return folds;
}

}  // namespace kestrune
