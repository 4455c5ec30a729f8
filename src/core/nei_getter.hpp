// The data selection shared by every estimator: the k nearest data or all data
// within a radius, then at most so many per octant around the target, then at
// most so many per drillhole. Not bound to Python.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "core/ellipsoid.hpp"
#include "core/neighborhood.hpp"

namespace kestrune {

// Target location -> indices into the data locations, nearest first.
using NeiGetter = std::function<std::vector<std::size_t>(const Vector3d&)>;

// max_neighbors >= 1 selects the k-nearest search, otherwise the radius
// search of max_radius (so the -1 defaults mean radius 1, not "unlimited").
// A limit of 0 or less is no limit; an empty dhids is no drillhole limit.
// The getter refers to data_locs, neighborhood and dhids: it must not outlive
// them. Throws std::invalid_argument when dhids is neither empty nor one
// identifier per datum.
NeiGetter create_nei_getter(const Points& data_locs, const Neighborhood& neighborhood, int max_neighbors,
                            double max_radius, int max_neighbors_octant, const std::vector<int>& dhids,
                            int max_neis_by_dhid);

}  // namespace kestrune
