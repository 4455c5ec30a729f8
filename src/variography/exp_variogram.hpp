// The pairwise experimental variogram of scattered data along a random,
// nearly uniform set of directions. All randomness comes from a fixed master
// seed (the seed argument is accepted and ignored), and each direction owns
// an engine seeded in direction order, so the result does not depend on the
// thread count.
#pragma once

#include <vector>

#include "core/types.hpp"
#include "variography/experimental_variogram.hpp"

namespace kestrune {

// 2 * n_directions directions, n_lags random lag classes per direction.
// Pairs are gathered in thin windows (half-width bandwidth times the data
// extent along the direction) around n_centers centres drawn among the
// highest data (every datum when n_centers >= N - 1 or negative); a pair
// feeds its class and window_size classes on each side. Throws
// std::invalid_argument when data_values does not correspond to data_locs or
// n_lags or n_directions is negative.
experimental_variogram compute_exp_variogram(const Points& data_locs, const std::vector<double>& data_values,
                                             int n_centers, double angle_tol, int n_lags, double lag_tol,
                                             double bandwidth, int window_size, int n_directions, double tol,
                                             int n_threads, int seed);

}  // namespace kestrune
