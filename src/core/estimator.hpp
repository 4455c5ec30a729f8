// An estimation method captured as a value: given targets, a neighbourhood
// built over the data locations, the data and a thread count, it returns one
// estimate per target (NaN where it has none). Inverse-distance weighting,
// kriging and conditional simulation all meet through this type.
#pragma once

#include <functional>
#include <vector>

#include "core/ellipsoid.hpp"
#include "core/neighborhood.hpp"

namespace kestrune {

using Estimator = std::function<std::vector<double>(const Points& target_locs, const Neighborhood& neighborhood,
                                                    const Points& data_locs, const std::vector<double>& data,
                                                    int n_threads)>;

}  // namespace kestrune
