// Synthetic drillhole layouts: straight holes with random collars, directions,
// lengths and sample counts, mapped through a deformation ellipsoid. Each hole
// takes exactly seven uniform draws, so a hole's geometry never depends on
// the sample counts of the holes before it.
#pragma once

#include <utility>
#include <vector>

#include "core/ellipsoid.hpp"

namespace kestrune {

// Where the holes lie: collars uniform over [0, l1] x [0, l2], at z =
// min_dist_to_bottom + u max_dist_to_bottom (u uniform on [0, 1)); azimuth,
// dip and length uniform between their bounds; min_n_samples_by_dh +
// u (max_n_samples_by_dh - min_n_samples_by_dh) samples (truncated), evenly
// spaced from the collar.
struct DrillholeLayout {
  double l1;
  double l2;
  int n_drillholes;
  double min_azimuth;
  double max_azimuth;
  double min_dip;
  double max_dip;
  double min_length;
  double max_length;
  double min_dist_to_bottom;
  double max_dist_to_bottom;
  int min_n_samples_by_dh;
  int max_n_samples_by_dh;
};

// Sample points and, per sample, the index of its drillhole (non-decreasing).
std::pair<Points, std::vector<int>> create_random_drillholes(const DrillholeLayout& layout,
                                                             const Ellipsoid& deformation, int seed);

}  // namespace kestrune
