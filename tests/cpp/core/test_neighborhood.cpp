// DynamicNeighborhood and the neighbour getter have no Python binding; these
// tests pin their results on small hand-made layouts and against brute force.
#include <gtest/gtest.h>

#include <memory>

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/nanoflann_adapter.hpp"
#include "core/neighborhood.hpp"
#include "core/nei_getter.hpp"
#include "../test_helpers.hpp"

namespace kestrune {
namespace {

using test::random_points;

// The getter refers to its settings, so the settings travel with it here.
NeiGetter getter(const Points& data, const Neighborhood& nb, int max_neighbors, double max_radius,
                 int max_neighbors_octant, const std::vector<int>& dhids, int max_neis_by_dhid) {
  auto search = std::make_shared<SearchSettings>(
      SearchSettings{max_neighbors, max_radius, max_neighbors_octant, dhids, max_neis_by_dhid});
  NeiGetter get = create_nei_getter(data, nb, *search);
  return [search, get](const Vector3d& x) { return get(x); };
}

using Indices = std::vector<std::size_t>;

std::vector<double> scaled_sq_distances(const Points& pts, const Vector3d& c, const Ellipsoid& e) {
  std::vector<double> d2;
  for (const auto& p : pts) d2.push_back(e.distance(p - c) * e.distance(p - c));
  return d2;
}

Indices brute_force_nearest(const Points& pts, const Vector3d& c, const Ellipsoid& e, std::size_t k) {
  const auto d2 = scaled_sq_distances(pts, c, e);
  Indices order(pts.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return d2[a] < d2[b]; });
  order.resize(std::min(k, order.size()));
  return order;
}

const Ellipsoid kAniso(4.0, 2.0, 1.0, 30.0, 20.0, 10.0);

TEST(DynamicNeighborhood, KNearestMatchesBruteForce) {
  const Points pts = random_points(400, 3);
  DynamicNeighborhood nb(pts, kAniso);
  for (const Vector3d& c : random_points(10, 4)) {
    EXPECT_EQ(nb.find_neighbors(c, 12), brute_force_nearest(pts, c, kAniso, 12));
  }
  EXPECT_EQ(nb.find_neighbors(pts[0], 1000).size(), pts.size());
}

TEST(DynamicNeighborhood, RadiusFindsOnlyPointsInsideWithoutRepeats) {
  const Points pts = random_points(400, 5);
  DynamicNeighborhood nb(pts, kAniso);
  for (const Vector3d& c : random_points(10, 6)) {
    const double radius = 1.5;
    const auto d2 = scaled_sq_distances(pts, c, kAniso);
    const Indices found = nb.find_neighbors(c, -radius);
    const std::set<std::size_t> unique(found.begin(), found.end());
    EXPECT_EQ(unique.size(), found.size());
    for (std::size_t i : found) EXPECT_LT(d2[i], radius * radius);
  }
}

TEST(DynamicNeighborhood, TinyRadiusAroundAPointFindsThatPoint) {
  const Points pts = random_points(300, 7);
  DynamicNeighborhood nb(pts, kAniso);
  EXPECT_EQ(nb.find_neighbors(pts[17], 0.01), Indices({17}));
  EXPECT_TRUE(nb.find_neighbors(Vector3d(-50, 0, 0), 0.01).empty());
}

TEST(DynamicNeighborhood, ReinsertedPointIsHeldTwice) {
  const Points pts = random_points(50, 8);
  DynamicNeighborhood nb(pts, kAniso);
  nb.index->addPoints(3, 3);
  EXPECT_EQ(nb.find_neighbors(pts[3], 2), Indices({3, 3}));
  EXPECT_EQ(nb.find_neighbors(pts[3], 3)[2], brute_force_nearest(pts, pts[3], kAniso, 2)[1]);
}

TEST(DynamicNeighborhood, SizeLimits) {
  DynamicNeighborhood nb(random_points(5, 9), kAniso);
  EXPECT_TRUE(nb.find_neighbors(Vector3d::Zero(), 0).empty());
  EXPECT_THROW(nb.find_neighbors(Vector3d::Zero(), -1), std::length_error);
  DynamicNeighborhood empty(Points{}, kAniso);
  EXPECT_TRUE(empty.find_neighbors(Vector3d::Zero(), 3).empty());
  EXPECT_TRUE(empty.find_neighbors(Vector3d::Zero(), 2.0).empty());
  EXPECT_THROW(empty.find_neighbors(Vector3d::Zero(), -1), std::length_error);
}

TEST(Neighborhood, KnowsItsPointCount) {
  EXPECT_EQ(Neighborhood(random_points(17, 1)).size(), 17u);
  EXPECT_EQ(Neighborhood(Points{}, kAniso).size(), 0u);
}

// The points are kept in leaf order, not in input order; the tree, and so
// the order in which a search meets tied points, must not notice.
// Reference: the tree over the points in input order, searched the same way.
TEST(Neighborhood, StorageOrderChangesNoAnswerTiesIncluded) {
  Points pts;
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j < 8; ++j)
      for (int k = 0; k < 4; ++k) pts.emplace_back(i, j, k);
  const Points extra = random_points(300, 4);
  pts.insert(pts.end(), extra.begin(), extra.end());
  pts.insert(pts.end(), pts.begin(), pts.begin() + 40);  // the same places twice
  const Ellipsoid aniso(2.0, 1.0, 1.0, 30.0, 0.0, 0.0);
  for (const bool scaled : {false, true}) {
    const Neighborhood nb = scaled ? Neighborhood(pts, aniso) : Neighborhood(pts);
    detail::Cloud cloud;
    for (const Vector3d& p : pts) cloud.pts.push_back(scaled ? aniso.forward(p) : p);
    const detail::StaticTree reference(3, cloud, detail::tree_parameters());
    int tied = 0;
    for (std::size_t q = 0; q < pts.size(); q += 3) {
      const Vector3d center = pts[q] + Vector3d(0.0, 0.0, q % 2 ? 0.5 : 0.0);
      const Vector3d at = scaled ? aniso.forward(center) : center;
      for (const std::size_t k : {1, 7, 26, 500}) {
        const std::size_t kk = std::min(k, pts.size());
        Indices want(kk);
        std::vector<double> d2(kk);
        detail::KnnResults results(kk);
        results.init(want.data(), d2.data());
        reference.findNeighbors(results, at.data(), detail::search_parameters(0.0f));
        ASSERT_EQ(nb.find_neighbors(center, static_cast<int>(k)), want) << "k = " << k << " around " << q;
        if (kk > 1 && d2[0] == d2[1]) ++tied;
      }
      for (const double r : {1.0, 1.5, 2.5}) {
        detail::RadiusMatches matches;
        detail::RadiusResults results(r * r, matches);
        reference.findNeighbors(results, at.data(), detail::search_parameters(0.0f));
        std::sort(matches.begin(), matches.end(),
                  [](const detail::RadiusMatch& a, const detail::RadiusMatch& b) { return a.second < b.second; });
        Indices want;
        for (const auto& m : matches) want.push_back(m.first);
        ASSERT_EQ(nb.find_neighbors(center, r), want) << "r = " << r << " around " << q;
      }
    }
    EXPECT_GT(tied, 50);  // the ties the test is about did occur
  }
}

// Kriging solves one shared system where this says every target takes every
// datum; a wrong yes would give targets data their search leaves out.
TEST(NeiGetter, KnowsWhenEveryTargetTakesEveryDatum) {
  const Points data = random_points(10, 5);
  const Points targets = random_points(4, 6);
  const Neighborhood nb(data);
  const auto all_data = [&](int k, double radius, int octant, int by_hole, bool holes, const Points& at) {
    SearchSettings search;
    search.max_neighbors = k;
    search.max_radius = radius;
    search.max_neighbors_octant = octant;
    search.max_neis_by_dhid = by_hole;
    if (holes) search.dhids = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3};
    return returns_all_data(at, data, nb, search);
  };
  EXPECT_TRUE(all_data(10, -1.0, -1, -1, false, targets));
  EXPECT_TRUE(all_data(50, 1.0, -1, -1, false, targets));  // k nearest wins over the radius
  EXPECT_TRUE(all_data(10, -1.0, -1, -1, true, targets));  // holes without a limit
  EXPECT_FALSE(all_data(9, -1.0, -1, -1, false, targets));
  EXPECT_FALSE(all_data(-1, 1e300, -1, -1, false, targets));  // a radius search, however large
  EXPECT_FALSE(all_data(10, -1.0, 2, -1, false, targets));
  EXPECT_FALSE(all_data(10, -1.0, -1, 3, true, targets));
  EXPECT_FALSE(all_data(10, -1.0, -1, -1, false, Points{{1e200, 0.0, 0.0}}));  // a distance it cannot square
}

TEST(Neighborhood, MeasuresEveryDistanceOnlyWhileNoSquareOverflows) {
  const Points pts = random_points(20, 2);
  EXPECT_TRUE(Neighborhood(pts).measures_every_distance(random_points(5, 3)));
  EXPECT_TRUE(Neighborhood(pts).measures_every_distance(Points{{1e150, -1e150, 0.0}}));
  EXPECT_FALSE(Neighborhood(pts).measures_every_distance(Points{{0.0, 3e200, 0.0}}));
  // In the search space: tiny ranges stretch a coordinate the world holds.
  const Neighborhood tiny(pts, Ellipsoid(1e-25, 1e-25, 1e-25, 0.0, 0.0, 0.0));
  EXPECT_TRUE(tiny.measures_every_distance(Points{{1e120, 0.0, 0.0}}));
  EXPECT_FALSE(tiny.measures_every_distance(Points{{1e130, 0.0, 0.0}}));
  Points far = pts;
  far[7] = Vector3d(-2e160, 0.0, 0.0);
  EXPECT_FALSE(Neighborhood(far).measures_every_distance(random_points(5, 3)));
}

TEST(SpatialOrder, VisitsEveryPointOnceAlongACurve) {
  EXPECT_TRUE(spatial_order(Points{}).empty());
  Points pts = random_points(4000, 9);
  pts.push_back(Vector3d(std::numeric_limits<double>::quiet_NaN(), 1.0, 1.0));  // ordered, not refused
  const Indices order = spatial_order(pts);
  Indices sorted = order;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], i);
  // Consecutive points are close: on average a small fraction of the
  // distance between two points taken at random (about 5.3 in this cube).
  double step = 0.0;
  for (std::size_t i = 1; i + 1 < order.size(); ++i)
    if (order[i] != 4000 && order[i - 1] != 4000) step += (pts[order[i]] - pts[order[i - 1]]).norm();
  EXPECT_LT(step / 4000.0, 1.0);
}

// --- neighbour getter -------------------------------------------------------

const std::vector<int> kNoIds;

TEST(NeiGetter, KNearestOverFewerData) {
  const Points data = {{3, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  Neighborhood nb(data);
  auto get = getter(data, nb, 5, -1, -1, kNoIds, -1);
  EXPECT_EQ(get(Vector3d::Zero()), Indices({1, 2, 0}));
}

TEST(NeiGetter, DefaultsSearchRadiusOne) {
  const Points data = {{0, 0, 0.9}, {1, 0, 0}, {0, -0.3, 0}, {0, 2, 0}};
  Neighborhood nb(data);
  for (int max_neighbors : {0, -1}) {
    auto get = getter(data, nb, max_neighbors, -1, -1, kNoIds, -1);
    EXPECT_EQ(get(Vector3d::Zero()), Indices({2, 0}));  // (1, 0, 0) lies on the bound
  }
}

TEST(NeiGetter, EmptyDataGivesNoNeighbours) {
  const Points data;
  Neighborhood nb(data);
  EXPECT_TRUE(getter(data, nb, 4, -1, 1, kNoIds, 1)(Vector3d::Zero()).empty());
  EXPECT_TRUE(getter(data, nb, -1, 5.0, 1, kNoIds, 1)(Vector3d::Zero()).empty());
}

// Around the target (1, 1, 1): two data in each of octants 7 (+,+,+) and
// 0 (-,-,-), one in octant 1 (+,-,-).
const Vector3d kTarget(1, 1, 1);
const Points kOctantData = {
    {1.5, 1.5, 1.5},  // 0: octant 7
    {0.6, 0.6, 0.6},  // 1: octant 0, nearest
    {2.5, 2.5, 2.5},  // 2: octant 7
    {0.0, 0.0, 0.0},  // 3: octant 0
    {2.0, 0.9, 0.9},  // 4: octant 1
};

TEST(NeiGetter, OctantLimitKeepsNearestPerOctantInDistanceOrder) {
  Neighborhood nb(kOctantData);
  EXPECT_EQ(getter(kOctantData, nb, 10, -1, -1, kNoIds, -1)(kTarget), Indices({1, 0, 4, 3, 2}));
  EXPECT_EQ(getter(kOctantData, nb, 10, -1, 1, kNoIds, -1)(kTarget), Indices({1, 0, 4}));
  EXPECT_EQ(getter(kOctantData, nb, 10, -1, 2, kNoIds, -1)(kTarget), Indices({1, 0, 4, 3, 2}));
  // The same limit after a radius search.
  EXPECT_EQ(getter(kOctantData, nb, -1, 2.0, 1, kNoIds, -1)(kTarget), Indices({1, 0, 4}));
}

TEST(NeiGetter, ZeroDifferenceCountsAsNonPositive) {
  // Datum 0 shares x with the target, so it is in octant 6 (-x, +y, +z) with
  // datum 1; datum 2 sits on the target, in octant 0 with datum 3.
  const Points data = {{1, 1.5, 1.5}, {0.5, 2, 2}, {1, 1, 1}, {0.9, 0.9, 0.9}};
  Neighborhood nb(data);
  EXPECT_EQ(getter(data, nb, 10, -1, 1, kNoIds, -1)(kTarget), Indices({2, 0}));
}

TEST(NeiGetter, AnisotropicOrderUsesScaledDistanceAndOctantsUseWorldCoordinates) {
  // Range 10 along x: (3, .2, .2) is nearer than (.6, .3, .3) in the scaled
  // space although farther in the world; both are in octant 7.
  const Points data = {{0.6, 0.3, 0.3}, {3.0, 0.2, 0.2}, {-0.5, 0.2, 0.2}};
  Neighborhood nb(data, Ellipsoid(10, 1, 1, 90, 0, 0));
  EXPECT_EQ(getter(data, nb, 3, -1, -1, kNoIds, -1)(Vector3d::Zero()), Indices({2, 1, 0}));
  EXPECT_EQ(getter(data, nb, 3, -1, 1, kNoIds, -1)(Vector3d::Zero()), Indices({2, 1}));
}

TEST(NeiGetter, DrillholeLimitAppliesAfterOctantLimit) {
  // Distances from the origin grow with the index.
  const Points data = {{1, 0, 0}, {-2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {-5, 0, 0}, {0, 6, 0}, {0, -7, 0}};
  const std::vector<int> dhids = {7, 7, 9, 7, 9, 9, 9};
  Neighborhood nb(data);
  EXPECT_EQ(getter(data, nb, 10, -1, -1, dhids, 2)(Vector3d::Zero()), Indices({0, 1, 2, 4}));
  EXPECT_EQ(getter(data, nb, 10, -1, -1, dhids, 1)(Vector3d::Zero()), Indices({0, 2}));
  // Octant limit 2 drops datum 3 (third in octant 1 after 0 and 2) and datum 6
  // (third in octant 0 after 1 and 4); then two per drillhole.
  EXPECT_EQ(getter(data, nb, 10, -1, 2, dhids, 2)(Vector3d::Zero()), Indices({0, 1, 2, 4}));
  EXPECT_EQ(getter(data, nb, 10, -1, 3, dhids, 3)(Vector3d::Zero()), Indices({0, 1, 2, 3, 4, 5}));
}

TEST(NeiGetter, DrillholeLimitOverManyArbitraryIdentifiersMatchesCounting) {
  // Identifiers anywhere in the int range, with long neighbour lists: each
  // hole keeps its first `limit` data in search order.
  const Points data = random_points(600, 11);
  const int pool[] = {std::numeric_limits<int>::min(), -1, 0, 1, 7, 123456, std::numeric_limits<int>::max()};
  std::mt19937 engine(12);
  std::vector<int> dhids(data.size());
  for (int& id : dhids) id = pool[engine() % 7];
  Neighborhood nb(data);
  for (int limit : {1, 3, 20}) {
    for (int max_neighbors : {60, 0}) {
      auto get = getter(data, nb, max_neighbors, 2.5, -1, dhids, limit);
      for (const Vector3d& c : random_points(8, 13)) {
        const Indices all = max_neighbors > 0 ? nb.find_neighbors(c, max_neighbors) : nb.find_neighbors(c, 2.5);
        std::map<int, int> seen;
        Indices expected;
        for (std::size_t i : all)
          if (seen[dhids[i]]++ < limit) expected.push_back(i);
        EXPECT_EQ(get(c), expected) << "limit " << limit << ", max_neighbors " << max_neighbors;
      }
    }
  }
}

TEST(NeiGetter, NonPositiveLimitsAndEmptyIdentifiersLimitNothing) {
  Neighborhood nb(kOctantData);
  const Indices all = {1, 0, 4, 3, 2};
  const std::vector<int> one_hole(kOctantData.size(), 1);
  EXPECT_EQ(getter(kOctantData, nb, 10, -1, 0, one_hole, 0)(kTarget), all);
  EXPECT_EQ(getter(kOctantData, nb, 10, -1, -3, one_hole, -2)(kTarget), all);
  EXPECT_EQ(getter(kOctantData, nb, 10, -1, -1, kNoIds, 1)(kTarget), all);
  EXPECT_EQ(getter(kOctantData, nb, 10, -1, -1, one_hole, 1)(kTarget), Indices({1}));
}

TEST(NeiGetter, IdentifierListOfWrongLengthIsRejected) {
  Neighborhood nb(kOctantData);
  const std::vector<int> short_ids = {1, 2, 3};
  try {
    getter(kOctantData, nb, 10, -1, -1, short_ids, 1);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find('3'), std::string::npos) << what;
    EXPECT_NE(what.find('5'), std::string::npos) << what;
  }
}

}  // namespace
}  // namespace kestrune
