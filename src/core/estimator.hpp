// An estimation method captured as a value: given targets, a neighbourhood
// built over the data locations, the data and a thread count, it returns one
// estimate per target (NaN where it has none). Inverse-distance weighting,
// kriging and conditional simulation all meet through this type.
#pragma once

#include <functional>
#include <vector>

#include "core/checks.hpp"
#include "core/nei_getter.hpp"
#include "core/neighborhood.hpp"
#include "core/types.hpp"

namespace kestrune {

using Estimator = std::function<std::vector<double>(const Points& target_locs, const Neighborhood& neighborhood,
                                                    const Points& data_locs, const std::vector<double>& data,
                                                    int n_threads)>;

// The lists every estimator reads by data index: values, search results and
// (when given) drillhole identifiers must all correspond to data_locs, and
// the values and both point lists must be finite (a search around or over a
// point with a NaN coordinate finds nothing or a wrong set). Called before
// any parallel work; throws std::invalid_argument naming both lengths or the
// first non-finite datum or point.
inline void check_estimation_inputs(const Points& target_locs, const Points& data_locs,
                                    const std::vector<double>& data, const Neighborhood& neighborhood,
                                    const SearchSettings& search) {
  require_same_length(data, data_locs, "data", "data_locs");
  require_finite_points(target_locs, "target_locs");
  require_finite_points(data_locs, "data_locs");
  require_finite(data, "data");
  require_same_length(neighborhood, data_locs, "neighborhood", "data_locs");
  search.check(data_locs);
}

}  // namespace kestrune
