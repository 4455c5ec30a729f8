// Filters keep the search order and drop in place; the per-call counts live
// in the call, so one getter serves every thread of an estimator at once.
#include "core/nei_getter.hpp"

#include <array>
#include <map>

#include "core/checks.hpp"

namespace kestrune {

namespace {

// Octant of a datum relative to the target, from unscaled differences: a
// difference of exactly zero counts as non-positive.
int octant(const Vector3d& d) { return (d.x() > 0 ? 1 : 0) + (d.y() > 0 ? 2 : 0) + (d.z() > 0 ? 4 : 0); }

// Keeps, in order, each index whose key has been kept fewer than `limit`
// times so far; `counts` starts empty.
template <class Counts, class Key>
void keep_first_per_key(std::vector<std::size_t>& neis, int limit, Counts& counts, Key key) {
  std::size_t kept = 0;
  for (std::size_t i : neis) {
    int& count = counts[key(i)];
    if (count >= limit) continue;
    ++count;
    neis[kept++] = i;
  }
  neis.resize(kept);
}

}  // namespace

NeiGetter create_nei_getter(const Points& data_locs, const Neighborhood& neighborhood, int max_neighbors,
                            double max_radius, int max_neighbors_octant, const std::vector<int>& dhids,
                            int max_neis_by_dhid) {
  // Identifiers are indexed by data index inside the getter.
  if (!dhids.empty()) require_same_length(dhids, data_locs, "dhids", "data_locs");

  return [&data_locs, &neighborhood, &dhids, max_neighbors, max_radius, max_neighbors_octant,
          max_neis_by_dhid](const Vector3d& target) {
    std::vector<std::size_t> neis = max_neighbors >= 1 ? neighborhood.find_neighbors(target, max_neighbors)
                                                       : neighborhood.find_neighbors(target, max_radius);
    if (max_neighbors_octant > 0) {
      std::array<int, 8> counts{};
      keep_first_per_key(neis, max_neighbors_octant, counts,
                         [&](std::size_t i) { return octant(data_locs[i] - target); });
    }
    if (max_neis_by_dhid > 0 && !dhids.empty()) {
      std::map<int, int> counts;
      keep_first_per_key(neis, max_neis_by_dhid, counts, [&](std::size_t i) { return dhids[i]; });
    }
    return neis;
  };
}

}  // namespace kestrune
