// The search settings of the estimators and ensembles, which travel as five
// keywords in Python and as one SearchSettings in C++: filled here by member
// name, so that no binding depends on the order of the struct's members.
#pragma once

#include <vector>

#include "core/nei_getter.hpp"

namespace kestrune {

inline SearchSettings search_settings(int max_neighbors, double max_radius, int max_neighbors_octant,
                                      const std::vector<int>& dhids, int max_neis_by_dhid) {
  SearchSettings search;
  search.max_neighbors = max_neighbors;
  search.max_radius = max_radius;
  search.max_neighbors_octant = max_neighbors_octant;
  search.dhids = dhids;
  search.max_neis_by_dhid = max_neis_by_dhid;
  return search;
}

}  // namespace kestrune
