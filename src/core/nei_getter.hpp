// The data selection shared by every estimator: the k nearest data or all data
// within a radius, then at most so many per octant around the target, then at
// most so many per drillhole. Not bound to Python.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "core/neighborhood.hpp"
#include "core/types.hpp"

namespace kestrune {

// Target location -> indices into the data locations, nearest first.
using NeiGetter = std::function<std::vector<std::size_t>(const Vector3d&)>;

// How an estimator chooses the data of a target. max_neighbors >= 1 selects
// the k-nearest search, otherwise the radius search of max_radius (so the -1
// defaults mean radius 1, not "unlimited"). A limit of 0 or less is no limit;
// an empty dhids is no drillhole limit. The defaults are those of the Python
// signatures.
struct SearchSettings {
  int max_neighbors = -1;
  double max_radius = -1.0;
  int max_neighbors_octant = -1;
  std::vector<int> dhids;
  int max_neis_by_dhid = -1;

  // Identifiers are read by data index: throws std::invalid_argument when
  // dhids is neither empty nor one identifier per datum, or when the radius
  // search is chosen with a NaN max_radius (which no distance is within; an
  // infinite radius takes every datum). `radius_name` is the radius's name in
  // the caller's signature.
  void check(const Points& data_locs, const char* radius_name = "max_radius") const;
};

// The getter refers to data_locs, neighborhood and search: it must not
// outlive them. Checks the settings first.
NeiGetter create_nei_getter(const Points& data_locs, const Neighborhood& neighborhood,
                            const SearchSettings& search);

// Whether the getter would return every datum, in some order, for each of
// target_locs, known without searching: the k nearest with k at least the
// data count, no octant limit, no drillhole limit, and distances the search
// can measure. A radius search is never taken for all data here, however
// large its radius. The neighbourhood indexes data_locs.
bool returns_all_data(const Points& target_locs, const Points& data_locs, const Neighborhood& neighborhood,
                      const SearchSettings& search);

}  // namespace kestrune
