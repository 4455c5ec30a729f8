// Filters keep the search order and drop in place; counts live in the call and
// scratch in the calling thread, so one getter serves every thread of an
// estimator at once.
#include "core/nei_getter.hpp"

#include <algorithm>
#include <array>
#include <utility>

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

// The same per drillhole, whose identifiers are arbitrary ints: the data are
// grouped by sorting (identifier, position) pairs, which keeps each hole's data
// in search order. The scratch lives per thread, so that a target allocates
// nothing once it has grown (a map of counts would allocate per hole met).
void keep_first_per_hole(std::vector<std::size_t>& neis, int limit, const std::vector<int>& dhids) {
  thread_local std::vector<std::pair<int, std::size_t>> by_hole;
  thread_local std::vector<char> keep;
  by_hole.clear();
  for (std::size_t p = 0; p < neis.size(); ++p) by_hole.emplace_back(dhids[neis[p]], p);
  std::sort(by_hole.begin(), by_hole.end());
  keep.assign(neis.size(), 0);
  int rank = 0;
  for (std::size_t q = 0; q < by_hole.size(); ++q) {
    rank = q > 0 && by_hole[q].first == by_hole[q - 1].first ? rank + 1 : 0;
    if (rank < limit) keep[by_hole[q].second] = 1;
  }
  std::size_t kept = 0;
  for (std::size_t p = 0; p < neis.size(); ++p)
    if (keep[p]) neis[kept++] = neis[p];
  neis.resize(kept);
}

}  // namespace

void SearchSettings::check(const Points& data_locs, const char* radius_name) const {
  if (!dhids.empty()) require_same_length(dhids, data_locs, "dhids", "data_locs");
  if (max_neighbors < 1) require_not_nan(max_radius, radius_name);
}

NeiGetter create_nei_getter(const Points& data_locs, const Neighborhood& neighborhood,
                            const SearchSettings& search) {
  search.check(data_locs);
  const std::vector<int>& dhids = search.dhids;
  const int max_neighbors = search.max_neighbors, max_neighbors_octant = search.max_neighbors_octant;
  const int max_neis_by_dhid = search.max_neis_by_dhid;
  const double max_radius = search.max_radius;
  return [&data_locs, &neighborhood, &dhids, max_neighbors, max_radius, max_neighbors_octant,
          max_neis_by_dhid](const Vector3d& target) {
    std::vector<std::size_t> neis = max_neighbors >= 1 ? neighborhood.find_neighbors(target, max_neighbors)
                                                       : neighborhood.find_neighbors(target, max_radius);
    if (max_neighbors_octant > 0) {
      std::array<int, 8> counts{};
      keep_first_per_key(neis, max_neighbors_octant, counts,
                         [&](std::size_t i) { return octant(data_locs[i] - target); });
    }
    if (max_neis_by_dhid > 0 && !dhids.empty()) keep_first_per_hole(neis, max_neis_by_dhid, dhids);
    return neis;
  };
}

bool returns_all_data(const Points& target_locs, const Points& data_locs, const Neighborhood& neighborhood,
                      const SearchSettings& search) {
  return search.max_neighbors >= 1 && static_cast<std::size_t>(search.max_neighbors) >= data_locs.size() &&
         search.max_neighbors_octant <= 0 && !(search.max_neis_by_dhid > 0 && !search.dhids.empty()) &&
         neighborhood.measures_every_distance(target_locs);
}

}  // namespace kestrune
