// Clustering by angular distance. find_clusters counts collinear support in a
// parallel loop whose iterations write only their own point's slots, then
// seeds and grows clusters serially, so labels do not depend on the thread count.
#include "core/clustering.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <stdexcept>

#include "core/checks.hpp"
#include "core/globals.hpp"
#include "core/neighborhood.hpp"
#include "core/parallel.hpp"
#include "core/threads.hpp"

namespace kestrune {

namespace {

// The running minimum keeps its value unless the new one is smaller.
inline double keep_smaller(double current, double a) { return current < a ? current : a; }

// The neighbours of each of a list of centres, searched on first request and
// kept: the same centre is asked about for every point near it. Nothing is
// allocated until the first request, as most pairs of clusters never meet.
class CachedSearch {
 public:
  CachedSearch(const Neighborhood& neighborhood, const Points& centres, double r_tol)
      : neighborhood_(neighborhood), centres_(centres), r_tol_(r_tol) {}

  const std::vector<std::size_t>& operator()(std::size_t s) {
    if (searched_.empty()) {
      lists_.resize(centres_.size());
      searched_.assign(centres_.size(), 0);
    }
    if (!searched_[s]) {
      lists_[s] = neighborhood_.find_neighbors(centres_[s], r_tol_);
      searched_[s] = 1;
    }
    return lists_[s];
  }

 private:
  const Neighborhood& neighborhood_;
  const Points& centres_;
  double r_tol_;
  std::vector<std::vector<std::size_t>> lists_;
  std::vector<char> searched_;
};

}  // namespace

double compute_angular_distance(const Vector3d& a, const Vector3d& b, const Vector3d& c) {
  const Vector3d u = a - c;
  const Vector3d v = b - c;
  const double nu = std::sqrt(u[2] * u[2] + (u[0] * u[0] + u[1] * u[1]));
  const double nv = std::sqrt(v[2] * v[2] + (v[0] * v[0] + v[1] * v[1]));
  if (nu < 1e-15 || nv < 1e-15) return PI / 2.0;
  const double dot = u[2] * v[2] + (u[0] * v[0] + u[1] * v[1]);
  // Rounding can lift the ratio of nearly collinear directions just above 1,
  // where acos gives NaN and the triple would count as not collinear at all.
  const double ratio = std::clamp(std::abs(dot) / (nu * nv), -1.0, 1.0);
  return std::acos(ratio);
}

std::vector<int> find_clusters(const Points& locs, const Ellipsoid& anisotropy, double r_tol, double angular_tol,
                               double support_threshold, int min_support_size, int n_threads) {
  // A NaN point has no distance to anything: its neighbours, and every
  // label that grows from them, would be wrong without a word.
  require_finite_points(locs, "locs");
  const double tol = std::abs(PI * angular_tol / 180.0);
  const int t = check_n_threads(n_threads);
  const Neighborhood neighborhood(locs, anisotropy);
  const std::int64_t n = static_cast<std::int64_t>(locs.size());

  std::vector<std::vector<std::size_t>> nb(n);
  parallel_for(n, t, [&](std::int64_t i) { nb[i] = neighborhood.find_neighbors(locs[i], r_tol); });

  // A search returns each point once, so the support of the pair (i, m) is
  // counted whole while m is visited; an edge is kept only where growth may
  // cross it, which needs that support above the threshold.
  std::vector<int> close(n, 0), total(n, 0);
  std::vector<std::vector<int>> edges(n);
  parallel_for(n, t, [&](std::int64_t i) {
    for (const std::size_t m : nb[i]) {
      int pair_close = 0, pair_total = 0;
      // The smallest angle seen from m's side and from i's side; 1e30 marks a
      // side without any candidate third point.
      auto smallest_angle = [&](const std::vector<std::size_t>& candidates) {
        double smallest = 1e30;
        for (const std::size_t u : candidates) {
          const double a = compute_angular_distance(locs[i], locs[m], locs[u]);
          smallest = keep_smaller(smallest, a);
          if (a < tol) ++pair_close;
          ++pair_total;
        }
        return smallest;
      };
      const double first = smallest_angle(nb[m]);
      const double second = smallest_angle(nb[i]);
      close[i] += pair_close;
      total[i] += pair_total;
      const double combined = second > 1e20 ? first : first > 1e20 ? second : std::max(first, second);
      const double support = static_cast<double>(pair_close) / pair_total;
      if (combined < tol && pair_close >= min_support_size && support > support_threshold)
        edges[i].push_back(static_cast<int>(m));
    }
  });

  std::vector<int> labels(n, -1);
  int next_id = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    if (labels[i] != -1) continue;
    // 0/0 is NaN, which passes the test: a point without neighbours seeds a cluster.
    const double ratio = static_cast<double>(close[i]) / static_cast<double>(total[i]);
    if (support_threshold > ratio) continue;
    labels[i] = next_id;
    std::deque<int> queue{static_cast<int>(i)};
    while (!queue.empty()) {
      const int d = queue.front();
      queue.pop_front();
      for (const int j : edges[d]) {
        if (labels[j] == -1) {
          labels[j] = next_id;
          queue.push_back(j);
        }
      }
    }
    ++next_id;
  }
  return labels;
}

AngularDistanceTable compute_angular_distance_between_clusters(const Ellipsoid& anisotropy, const Points& locs,
                                                               const std::vector<int>& clusters, double r_tol) {
  require_same_length(locs, clusters, "locs", "clusters");
  std::map<int, Points> members;
  for (std::size_t i = 0; i < clusters.size(); ++i)
    if (clusters[i] >= 0) members[clusters[i]].push_back(locs[i]);
  std::map<int, std::shared_ptr<Neighborhood>> searches;
  for (const auto& [id, points] : members) searches[id] = std::make_shared<Neighborhood>(points, anisotropy);

  AngularDistanceTable table;
  for (const auto& [c1, P1] : members) {
    const Neighborhood& N1 = *searches.at(c1);
    CachedSearch near_in_c1(N1, P1, r_tol);
    for (const auto& [c2, P2] : members) {
      CachedSearch near_in_c2(*searches.at(c2), P1, r_tol);
      double smallest = 1e30;
      for (const Vector3d& l : P2) {
        const std::vector<std::size_t> S = N1.find_neighbors(l, r_tol);
        for (const std::size_t s : S)
          for (const std::size_t k : near_in_c2(s))
            smallest = keep_smaller(smallest, compute_angular_distance(P1[s], l, P2[k]));
        for (const std::size_t s : S)
          for (const std::size_t k : near_in_c1(s))
            smallest = keep_smaller(smallest, compute_angular_distance(P1[s], l, P1[k]));
      }
      if (PI / 2.0 > smallest) table[c1][c2] = smallest * 180.0 / PI;
    }
  }

  std::vector<int> keys;
  for (const auto& row : table) keys.push_back(row.first);
  for (const int g : keys)
    for (const int k : keys) {
      if (table[g].count(k) == 0) continue;
      double& back = table[k][g];  // created as 0 when missing
      const double v = std::max(table[g][k], back);
      table[g][k] = v;
      back = v;
    }
  return table;
}

std::vector<int> merge_clusters(const AngularDistanceTable& D, const Points& locs, const std::vector<int>& clusters,
                                const std::vector<int>& ignored_ids, double angular_tol, double r_tol,
                                const Ellipsoid& ani) {
  require_same_length(locs, clusters, "locs", "clusters");
  std::map<int, int> root_of;
  for (const int id : clusters) root_of[id] = id;
  const std::set<int> ignored(ignored_ids.begin(), ignored_ids.end());
  const Neighborhood neighborhood(locs, ani);

  // visited is reset through the list of points a traversal touched, so that
  // starting many traversals costs nothing beyond the traversals themselves.
  std::vector<char> visited(locs.size(), 0);
  std::vector<std::size_t> touched;
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    const int o = clusters[i];
    if (o == -1 || ignored.count(o) > 0 || root_of[o] != o) continue;
    for (const std::size_t p : touched) visited[p] = 0;
    touched.assign(1, i);
    visited[i] = 1;
    const auto row = D.find(o);
    std::deque<std::size_t> queue{i};
    while (!queue.empty()) {
      const std::size_t a = queue.front();
      queue.pop_front();
      for (const std::size_t j : neighborhood.find_neighbors(locs[a], r_tol)) {
        if (visited[j]) continue;
        const int M = clusters[j];
        if (ignored.count(M) > 0 || M == -1) continue;
        if (row == D.end()) throw std::out_of_range("invalid map<K, T> key");
        const auto entry = row->second.find(M);
        if (entry != row->second.end() && angular_tol > entry->second) {
          visited[j] = 1;
          touched.push_back(j);
          root_of[M] = o;
          queue.push_back(j);
        }
      }
    }
  }

  std::vector<int> labels;
  labels.reserve(clusters.size());
  for (const int id : clusters) labels.push_back(root_of[id]);
  return labels;
}

}  // namespace kestrune
