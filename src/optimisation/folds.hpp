// Folds: spatially compact subsets of the data (the points around one
// centre), the unit of cross-validation of the optimisers. Centres are drawn
// among the highest data: the first is always the highest datum, the others
// are ranked positions drawn at random from the upper half of the ranking.
#pragma once

#include <tuple>
#include <vector>

#include "core/types.hpp"

namespace kestrune {

// (locations, values) of one fold's points, nearest to its centre first.
using Fold = std::tuple<Points, std::vector<double>>;

// One fold per centre that keeps a point, in drawing order: the max_size
// nearest points (when 1 <= max_size < n) or all points strictly within
// max_distance, of which those farther than max_distance are dropped. When
// no fold keeps a point the result is one fold of all data (empty data give
// one empty fold). Throws std::invalid_argument when data does not
// correspond to data_locs, or when a datum or a coordinate is not finite.
std::vector<Fold> create_folds(const Points& data_locs, const std::vector<double>& data, double max_distance,
                               int max_size, int n_centers, int seed);

}  // namespace kestrune
