// GrowingNeighborhood has no Python binding of its own; the Markov chain uses
// it for the targets drawn so far. These tests interleave insertions in a
// random order with searches and compare every answer with brute force over
// the points inserted until then.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/nanoflann_adapter.hpp"
#include "core/neighborhood.hpp"
#include "../test_helpers.hpp"

namespace kestrune {
namespace {

using test::random_points;

using Indices = std::vector<std::size_t>;

// (squared scaled distance, id) of every inserted point, nearest first.
std::vector<std::pair<double, std::size_t>> by_distance(const Points& pts, const Indices& inserted, const Vector3d& c,
                                                        const Ellipsoid& e) {
  std::vector<std::pair<double, std::size_t>> out;
  for (std::size_t id : inserted) {
    const double d = e.distance(pts[id] - c);
    out.emplace_back(d * d, id);
  }
  std::sort(out.begin(), out.end());
  return out;
}

const Ellipsoid kGrowingAniso(4.0, 2.0, 1.0, 30.0, 20.0, 10.0);

TEST(GrowingNeighborhood, SearchesSeeExactlyTheInsertedPoints) {
  const Points pts = random_points(600, 5);
  const Points queries = random_points(20, 6);
  Indices order(pts.size());
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(7));

  GrowingNeighborhood nb(kGrowingAniso, 10);  // less room than points: it must grow past it
  Indices inserted;
  for (std::size_t step = 0; step < order.size(); ++step) {
    nb.insert(pts[order[step]], order[step]);
    inserted.push_back(order[step]);
    if (step % 37 != 0 && step + 1 != order.size()) continue;
    ASSERT_EQ(nb.size(), inserted.size());
    for (const Vector3d& q : queries) {
      const auto expected = by_distance(pts, inserted, q, kGrowingAniso);
      for (int k : {1, 8, 32, 1000}) {
        Indices want;
        for (std::size_t i = 0; i < std::min<std::size_t>(k, expected.size()); ++i) want.push_back(expected[i].second);
        EXPECT_EQ(nb.find_neighbors(q, k), want) << "k = " << k << " after " << inserted.size() << " points";
      }
      for (double r : {0.5, 1.5, 4.0}) {
        Indices want;
        for (const auto& [d2, id] : expected)
          if (d2 < r * r) want.push_back(id);
        EXPECT_EQ(nb.find_neighbors(q, r), want) << "r = " << r << " after " << inserted.size() << " points";
      }
    }
  }
}

// The blocks answer as nanoflann's dynamic index over the same insertions
// does, sub-trees largest first: the same neighbours in the same order, ties
// included, which decide the Markov chain's draws. Grid points tie often.
TEST(GrowingNeighborhood, AnswersAsTheDynamicIndexDoesTiesIncluded) {
  Points grid;
  for (int x = 0; x < 12; ++x)
    for (int y = 0; y < 10; ++y)
      for (int z = 0; z < 9; ++z) grid.emplace_back(x, y, z);
  Indices order(grid.size());
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(11));
  for (const Ellipsoid& ellipsoid : {Ellipsoid(1.0, 1.0, 1.0, 0.0, 0.0, 0.0), Ellipsoid(3.0, 2.0, 1.0, 0.0, 0.0, 0.0),
                                     kGrowingAniso}) {
    GrowingNeighborhood nb(ellipsoid, grid.size());
    detail::Cloud cloud;
    cloud.pts.reserve(grid.size());
    detail::DynamicTree dynamic(3, cloud, detail::tree_parameters(), detail::kDynamicMaxPoints);
    for (std::size_t step = 0; step < order.size(); ++step) {
      const Vector3d& x = grid[order[step]];
      for (int k : {1, 8, 32}) {
        const std::size_t wanted = std::min<std::size_t>(k, step);
        Indices slots(wanted);
        std::vector<double> distances(wanted);
        detail::KnnResults results(wanted);
        results.init(slots.data(), distances.data());
        const Vector3d query = ellipsoid.forward(x);
        const auto& trees = dynamic.getAllIndices();
        for (auto t = trees.rbegin(); t != trees.rend() && wanted > 0; ++t)
          t->findNeighbors(results, query.data(), detail::search_parameters(0.0f));
        Indices want(results.size());
        for (std::size_t i = 0; i < want.size(); ++i) want[i] = order[slots[i]];
        ASSERT_EQ(nb.find_neighbors(x, k), want) << "k = " << k << " after " << step << " points";
      }
      nb.insert(x, order[step]);
      cloud.pts.push_back(ellipsoid.forward(x));
      dynamic.addPoints(static_cast<detail::Index>(step), static_cast<detail::Index>(step));
    }
  }
}

TEST(GrowingNeighborhood, EmptyAndEdgeCases) {
  const Ellipsoid iso(1.0, 1.0, 1.0, 0.0, 0.0, 0.0);
  GrowingNeighborhood nb(iso, 0);
  EXPECT_TRUE(nb.find_neighbors(Vector3d::Zero(), 5).empty());
  EXPECT_TRUE(nb.find_neighbors(Vector3d::Zero(), 2.0).empty());
  EXPECT_THROW(nb.find_neighbors(Vector3d::Zero(), -1), std::length_error);

  nb.insert(Vector3d(1.0, 0.0, 0.0), 40);
  nb.insert(Vector3d(0.0, 0.5, 0.0), 7);
  nb.insert(Vector3d(0.0, 0.5, 0.0), 3);  // the same place twice: both found, by id
  EXPECT_EQ(nb.find_neighbors(Vector3d::Zero(), 0), Indices{});
  // Ties in k-nearest come in the tree's order; only the farthest is fixed.
  Indices nearest = nb.find_neighbors(Vector3d::Zero(), 10);
  ASSERT_EQ(nearest.size(), 3u);
  EXPECT_EQ(nearest[2], 40u);
  std::sort(nearest.begin(), nearest.end());
  EXPECT_EQ(nearest, (Indices{3, 7, 40}));
  // Strictly inside: the point at distance exactly 1 is left out.
  EXPECT_EQ(nb.find_neighbors(Vector3d::Zero(), 1.0), (Indices{3, 7}));
  EXPECT_EQ(nb.find_neighbors(Vector3d::Zero(), 1.0 + 1e-12), (Indices{3, 7, 40}));
  EXPECT_THROW(nb.find_neighbors(Vector3d::Zero(), -3), std::length_error);
}

}  // namespace
}  // namespace kestrune
