// The searches of every neighbourhood form share one k-nearest and one radius
// routine over the tree type. A query allocates only the vector it returns:
// distances live on the stack (or in a per-thread scratch when k is large).
// The growing neighbourhood's k-nearest search over its grid answers as its
// trees would, ties included.
#include "core/neighborhood.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "core/globals.hpp"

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
// of each, and the tree, which reads the points where they are. Built over
// candidates, a block also holds its tree's splits, found by the path to
// them, and hands each of its points, in the grid, its block, its path from
// the root and its place in the leaf order: what orders its ties.
struct GrowingNeighborhood::Block {
  nf::Cloud cloud;
  std::vector<std::size_t> ids;
  std::unique_ptr<nf::StaticTree> tree;

  // A split of the tree: the node's axis and the two bounds the tree's
  // search compares the centre with.
  struct Split {
    std::uint64_t key = kNone;
    double low = 0.0, high = 0.0;
    int axis = 0;
  };
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};
  static constexpr unsigned kDeepest = 57;  // a path fits beside its length in a key

  std::vector<Split> splits;  // open addressing over keys of (path, its length)
  bool coded = false;
  bool too_deep = false;  // a leaf deeper than kDeepest: the trees answer while the block stands

  static std::uint64_t key(std::uint64_t path, unsigned depth) { return path | std::uint64_t{depth} << 58; }
  std::size_t slot(std::uint64_t k) const {
    return static_cast<std::size_t>((k * 0x9e3779b97f4a7c15u) >> 32) & (splits.size() - 1);
  }
  const Split& split(std::uint64_t k) const {
    std::size_t i = slot(k);
    while (splits[i].key != k) i = (i + 1) & (splits.size() - 1);
    return splits[i];
  }

  // Walks the tree once: every point takes its leaf's path, every split
  // goes into the table under its path.
  void code(Grid& grid, std::size_t level);
};

// Every candidate in search space, sorted by the cell it lies in: cubic
// cells of about one point each over the axes the points spread on, stored
// x fastest, so that a row of cells is one stretch of memory. An entry holds
// what a search reads of a point: where it is, whether it is in, and what
// orders its ties (its block in the top bits, its path from the block's
// root below: bit d set where the path takes the second child at depth d).
struct GrowingNeighborhood::Grid {
  static constexpr std::uint64_t kNotYet = ~std::uint64_t{0};
  static constexpr std::uint64_t kPath = (std::uint64_t{1} << 58) - 1;
  struct Entry {
    Vector3d at;
    std::uint64_t tie = kNotYet;  // level << 58 | path, once inserted
    std::uint32_t place = 0;      // in the block's leaf order
    std::uint32_t id = 0;         // the candidate's index
  };
  std::vector<Entry> entries;
  std::vector<std::uint32_t> entry_of;  // by candidate index
  std::vector<std::uint8_t> inserted;   // by candidate index
  std::vector<std::uint32_t> start;     // of each cell's entries, and their end
  Vector3d lo = Vector3d::Zero();
  double side = 1.0;
  std::array<long, 3> cells{1, 1, 1};
  int spread = 0;       // the axes along which the points spread
  bool usable = false;  // the points spread over the cells well enough to read them

  long cell_index(double coordinate, int axis) const {
    const double q = (coordinate - lo[axis]) / side;
    if (!(q > 0)) return 0;
    return q >= static_cast<double>(cells[axis] - 1) ? cells[axis] - 1 : static_cast<long>(q);
  }
  std::size_t flat(long x, long y, long z) const {
    return static_cast<std::size_t>((z * cells[1] + y) * cells[0] + x);
  }
  explicit Grid(const Points& at);
};

void GrowingNeighborhood::Block::code(Grid& grid, std::size_t level) {
  using Node = std::remove_const_t<std::remove_pointer_t<decltype(nf::root_of(*tree))>>;
  struct Visit {
    const Node* node;
    std::uint64_t path;
    unsigned depth;
  };
  std::vector<std::pair<std::uint64_t, const Node*>> inner;
  std::vector<Visit> stack{{nf::root_of(*tree), 0, 0}};
  while (!stack.empty()) {
    const Visit v = stack.back();
    stack.pop_back();
    if (v.node->child1 == nullptr && v.node->child2 == nullptr) {
      for (std::size_t i = v.node->node_type.lr.left; i < v.node->node_type.lr.right; ++i) {
        Grid::Entry& entry = grid.entries[grid.entry_of[ids[i]]];
        entry.tie = std::uint64_t{level} << 58 | v.path;
        entry.place = static_cast<std::uint32_t>(i);
      }
      continue;
    }
    if (v.depth >= kDeepest) {
      too_deep = true;
      return;
    }
    inner.emplace_back(key(v.path, v.depth), v.node);
    stack.push_back({v.node->child2, v.path | std::uint64_t{1} << v.depth, v.depth + 1});
    stack.push_back({v.node->child1, v.path, v.depth + 1});
  }
  std::size_t slots = 16;
  while (slots < 2 * inner.size()) slots *= 2;
  splits.assign(slots, Split{});
  for (const auto& [k, node] : inner) {
    std::size_t i = slot(k);
    while (splits[i].key != kNone) i = (i + 1) & (splits.size() - 1);
    splits[i] = Split{k, node->node_type.sub.divlow, node->node_type.sub.divhigh,
                      static_cast<int>(node->node_type.sub.divfeat)};
  }
  coded = true;
}

GrowingNeighborhood::Grid::Grid(const Points& at) {
  const std::size_t n = at.size();
  if (n >= std::numeric_limits<std::uint32_t>::max())
    throw std::length_error("GrowingNeighborhood: more than 2^32 - 1 candidates");
  if (n == 0) return;
  Vector3d hi = at[0];
  lo = at[0];
  for (const Vector3d& p : at) {
    lo = lo.cwiseMin(p);
    hi = hi.cwiseMax(p);
  }
  const Vector3d extent = hi - lo;
  double volume = 1.0;
  for (int a = 0; a < 3; ++a)
    if (extent[a] > 0) {
      volume *= extent[a];
      ++spread;
    }
  side = spread == 0 ? 1.0 : std::pow(volume / static_cast<double>(n), 1.0 / spread);
  if (!(side > 0) || !std::isfinite(side)) side = std::max(extent.maxCoeff(), 1.0);
  const double most = 4.0 * static_cast<double>(n) + 64.0;
  for (;;) {
    double total = 1.0;
    for (int a = 0; a < 3; ++a) {
      cells[a] = static_cast<long>(std::min(std::floor(extent[a] / side) + 1.0, most));
      total *= static_cast<double>(cells[a]);
    }
    if (total <= most) break;
    side *= 1.25;
  }
  std::vector<std::size_t> cell_of(n);
  start.assign(static_cast<std::size_t>(cells[0] * cells[1] * cells[2]) + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    cell_of[i] = flat(cell_index(at[i][0], 0), cell_index(at[i][1], 1), cell_index(at[i][2], 2));
    ++start[cell_of[i] + 1];
  }
  std::uint32_t fullest = 0;
  for (std::size_t c = 1; c < start.size(); ++c) {
    fullest = std::max(fullest, start[c]);
    start[c] += start[c - 1];
  }
  // Points heaped in a few cells (on a line, in a cluster) would make
  // every search read the heap: the trees answer those.
  usable = fullest <= 64;
  entries.resize(n);
  entry_of.resize(n);
  std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t e = next[cell_of[i]]++;
    entries[e].at = at[i];
    entries[e].id = static_cast<std::uint32_t>(i);
    entry_of[i] = e;
  }
  inserted.assign(n, 0);
}

GrowingNeighborhood::GrowingNeighborhood(const Ellipsoid& ellipsoid, std::size_t capacity) : ellipsoid_(ellipsoid) {
  std::size_t blocks = 1;
  while ((std::size_t{1} << (blocks - 1)) < capacity && blocks < 64) ++blocks;
  blocks_.reserve(blocks);
}

GrowingNeighborhood::GrowingNeighborhood(const Ellipsoid& ellipsoid, const Points& candidates)
    : GrowingNeighborhood(ellipsoid, candidates, std::size_t{1} << 17) {
  by_density_ = true;
}

GrowingNeighborhood::GrowingNeighborhood(const Ellipsoid& ellipsoid, const Points& candidates, std::size_t grid_from)
    : GrowingNeighborhood(ellipsoid, candidates.size()) {
  Points at(candidates.size());
  for (std::size_t i = 0; i < at.size(); ++i) at[i] = ellipsoid_.forward(candidates[i]);
  grid_ = std::make_unique<Grid>(at);
  grid_from_ = grid_from;
}

GrowingNeighborhood::~GrowingNeighborhood() = default;

std::size_t GrowingNeighborhood::merge(const Vector3d& at, std::size_t id) {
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
  block->cloud.pts.push_back(at);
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
  return level;
}

void GrowingNeighborhood::insert(const Vector3d& location, std::size_t id) {
  if (grid_) throw std::logic_error("GrowingNeighborhood: built over candidates, insert one by its index");
  merge(ellipsoid_.forward(location), id);
}

void GrowingNeighborhood::insert(std::size_t index) {
  if (!grid_) throw std::logic_error("GrowingNeighborhood: built without candidates, insert a location");
  Grid& grid = *grid_;
  if (index >= grid.entry_of.size())
    throw std::out_of_range("GrowingNeighborhood: candidate " + std::to_string(index) + " of " +
                            std::to_string(grid.entry_of.size()));
  if (grid.inserted[index])
    throw std::logic_error("GrowingNeighborhood: candidate " + std::to_string(index) + " inserted twice");
  grid.inserted[index] = 1;
  merge(grid.entries[grid.entry_of[index]].at, index);
  // Blocks are coded once the grid may answer; those built before are coded
  // when it first may. It answers while every block is.
  if (!grid.usable || size_ < grid_from_) return;
  grid_answers_ = true;
  for (std::size_t level = 0; level < blocks_.size(); ++level) {
    Block* block = blocks_[level].get();
    if (block && !block->coded && !block->too_deep) block->code(grid, level);
    grid_answers_ = grid_answers_ && (!block || block->coded);
  }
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
  const Vector3d query = ellipsoid_.forward(center);
  // A centre without a place (NaN) lies in no cell: the trees answer it.
  if (grid_answers_ && max_size > 0 && query.allFinite()) {
    const std::size_t k = std::min(static_cast<std::size_t>(max_size), size());
    // The cells a search reads grow as k over the points per cell: past
    // about 80 of them the trees answer faster.
    if (!by_density_ || static_cast<double>(k) * static_cast<double>(grid_->start.size() - 1) <=
                            80.0 * static_cast<double>(size()))
      return grid_nearest(query, k);
  }
  const LargestFirst tree{blocks_};
  return nearest(&tree, size(), query, max_size);
}

namespace {
// x with its bits in the opposite order.
std::uint64_t reverse_bits(std::uint64_t x) {
  x = (x >> 1 & 0x5555555555555555u) | (x & 0x5555555555555555u) << 1;
  x = (x >> 2 & 0x3333333333333333u) | (x & 0x3333333333333333u) << 2;
  x = (x >> 4 & 0x0f0f0f0f0f0f0f0fu) | (x & 0x0f0f0f0f0f0f0f0fu) << 4;
  return __builtin_bswap64(x);
}

// A k-nearest search's working lists, reused by each thread.
struct GridScratch {
  std::vector<std::pair<double, std::uint32_t>> found;  // (squared distance, entry) of the points read
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;  // rows of cells, then their entries
  std::vector<double> faces[3];
  std::vector<unsigned __int128> keys;                  // a group of tied points, as sorted
  std::vector<std::pair<double, std::uint32_t>> group;  // the same, in order
  std::vector<std::array<std::size_t, 4>> parts;        // (depth, first, middle, end) of a split's points
};
}  // namespace

std::vector<std::size_t> GrowingNeighborhood::grid_nearest(const Vector3d& q, std::size_t k) const {
  const Grid& grid = *grid_;
  thread_local GridScratch scratch;
  auto& found = scratch.found;
  auto& runs = scratch.runs;
  auto& faces = scratch.faces;
  const long c[3] = {grid.cell_index(q[0], 0), grid.cell_index(q[1], 1), grid.cell_index(q[2], 2)};

  // A radius that holds k points if the inserted ones spread evenly over the
  // cells, widened by half a cell for the centre's place in its own, and
  // again where it held fewer (at last to every cell, where the points are
  // too few to fill any radius).
  const double per_cell = static_cast<double>(size_) / static_cast<double>(grid.start.size() - 1);
  const double even = grid.spread == 3   ? std::cbrt(3.0 * static_cast<double>(k) / (4.0 * PI * per_cell))
                      : grid.spread == 2 ? std::sqrt(static_cast<double>(k) / (PI * per_cell))
                                         : static_cast<double>(k) / (2.0 * per_cell);
  double radius = (even + 0.5) * grid.side;
  for (;;) {
    // Every cell whose nearest face lies within the radius, less a margin
    // for the rounding of cells and faces: on each axis, the squared
    // distance to the faces of the cells d steps away, as far as it stays
    // within.
    const double bound = radius * radius;
    const double within = bound / (1.0 - 1e-12);
    long reach[3][2];  // the furthest steps down and up within
    for (int a = 0; a < 3; ++a) {
      const double margin = 1e-12 * (std::abs(grid.lo[a]) + std::abs(q[a]) + grid.side * grid.cells[a]);
      const auto face2 = [&](long d) {
        const double g = (d > 0 ? grid.lo[a] + grid.side * (c[a] + d) - q[a]
                                : q[a] - (grid.lo[a] + grid.side * (c[a] + d + 1))) - margin;
        return g > 0 ? g * g : 0.0;
      };
      faces[a].assign(1, 0.0);  // faces[a][2|d| - (d < 0)]: 0, +1, -1, +2, -2, ...
      reach[a][0] = reach[a][1] = 0;
      for (long d = 1;; ++d) {
        const bool up = c[a] + d < grid.cells[a], down = c[a] - d >= 0;
        const double f_up = up ? face2(d) : 0.0, f_down = down ? face2(-d) : 0.0;
        if (up && f_up <= within) reach[a][1] = d;
        if (down && f_down <= within) reach[a][0] = d;
        faces[a].push_back(f_up);
        faces[a].push_back(f_down);
        if ((f_up > within || !up) && (f_down > within || !down)) break;
      }
    }
    const auto face = [&](int a, long d) { return faces[a][static_cast<std::size_t>(d > 0 ? 2 * d - 1 : -2 * d)]; };
    runs.clear();
    std::size_t cells_read = 0;
    for (long dz = -reach[2][0]; dz <= reach[2][1]; ++dz)
      for (long dy = -reach[1][0]; dy <= reach[1][1]; ++dy) {
        const double base = face(2, dz) + face(1, dy);
        if (base > within) continue;
        long x_lo = 0, x_hi = 0;
        while (x_lo > -reach[0][0] && base + face(0, x_lo - 1) <= within) --x_lo;
        while (x_hi < reach[0][1] && base + face(0, x_hi + 1) <= within) ++x_hi;
        runs.emplace_back(grid.flat(c[0] + x_lo, c[1] + dy, c[2] + dz), grid.flat(c[0] + x_hi, c[1] + dy, c[2] + dz));
        cells_read += static_cast<std::size_t>(x_hi - x_lo + 1);
      }
    // The rows' bounds, then their entries, are asked for all at once and
    // then read: the cache misses overlap instead of following one another.
    for (const auto& [first, last] : runs) __builtin_prefetch(&grid.start[first]);
    for (auto& [first, last] : runs) {
      first = grid.start[first];
      last = grid.start[last + 1];
      __builtin_prefetch(&grid.entries[first]);
      __builtin_prefetch(&grid.entries[last - 1]);
    }
    found.clear();
    for (const auto& [from, to] : runs)
      for (std::uint32_t e = from; e < to; ++e) {
        const Grid::Entry& entry = grid.entries[e];
        if (entry.tie == Grid::kNotYet) continue;
        // Summed as the trees' metric sums it: the same bits.
        double d2 = 0.0;
        for (int a = 0; a < 3; ++a) {
          const double diff = q[a] - entry.at[a];
          d2 += diff * diff;
        }
        if (d2 <= bound) found.emplace_back(d2, e);
      }
    // k points within the radius: every point as near as the k-th was read.
    if (found.size() >= k) break;
    radius = cells_read == grid.start.size() - 1 ? std::numeric_limits<double>::infinity() : 1.5 * radius;
  }
  const auto nearer = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::nth_element(found.begin(), found.begin() + static_cast<long>(k - 1), found.end(), nearer);
  const double kth = found[k - 1].first;
  found.erase(std::partition(found.begin(), found.end(), [&](const auto& f) { return f.first <= kth; }),
              found.end());
  std::sort(found.begin(), found.end(), nearer);

  // Ties in the trees' order: the larger block's first, then each block's
  // in the order of its search's descent, and within a leaf, leaf order.
  // Sorted first as a descent that always took the first child would meet
  // them (a path read from its root end is a number: the order is that of
  // block, reversed path, place), the points under any split lie side by
  // side; then, from the deepest split up, where the centre's side of a
  // split is its second child, the points under that child move ahead of
  // those under the first. Only the splits where the tied points' paths
  // part matter, and these are where neighbours part.
  auto& keys = scratch.keys;
  auto& parts = scratch.parts;
  const std::size_t n_out = std::min(k, found.size());
  for (std::size_t i = 0; i < n_out;) {
    std::size_t j = i + 1;
    while (j < found.size() && found[j].first == found[i].first) ++j;
    if (j - i > 1) {
      keys.clear();
      for (std::size_t t = i; t < j; ++t) {
        const Grid::Entry& entry = grid.entries[found[t].second];
        const std::uint64_t level = entry.tie >> 58, path = entry.tie & Grid::kPath;
        const std::uint64_t high = (63 - level) << 57 | reverse_bits(path) >> 7;
        keys.push_back(static_cast<unsigned __int128>(high) << 64 | std::uint64_t{entry.place} << 32 | (t - i));
      }
      std::sort(keys.begin(), keys.end());
      auto& order = scratch.group;
      order.clear();
      for (const auto key : keys) order.push_back(found[i + static_cast<std::uint32_t>(key)]);
      // Where neighbours part: the split, and the stretch of points under it.
      parts.clear();
      const std::size_t n = order.size();
      const auto tie_at = [&](std::size_t p) { return grid.entries[order[p].second].tie; };
      for (std::size_t p = 0; p + 1 < n; ++p) {
        const std::uint64_t a = tie_at(p), b = tie_at(p + 1);
        if (a == b || (a >> 58) != (b >> 58)) continue;  // one leaf, or two blocks
        const unsigned parting = static_cast<unsigned>(__builtin_ctzll(a ^ b));
        const std::uint64_t mask = (std::uint64_t{1} << parting) - 1, below = a & Grid::kPath & mask;
        const Block::Split& split = blocks_[a >> 58]->split(Block::key(below, parting));
        const double v = q[split.axis];
        if ((v - split.low) + (v - split.high) < 0) continue;  // the first child first, as sorted
        const auto under = [&](std::size_t at) {
          const std::uint64_t t = tie_at(at);
          return (t >> 58) == (a >> 58) && (t & mask) == below;
        };
        std::size_t lo = p, hi = p + 2;
        while (lo > 0 && under(lo - 1)) --lo;
        while (hi < n && under(hi)) ++hi;
        parts.push_back({parting, lo, p + 1, hi});
      }
      std::sort(parts.begin(), parts.end(), [](const auto& x, const auto& y) { return x[0] > y[0]; });
      for (const auto& part : parts)
        std::rotate(order.begin() + static_cast<long>(part[1]), order.begin() + static_cast<long>(part[2]),
                    order.begin() + static_cast<long>(part[3]));
      std::copy(order.begin(), order.end(), found.begin() + static_cast<long>(i));
    }
    i = j;
  }
  std::vector<std::size_t> ids(n_out);
  for (std::size_t i = 0; i < n_out; ++i) ids[i] = grid.entries[found[i].second].id;
  return ids;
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
