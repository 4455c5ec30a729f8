// The one place that names nanoflann. Its search API changed in 1.5
// (SearchParams -> SearchParameters, radius matches std::pair -> ResultItem),
// and Debian 12 ships 1.4.3 while Debian 13 ships 1.5+; everything else in the
// library goes through the aliases and helpers below, which compile on both.
#pragma once

// The dynamic index fills its vector of empty sub-trees by copying one whose
// bounding box is not set yet; GCC flags that copy, which nothing reads.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <nanoflann.hpp>
#pragma GCC diagnostic pop
#else
#include <nanoflann.hpp>
#endif

#include <Eigen/Core>
#include <cstddef>
#include <utility>
#include <vector>

// nanoflann 1.4.3 still announces itself as 0x142; 1.5.0 is the first 0x150,
// which also gave the members a trailing underscore.
#if NANOFLANN_VERSION >= 0x150
#define KESTRUNE_NANOFLANN_RESULT_ITEMS 1
#else
#define KESTRUNE_NANOFLANN_RESULT_ITEMS 0
#endif

namespace kestrune {
namespace detail {

// The dataset nanoflann reads: the stored points, in input order. No
// precomputed bounding box, so nanoflann measures it when it builds a tree.
template <typename T>
struct PointCloud {
  std::vector<Eigen::Matrix<T, 3, 1>> pts;

  std::size_t kdtree_get_point_count() const { return pts.size(); }
  T kdtree_get_pt(std::size_t idx, std::size_t dim) const { return pts[idx][static_cast<Eigen::Index>(dim)]; }
  template <class BBox>
  bool kdtree_get_bbox(BBox&) const {
    return false;
  }
};

using Index = unsigned;  // point indices inside a tree: 32-bit, widened on output
using Cloud = PointCloud<double>;
using Metric = nanoflann::L2_Simple_Adaptor<double, Cloud, double, Index>;
using StaticTree = nanoflann::KDTreeSingleIndexAdaptor<Metric, Cloud, 3, Index>;
using DynamicTree = nanoflann::KDTreeSingleIndexDynamicAdaptor<Metric, Cloud, 3, Index>;

// The tree's table from its leaf order to the points of its dataset: leaf
// nodes hold ranges of it, and a search reads point table[i] for each i of
// the leaves it visits.
template <class Tree>
auto& leaf_order(Tree& tree) {
#if KESTRUNE_NANOFLANN_RESULT_ITEMS
  return tree.vAcc_;
#else
  return tree.vAcc;
#endif
}

// The tree's root node: nodes hold node_type.lr.left/right (leaves) or
// node_type.sub.divfeat/divlow/divhigh (splits), and child1/child2.
template <class Tree>
auto root_of(const Tree& tree) {
#if KESTRUNE_NANOFLANN_RESULT_ITEMS
  return static_cast<const typename Tree::Node*>(tree.root_node_);
#else
  return static_cast<const typename Tree::Node*>(tree.root_node);
#endif
}

constexpr std::size_t kLeafSize = 10;
constexpr std::size_t kDynamicMaxPoints = 1000000000;

inline nanoflann::KDTreeSingleIndexAdaptorParams tree_parameters() {
  return nanoflann::KDTreeSingleIndexAdaptorParams(kLeafSize);
}

// k-nearest result set writing straight into caller-owned arrays of indices
// (already widened to std::size_t) and squared distances.
using KnnResults = nanoflann::KNNResultSet<double, std::size_t, std::size_t>;

// Radius matches: (index, squared distance), read through .first / .second,
// which both the old std::pair and the newer ResultItem provide.
#if KESTRUNE_NANOFLANN_RESULT_ITEMS
using RadiusMatch = nanoflann::ResultItem<Index, double>;
using SearchParameters = nanoflann::SearchParameters;
// Unsorted: callers sort when they promise an order, and a dynamic index
// shares one result set between its sub-trees.
inline SearchParameters search_parameters(float eps) { return SearchParameters(eps, false); }
#else
using RadiusMatch = std::pair<Index, double>;
using SearchParameters = nanoflann::SearchParams;
inline SearchParameters search_parameters(float eps) { return SearchParameters(32, eps, false); }
#endif
using RadiusMatches = std::vector<RadiusMatch>;
using RadiusResults = nanoflann::RadiusResultSet<double, Index>;

}  // namespace detail
}  // namespace kestrune
