// Neighbourhood search over k-d trees: k nearest (nearest first) and within a
// radius (strictly inside, nearest first), in world coordinates or in the
// scaled space of an Ellipsoid. The tree points at the object's own copy of
// the points, so neither type may be copied or moved: share through
// std::shared_ptr. Searches are const and safe from any number of threads.
// A Neighborhood stores its points in the order of the tree's leaves, so that
// the points of a leaf share cache lines: the tree is built over the points
// in input order, which alone fixes its shape and so the order in which a
// search meets tied points, and the points are then moved to leaf order with
// the tree's table renumbered to match.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "core/ellipsoid.hpp"
#include "core/nanoflann_adapter.hpp"

namespace kestrune {

class Neighborhood {
 public:
  // The points are taken by value: a caller handing over a temporary list
  // (the Python binding does) saves a copy of it.
  explicit Neighborhood(Points locations);
  Neighborhood(Points locations, const Ellipsoid& ellipsoid);

  Neighborhood(const Neighborhood&) = delete;
  Neighborhood& operator=(const Neighborhood&) = delete;

  // The min(max_size, size()) nearest points, nearest first. A negative
  // max_size throws std::length_error.
  std::vector<std::size_t> find_neighbors(const Vector3d& center, int max_size) const;
  // Every point whose squared distance is strictly below max_radius^2,
  // nearest first.
  std::vector<std::size_t> find_neighbors(const Vector3d& center, double max_radius) const;
  // Throws std::out_of_range on an empty neighbourhood.
  std::size_t nearest_neighbor(const Vector3d& center) const;

  // Whether the squared distance from each centre to every stored point is
  // finite (coordinates far beyond any survey, ~1e150 in the search space,
  // would overflow it): only then does a k-nearest search with k >= size()
  // return every point.
  bool measures_every_distance(const Points& centers) const;

  std::size_t size() const { return cloud_.pts.size(); }
  bool anisotropic() const { return anisotropic_; }
  const Ellipsoid& ellipsoid() const { return ellipsoid_; }

 private:
  Vector3d to_search_space(const Vector3d& p) const { return anisotropic_ ? ellipsoid_.forward(p) : p; }
  // Builds the tree over cloud_ (in input order), then moves cloud_ to leaf order.
  void build();
  // Search results name points by their place in cloud_: turn them into input indices.
  void to_input_indices(std::vector<std::size_t>& found) const;

  detail::Cloud cloud_;
  std::vector<detail::Index> input_index_;  // of each point of cloud_
  std::shared_ptr<detail::StaticTree> index_;
  bool anisotropic_ = false;
  Ellipsoid ellipsoid_;
};

// An order in which to visit `points` so that consecutive ones lie close
// together (a Morton curve over their bounding box; ties in input order):
// searches made in this order find the tree nodes and points of the last one
// still in cache, where points given in random order would miss it once the
// tree outgrows the cache. Non-finite coordinates are ordered, not refused.
std::vector<std::size_t> spatial_order(const Points& points);

// A growable anisotropic neighbourhood. Its fields are public because its
// users insert points through the index (index->addPoints(first, last), both
// bounds below cloud.pts.size()); no search may run during an insertion.
struct DynamicNeighborhood {
  DynamicNeighborhood(Points locations, const Ellipsoid& ellipsoid);

  DynamicNeighborhood(const DynamicNeighborhood&) = delete;
  DynamicNeighborhood& operator=(const DynamicNeighborhood&) = delete;

  // As Neighborhood::find_neighbors, over every sub-tree.
  std::vector<std::size_t> find_neighbors(const Vector3d& center, int max_size) const;
  // Unsorted and approximate: nanoflann's eps is set to max_radius^2, so
  // points inside the radius may be missed.
  std::vector<std::size_t> find_neighbors(const Vector3d& center, double max_radius) const;

  detail::Cloud cloud;
  std::shared_ptr<detail::DynamicTree> index;
  bool anisotropic = true;
  Ellipsoid ellipsoid;
};

// A neighbourhood that starts empty and grows one point at a time: insert()
// makes a point searchable at once, under the id its caller gives it, without
// rebuilding the whole tree. Its points lie in blocks of 2^k as the binary
// digits of their count, each a tree of its own: an insertion merges the
// blocks below the lowest empty one into it, as nanoflann's dynamic index
// merges its sub-trees, and builds that block's tree over the same points in
// the same order, so that every search meets the same points in the same
// order as the dynamic index would (ties included). A block keeps its
// points in its tree's leaf order, beside their ids: a search reads each
// leaf's points from one stretch of memory, where the dynamic index reads
// them, and a table of removed points, from wherever they were inserted.
// Unlike DynamicNeighborhood, searches see only inserted points and are
// exact; both return ids nearest first (ties by id in the radius search).
//
// Built over the candidates, every point that may be inserted (the Markov
// chain knows its targets from the start), it also keeps them in a grid of
// cells, and past a number of them a k-nearest search reads the cells
// around the centre instead of descending every block's tree: once a few
// hundred thousand points no longer fit in cache, each of those descents
// misses it at almost every level, where the cells are a few stretches of
// memory. The search keeps every point as near as the k-th and orders ties
// as the trees would meet them: larger block first, then by the decision
// the centre takes at the split where the two points' paths from their
// tree's root part (each point keeps its path, each block its splits). So
// it answers exactly as the trees do.
class GrowingNeighborhood {
 public:
  // `capacity`: the points expected; more may still be inserted.
  GrowingNeighborhood(const Ellipsoid& ellipsoid, std::size_t capacity);
  // `candidates`: every point that may be inserted, each under its index.
  // The grid answers a k-nearest search once 2^17 points are in (before,
  // the trees fit in the processor's cache) and k is at most 80 times the
  // points per cell (fewer would have the search read too many cells).
  GrowingNeighborhood(const Ellipsoid& ellipsoid, const Points& candidates);
  // As above, the grid answering from `grid_from` points on, however sparse.
  GrowingNeighborhood(const Ellipsoid& ellipsoid, const Points& candidates, std::size_t grid_from);
  ~GrowingNeighborhood();

  GrowingNeighborhood(const GrowingNeighborhood&) = delete;
  GrowingNeighborhood& operator=(const GrowingNeighborhood&) = delete;

  // Without candidates: the point at `location`, under `id`.
  void insert(const Vector3d& location, std::size_t id);
  // With candidates: candidates[index], under `index`, each at most once.
  void insert(std::size_t index);

  // The min(max_size, size()) nearest inserted points. A negative max_size
  // throws std::length_error.
  std::vector<std::size_t> find_neighbors(const Vector3d& center, int max_size) const;
  // Every inserted point whose squared distance is strictly below max_radius^2.
  std::vector<std::size_t> find_neighbors(const Vector3d& center, double max_radius) const;

  std::size_t size() const { return size_; }

  struct Block;
  struct Grid;

 private:
  // Merges the blocks below the lowest empty one and the new point (already
  // in search space) into that block; returns its level.
  std::size_t merge(const Vector3d& at, std::size_t id);
  std::vector<std::size_t> grid_nearest(const Vector3d& query, std::size_t k) const;

  std::vector<std::unique_ptr<Block>> blocks_;  // block k: 2^k points, or none
  std::size_t size_ = 0;
  Ellipsoid ellipsoid_;
  std::unique_ptr<Grid> grid_;  // with candidates only
  std::size_t grid_from_ = 0;
  bool by_density_ = false;
  bool grid_answers_ = false;  // past grid_from_, with every block's ties coded
};

}  // namespace kestrune
