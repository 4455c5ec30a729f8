// GrowingNeighborhood has no Python binding of its own; the Markov chain uses
// it for the targets drawn so far. These tests interleave insertions in a
// random order with searches and compare every answer with brute force over
// the points inserted until then.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// The nodes of a unit lattice, and an order to insert n points in.
Points lattice(int nx, int ny, int nz) {
  Points nodes;
  for (int x = 0; x < nx; ++x)
    for (int y = 0; y < ny; ++y)
      for (int z = 0; z < nz; ++z) nodes.emplace_back(x, y, z);
  return nodes;
}

Indices shuffled(std::size_t n, unsigned seed) {
  Indices order(n);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(seed));
  return order;
}

TEST(GrowingNeighborhood, SearchesSeeExactlyTheInsertedPoints) {
  const Points pts = random_points(600, 5);
  const Points queries = random_points(20, 6);
  const Indices order = shuffled(pts.size(), 7);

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
// Built over the candidates, with the grid answering from the first point,
// the searches must answer the same.
TEST(GrowingNeighborhood, AnswersAsTheDynamicIndexDoesTiesIncluded) {
  const Points grid = lattice(12, 10, 9);
  const Indices order = shuffled(grid.size(), 11);
  for (const Ellipsoid& ellipsoid : {Ellipsoid(1.0, 1.0, 1.0, 0.0, 0.0, 0.0), Ellipsoid(3.0, 2.0, 1.0, 0.0, 0.0, 0.0),
                                     kGrowingAniso}) {
    GrowingNeighborhood nb(ellipsoid, grid.size());
    GrowingNeighborhood over_candidates(ellipsoid, grid, 0);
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
        ASSERT_EQ(over_candidates.find_neighbors(x, k), want) << "k = " << k << " after " << step << " points";
      }
      nb.insert(x, order[step]);
      over_candidates.insert(order[step]);
      cloud.pts.push_back(ellipsoid.forward(x));
      dynamic.addPoints(static_cast<detail::Index>(step), static_cast<detail::Index>(step));
    }
  }
}

// The grid's answers against the trees' over point sets that stress it:
// rotated anisotropy (near ties that differ in the last bits), a flat grid
// (one axis without extent), repeated points, points heaped on a line (the
// grid declines them), and centres off the candidates, outside them too,
// or nowhere (a NaN coordinate).
TEST(GrowingNeighborhood, TheGridAnswersAsTheTrees) {
  const Points cube = lattice(20, 16, 12);
  Points flat, repeated, line;
  for (const Vector3d& p : lattice(20, 16, 1)) flat.emplace_back(2.5 * p.x(), 2.5 * p.y(), 7.0);
  for (const Vector3d& p : random_points(700, 21)) {
    repeated.push_back(p);
    repeated.push_back(p);
  }
  for (int i = 0; i < 1000; ++i) line.emplace_back(i * 0.1, i * 0.1, i * 0.1);  // 100 to a cell
  const Points centres = random_points(8, 22);
  struct Case {
    const Points& points;
    Ellipsoid ellipsoid;
  };
  const Case cases[] = {{cube, kGrowingAniso},
                        {cube, Ellipsoid(1.0, 1.0, 1.0, 0.0, 0.0, 0.0)},
                        {flat, Ellipsoid(2.0, 1.0, 1.0, 45.0, 0.0, 0.0)},
                        {repeated, kGrowingAniso},
                        {line, Ellipsoid(1.0, 1.0, 1.0, 0.0, 0.0, 0.0)}};
  for (const Case& c : cases) {
    const Indices order = shuffled(c.points.size(), 23);
    GrowingNeighborhood trees(c.ellipsoid, c.points.size());
    GrowingNeighborhood grid(c.ellipsoid, c.points, 0);
    for (std::size_t step = 0; step < order.size(); ++step) {
      const Vector3d& x = c.points[order[step]];
      for (int k : {1, 8, 32, 200}) {
        ASSERT_EQ(grid.find_neighbors(x, k), trees.find_neighbors(x, k))
            << "k = " << k << " after " << step << " of " << c.points.size() << " points";
        if (step % 97 != 0) continue;
        for (const Vector3d& centre : centres) {
          const Vector3d off = 30.0 * centre - Vector3d::Constant(5.0);
          ASSERT_EQ(grid.find_neighbors(off, k), trees.find_neighbors(off, k)) << "k = " << k << " off the points";
        }
        const Vector3d nowhere(std::nan(""), 1.0, 2.0);  // in no cell
        ASSERT_EQ(grid.find_neighbors(nowhere, k), trees.find_neighbors(nowhere, k)) << "k = " << k << " at NaN";
      }
      trees.insert(x, order[step]);
      grid.insert(order[step]);
    }
  }
}

// As the Markov chain builds it: the trees answer until 2^17 points are
// in, the grid after (the cells are then nine tenths full), and the answers
// do not change where one hands over to the other.
TEST(GrowingNeighborhood, ItsOwnChoiceAnswersAsTheTrees) {
  const Points cube = lattice(60, 60, 40);
  const Indices order = shuffled(cube.size(), 41);
  const Ellipsoid ellipsoid(3.0, 2.0, 1.0, 20.0, 0.0, 0.0);
  GrowingNeighborhood trees(ellipsoid, cube.size());
  GrowingNeighborhood chosen(ellipsoid, cube);
  for (std::size_t step = 0; step < order.size(); ++step) {
    const Vector3d& x = cube[order[step]];
    if (step >= (std::size_t{1} << 17) - 100 && step % 7 == 0) {
      for (int k : {8, 32}) ASSERT_EQ(chosen.find_neighbors(x, k), trees.find_neighbors(x, k)) << "k = " << k;
    }
    trees.insert(x, order[step]);
    chosen.insert(order[step]);
  }
}

TEST(GrowingNeighborhood, InsertionsTheModeDoesNotTake) {
  const Ellipsoid iso(1.0, 1.0, 1.0, 0.0, 0.0, 0.0);
  const Points candidates = random_points(5, 31);
  GrowingNeighborhood over_candidates(iso, candidates);
  EXPECT_THROW(over_candidates.insert(candidates[0], 0), std::logic_error);
  EXPECT_THROW(over_candidates.insert(5), std::out_of_range);
  over_candidates.insert(3);
  EXPECT_THROW(over_candidates.insert(3), std::logic_error);
  EXPECT_EQ(over_candidates.find_neighbors(candidates[0], 4), Indices{3});
  GrowingNeighborhood by_location(iso, 5);
  EXPECT_THROW(by_location.insert(0), std::logic_error);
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
