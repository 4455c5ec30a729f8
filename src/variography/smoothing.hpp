// Two tools around experimental variograms: smoothing a noisy one along its
// own directions, and the variogram of a covariance model as a function of
// the lag, for comparing models with experimental points. All random draws
// of the smoothing happen on the calling thread before its parallel loop, so
// its result does not depend on the thread count.
#pragma once

#include <vector>

#include "core/covariance.hpp"
#include "core/spatial_function.hpp"
#include "variography/experimental_variogram.hpp"

namespace kestrune {

// New lag points per direction (n_lags, or the direction's own number of
// points when n_lags <= 0) of length |z| times the direction's longest lag
// plus 0.02 max_r, each the mean of the input points near it (the max_n_neis
// nearest when positive, else those within max_r; all within max_r and
// within `bandwidth` of the line along the direction), weighted by inverse
// distance to `power_a` times their share of the pairs; input points at the
// same lag take the share max_weight. sampling_size draws are skipped first.
// Throws std::length_error for a negative sampling_size, std::invalid_argument
// when the input has points whose pair counts do not sum to a positive
// number, std::runtime_error "No lags..." when no new lag is made and
// "No lags found" when none gathers a pair.
experimental_variogram smooth_variogram(const experimental_variogram& vario, int n_lags, int max_n_neis,
                                        double max_r, double bandwidth, double power_a, double max_weight,
                                        int sampling_size, int n_threads, int seed);

// h -> (1 - C(h) / C(0)) data_var for the model `cov`. Throws
// std::invalid_argument when C(0) is not positive.
SpatialFunction create_variogram_computer(const std::vector<Covariance>& cov, double data_var);

}  // namespace kestrune
