// The pairwise experimental variogram of scattered data along a random,
// nearly uniform set of directions. All randomness comes from a fixed master
// seed (the call takes none), and each direction owns an engine seeded in
// direction order, so the result does not depend on the thread count.
#pragma once

#include <vector>

#include "core/types.hpp"
#include "variography/experimental_variogram.hpp"

namespace kestrune {

// How the experimental variogram samples pairs: 2 n_directions directions,
// n_lags random lag classes per direction; pairs gathered in thin windows
// (half-width bandwidth times the data extent along the direction) around
// n_centers centres drawn among the highest data (every datum when
// n_centers >= N - 1 or negative), within angle_tol degrees of the
// direction; a pair feeds its class and window_size classes on each side;
// tol keeps the windows' side vectors away from the direction. The member
// initialisers are the defaults of the Python signature.
struct ExpVariogramSettings {
  int n_centers = 60;
  double angle_tol = 5.0;
  int n_lags = 75;
  double lag_tol = 0.001;
  double bandwidth = 0.02;
  int window_size = 2;
  int n_directions = 300;
  double tol = 0.01;

  // Throws std::invalid_argument naming the member when n_lags is below 1,
  // n_directions or window_size or tol is negative, angle_tol or lag_tol is
  // negative or not finite, or bandwidth is not a finite number above 0.
  // n_centers keeps every value (negative: every datum a centre), and
  // n_directions = 0 gives an empty variogram.
  void check() const;
};

// Throws std::invalid_argument when data_values does not correspond to
// data_locs, when a value or a coordinate is not finite, or when the settings
// are bad (ExpVariogramSettings::check).
experimental_variogram compute_exp_variogram(const Points& data_locs, const std::vector<double>& data_values,
                                             const ExpVariogramSettings& settings, int n_threads);

}  // namespace kestrune
