// Synthetic drillhole layouts: straight holes with random collars, directions,
// lengths and sample counts, mapped through a deformation ellipsoid. Each hole
// takes exactly seven uniform draws, so a hole's geometry never depends on
// the sample counts of the holes before it.
#pragma once

#include <utility>
#include <vector>

#include "core/ellipsoid.hpp"

namespace kestrune {

// Sample points and, per sample, the index of its drillhole (non-decreasing).
std::pair<Points, std::vector<int>> create_random_drillholes(
    double l1, double l2, int n_drillholes, double min_azimuth, double max_azimuth, double min_dip, double max_dip,
    double min_length, double max_length, double min_dist_to_bottom, double max_dist_to_bottom,
    int min_n_samples_by_dh, int max_n_samples_by_dh, const Ellipsoid& deformation, int seed);

}  // namespace kestrune
