// The searches of every neighbourhood form share one k-nearest and one radius
// routine over the tree type. A query allocates only the vector it returns:
// distances live on the stack (or in a per-thread scratch when k is large).
#include "core/neighborhood.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

namespace kestrune {

namespace nf = detail;

namespace {

void scale_in_place(Points& pts, const Ellipsoid& ellipsoid) {
  const Matrix3d& a = ellipsoid.matrix();
  for (Vector3d& p : pts) p = a * p;
}

template <class Tree>
std::vector<std::size_t> nearest(const Tree* tree, std::size_t n_points, const Vector3d& query, int max_size) {
  const long long k = std::min(static_cast<long long>(max_size), static_cast<long long>(n_points));
  if (k < 0) throw std::length_error("vector too long");
  if (k == 0 || tree == nullptr) return {};

  constexpr long long kOnStack = 64;
  double on_stack[kOnStack];
  thread_local std::vector<double> scratch;
  double* distances = on_stack;
  if (k > kOnStack) {
    scratch.resize(static_cast<std::size_t>(k));
    distances = scratch.data();
  }

  std::vector<std::size_t> indices(static_cast<std::size_t>(k));
  nf::KnnResults results(static_cast<std::size_t>(k));
  results.init(indices.data(), distances);
  tree->findNeighbors(results, query.data(), nf::search_parameters(0.0f));
  indices.resize(results.size());
  return indices;
}

// Fills `matches` with every point strictly inside the squared radius that
// the search meets, in the order it meets them.
template <class Tree>
void within(const Tree& tree, const Vector3d& query, double r2, float eps, nf::RadiusMatches& matches) {
  nf::RadiusResults results(r2, matches);
  tree.findNeighbors(results, query.data(), nf::search_parameters(eps));
}

std::vector<std::size_t> indices_of(const nf::RadiusMatches& matches) {
  std::vector<std::size_t> indices(matches.size());
  for (std::size_t i = 0; i < matches.size(); ++i) indices[i] = matches[i].first;
  return indices;
}

}  // namespace

Neighborhood::Neighborhood(Points locations) {
  cloud_.pts = std::move(locations);
  build();
}

Neighborhood::Neighborhood(Points locations, const Ellipsoid& ellipsoid) {
  scale_in_place(locations, ellipsoid);
  cloud_.pts = std::move(locations);
  build();
  anisotropic_ = true;
  ellipsoid_ = ellipsoid;
}

void Neighborhood::build() {
  index_ = std::make_shared<nf::StaticTree>(3, cloud_, nf::tree_parameters());
  // The same tree reads the same coordinates, only from other places: its
  // searches meet the same points in the same order.
  auto& table = nf::leaf_order(*index_);
  input_index_.assign(table.begin(), table.end());
  Points in_leaf_order(cloud_.pts.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    in_leaf_order[i] = cloud_.pts[table[i]];
    table[i] = static_cast<nf::Index>(i);
  }
  cloud_.pts = std::move(in_leaf_order);
}

void Neighborhood::to_input_indices(std::vector<std::size_t>& found) const {
  for (std::size_t& i : found) i = input_index_[i];
}

std::vector<std::size_t> Neighborhood::find_neighbors(const Vector3d& center, int max_size) const {
  std::vector<std::size_t> found = nearest(index_.get(), size(), to_search_space(center), max_size);
  to_input_indices(found);
  return found;
}

std::vector<std::size_t> Neighborhood::find_neighbors(const Vector3d& center, double max_radius) const {
  if (size() == 0) return {};
  // Reused per thread: the matches only pass through on their way to the
  // returned indices.
  thread_local nf::RadiusMatches matches;
  within(*index_, to_search_space(center), max_radius * max_radius, 0.0f, matches);
  std::sort(matches.begin(), matches.end(),
            [](const nf::RadiusMatch& a, const nf::RadiusMatch& b) { return a.second < b.second; });
  std::vector<std::size_t> found = indices_of(matches);
  to_input_indices(found);
  return found;
}

std::size_t Neighborhood::nearest_neighbor(const Vector3d& center) const {
  if (size() == 0) throw std::out_of_range("nearest_neighbor: the neighbourhood holds no points");
  return find_neighbors(center, 1)[0];
}

bool Neighborhood::measures_every_distance(const Points& centers) const {
  // Coordinates within 1e150 keep a squared distance below 3 * (2e150)^2.
  const auto measurable = [](const Vector3d& p) { return (p.array().abs() <= 1e150).all(); };  // NaN: false
  return std::all_of(cloud_.pts.begin(), cloud_.pts.end(), measurable) &&
         std::all_of(centers.begin(), centers.end(),
                     [&](const Vector3d& c) { return measurable(to_search_space(c)); });
}

namespace {

// The 21 low bits of x spread to every third bit of the result.
std::uint64_t spread_bits(std::uint64_t x) {
  x &= 0x1fffffu;
  x = (x | x << 32) & 0x1f00000000ffffu;
  x = (x | x << 16) & 0x1f0000ff0000ffu;
  x = (x | x << 8) & 0x100f00f00f00f00fu;
  x = (x | x << 4) & 0x10c30c30c30c30c3u;
  x = (x | x << 2) & 0x1249249249249249u;
  return x;
}

}  // namespace

std::vector<std::size_t> spatial_order(const Points& points) {
  Vector3d lo = Vector3d::Constant(std::numeric_limits<double>::infinity()), hi = -lo;
  for (const Vector3d& p : points)
    for (int d = 0; d < 3; ++d)
      if (std::isfinite(p[d])) {
        lo[d] = std::min(lo[d], p[d]);
        hi[d] = std::max(hi[d], p[d]);
      }
  // Cubic cells, so that a thin axis (a few levels of a flat grid) takes
  // few bits of the key instead of as many as the long ones.
  constexpr double kCells = (1 << 21) - 1;
  const double span = (hi - lo).cwiseMax(0.0).maxCoeff();
  const double scale = span > 0 && std::isfinite(span) ? kCells / span : 0.0;
  std::vector<std::pair<std::uint64_t, std::size_t>> keyed(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    std::uint64_t key = 0;
    for (int d = 0; d < 3; ++d) {
      const double q = (points[i][d] - lo[d]) * scale;
      const std::uint64_t cell = q >= 0 ? static_cast<std::uint64_t>(std::min(q, kCells)) : 0;  // NaN: 0
      key |= spread_bits(cell) << d;
    }
    keyed[i] = {key, i};
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::size_t> order(points.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = keyed[i].second;
  return order;
}

DynamicNeighborhood::DynamicNeighborhood(Points locations, const Ellipsoid& ellipsoid_) {
  scale_in_place(locations, ellipsoid_);
  cloud.pts = std::move(locations);
  index = std::make_shared<nf::DynamicTree>(3, cloud, nf::tree_parameters(), nf::kDynamicMaxPoints);
  ellipsoid = ellipsoid_;
}

std::vector<std::size_t> DynamicNeighborhood::find_neighbors(const Vector3d& center, int max_size) const {
  return nearest(index.get(), cloud.pts.size(), ellipsoid.forward(center), max_size);
}

std::vector<std::size_t> DynamicNeighborhood::find_neighbors(const Vector3d& center, double max_radius) const {
  const double r2 = max_radius * max_radius;
  thread_local nf::RadiusMatches matches;  // as in Neighborhood: reused, cleared by the result set
  // nanoflann's approximation factor set to the squared radius: the search
  // skips a farther child whose bound times (1 + r2) exceeds r2.
  within(*index, ellipsoid.forward(center), r2, static_cast<float>(r2), matches);
  return indices_of(matches);
}

// A block: its points in search space and in its tree's leaf order, the id
// of each, and the tree, which reads the points where they are.
struct GrowingNeighborhood::Block {
  nf::Cloud cloud;
  std::vector<std::size_t> ids;
  std::unique_ptr<nf::StaticTree> tree;
};

GrowingNeighborhood::GrowingNeighborhood(const Ellipsoid& ellipsoid, std::size_t capacity) : ellipsoid_(ellipsoid) {
  std::size_t blocks = 1;
  while ((std::size_t{1} << (blocks - 1)) < capacity && blocks < 64) ++blocks;
  blocks_.reserve(blocks);
}

GrowingNeighborhood::~GrowingNeighborhood() = default;

void GrowingNeighborhood::insert(const Vector3d& location, std::size_t id) {
  // The lowest empty block takes the points of every block below it, in
  // order, each in its leaf order, and then the new point.
  std::size_t level = 0;
  while ((size_ >> level) & 1u) ++level;
  auto block = std::make_unique<Block>();
  const std::size_t count = std::size_t{1} << level;
  block->cloud.pts.reserve(count);
  block->ids.reserve(count);
  for (std::size_t k = 0; k < level; ++k) {
    Block& below = *blocks_[k];
    block->cloud.pts.insert(block->cloud.pts.end(), below.cloud.pts.begin(), below.cloud.pts.end());
    block->ids.insert(block->ids.end(), below.ids.begin(), below.ids.end());
    blocks_[k].reset();
  }
  block->cloud.pts.push_back(ellipsoid_.forward(location));
  block->ids.push_back(id);
  block->tree = std::make_unique<nf::StaticTree>(3, block->cloud, nf::tree_parameters());
  // The same tree reading the same coordinates from their leaf order.
  auto& table = nf::leaf_order(*block->tree);
  Points in_leaf_order(count);
  std::vector<std::size_t> ids(count);
  for (std::size_t i = 0; i < count; ++i) {
    in_leaf_order[i] = block->cloud.pts[table[i]];
    ids[i] = block->ids[table[i]];
    table[i] = static_cast<nf::Index>(i);
  }
  block->cloud.pts = std::move(in_leaf_order);
  block->ids = std::move(ids);
  if (blocks_.size() <= level) blocks_.resize(level + 1);
  blocks_[level] = std::move(block);
  ++size_;
}

namespace {
// A result set that hands on a block's points under their ids.
template <class Results>
struct UnderIds {
  using DistanceType = typename Results::DistanceType;
  using IndexType = typename Results::IndexType;
  Results& results;
  const std::vector<std::size_t>& ids;
  bool addPoint(DistanceType distance, IndexType i) {
    return results.addPoint(distance, static_cast<IndexType>(ids[i]));
  }
  DistanceType worstDist() const { return results.worstDist(); }
  bool full() const { return results.full(); }
};

// Searches the blocks largest first, as the dynamic index's sub-trees were:
// the largest holds at least half the points, so its answer bounds the
// rest, which then prune almost at once.
struct LargestFirst {
  const std::vector<std::unique_ptr<GrowingNeighborhood::Block>>& blocks;
  template <class Results, class Parameters>
  bool findNeighbors(Results& results, const double* query, const Parameters& parameters) const {
    for (auto block = blocks.rbegin(); block != blocks.rend(); ++block)
      if (*block) {
        UnderIds<Results> under_ids{results, (*block)->ids};
        (*block)->tree->findNeighbors(under_ids, query, parameters);
      }
    return results.full();
  }
};
}  // namespace

std::vector<std::size_t> GrowingNeighborhood::find_neighbors(const Vector3d& center, int max_size) const {
  const LargestFirst tree{blocks_};
  return nearest(&tree, size(), ellipsoid_.forward(center), max_size);
}

std::vector<std::size_t> GrowingNeighborhood::find_neighbors(const Vector3d& center, double max_radius) const {
  if (size() == 0) return {};
  thread_local nf::RadiusMatches matches;
  within(LargestFirst{blocks_}, ellipsoid_.forward(center), max_radius * max_radius, 0.0f, matches);
  // The blocks report in no useful order; sorting makes the order a property
  // of the points, the same whatever the blocks' shapes.
  std::vector<std::pair<double, std::size_t>> by_distance(matches.size());
  for (std::size_t i = 0; i < matches.size(); ++i) by_distance[i] = {matches[i].second, matches[i].first};
  std::sort(by_distance.begin(), by_distance.end());
  std::vector<std::size_t> found(by_distance.size());
  for (std::size_t i = 0; i < found.size(); ++i) found[i] = by_distance[i].second;
  return found;
}

}  // namespace kestrune
