// Grid-sampled generators have no Python name of their own (turning bands and
// Fourier-integral generators are built on them), so their readings are
// pinned here against an independent oracle: the rotation drawn from the
// seed's MT19937 stream and a floor-and-clamp cell look-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>

#include "core/covariance.hpp"
#include "core/ellipsoid.hpp"
#include "simulation/grid_generator.hpp"

namespace kestrune {
namespace {

// A base field that tells every node of the grids below apart.
double tag(const Vector3d& p) { return 1e6 * p.x() + 1e3 * p.y() + p.z(); }

// The rotation a seed must give: three angles U*360 - 180 from std::mt19937,
// each U made of two raw draws, low word first.
Matrix3d rotation_of_seed(int seed) {
  std::mt19937 engine(static_cast<std::uint32_t>(seed));
  double angle[3];
  for (double& a : angle) {
    const double lo = engine(), hi = engine();
    a = (lo + hi * 4294967296.0) / 18446744073709551616.0 * 360.0 - 180.0;
  }
  return rotation_matrix(angle[0], angle[1], angle[2]);
}

// The box [lower, lower + n * cell]^3 sampled with n cells per axis.
struct Box {
  Vector3d lower;
  Vector3d cell;
  int n;

  Points corners() const {
    Points c;
    for (double x : {0, 1})
      for (double y : {0, 1})
        for (double z : {0, 1}) c.push_back(lower + Vector3d(x, y, z).cwiseProduct(cell) * n);
    return c;
  }
  // The stored value for an isotropic-space position: floor to the cell,
  // clamp into [0, n - 1] on each axis, read the node's tag.
  double expected(const Vector3d& z) const {
    Vector3d node;
    for (int a = 0; a < 3; ++a) {
      const double idx = std::clamp(std::floor((z[a] - lower[a]) / cell[a]), 0.0, n - 1.0);
      node[a] = lower[a] + idx * cell[a];
    }
    return tag(node);
  }
};

TEST(BaseSimulationBox, GrowsEachAxisByTheHalfDiagonalTimesItsExtent) {
  // Identity anisotropy; mapped extents (2, 0, 0) around c = (3, -1, 4).
  const Covariance cov = Covariance::spherical(1.0, Ellipsoid(1, 1, 1, 90, 0, 0));
  Points corners;
  for (double x : {2.0, 4.0})
    for (int y = 0; y < 2; ++y)
      for (int z = 0; z < 2; ++z) corners.emplace_back(x, -1.0, 4.0);
  const Points box = base_simulation_box(corners, cov, 1);
  ASSERT_EQ(box.size(), 8u);
  // lo = c - (2, 0, 0); hi = (lo + ymax) / 2 + (2, 0, 0).
  const Vector3d lo(1.0, -1.0, 4.0), hi(4.5, -1.0, 4.0);
  for (int p = 0; p < 8; ++p) {
    const Vector3d want((p & 4) ? hi.x() : lo.x(), (p & 2) ? hi.y() : lo.y(), (p & 1) ? hi.z() : lo.z());
    EXPECT_TRUE(box[p].isApprox(want, 1e-15)) << p << ": " << box[p].transpose();
  }
}

TEST(BaseSimulationBox, WorksInTheScaledSpaceInCornerOrder) {
  // Ranges 2, 4, 8 along x, y, z: the box [0,4]x[0,8]x[0,16] maps to the unit
  // cube, L = (1, 1, 1), R = sqrt(3)/2.
  const Covariance cov = Covariance::gaussian(1.0, Ellipsoid(4, 2, 8, 0, 0, 0));
  Points corners;
  for (double x : {0.0, 4.0})
    for (double y : {0.0, 8.0})
      for (double z : {0.0, 16.0}) corners.emplace_back(x, y, z);
  Points mapped = cov.anisotropy.forward(corners, 1);
  Vector3d ymin = mapped[0], ymax = mapped[0];
  for (const auto& y : mapped) ymin = ymin.cwiseMin(y), ymax = ymax.cwiseMax(y);
  const Vector3d L = ymax - ymin, c = (ymin + ymax) / 2;
  const double R = std::sqrt(L.dot(L)) / 2;
  const Vector3d lo = c - R * L, hi = (lo + ymax) / 2 + R * L;
  const Points box = base_simulation_box(corners, cov, 2);
  for (int p = 0; p < 8; ++p) {
    const Vector3d want((p & 4) ? hi.x() : lo.x(), (p & 2) ? hi.y() : lo.y(), (p & 1) ? hi.z() : lo.z());
    EXPECT_TRUE(box[p].isApprox(want, 1e-14)) << p;
  }
}

class GridGenerator : public ::testing::Test {
 protected:
  // Anisotropy ranges 2, 1, 0.5 rotated; the box sits off the origin so that
  // many rotated readings fall outside it.
  Ellipsoid anisotropy{2.0, 1.0, 0.5, 30.0, 20.0, 10.0};
  Box box{Vector3d(-3.0, -2.0, -1.0), Vector3d(0.5, 0.75, 1.0), 6};
  SimulatorGenerator generator = create_simulator_generator(anisotropy, box.corners(), tag, box.n, 2);

  double expected(int seed, const Vector3d& x) const {
    return box.expected(rotation_of_seed(seed) * anisotropy.forward(x));
  }
};

TEST_F(GridGenerator, ReadsTheSampledNodeThroughTheSeedsRotation) {
  std::mt19937 points(4);
  std::uniform_real_distribution<double> coordinate(-6.0, 6.0);
  for (int seed : {0, 1, 12345, -7}) {
    const SpatialFunction f = generator(seed);
    for (int i = 0; i < 400; ++i) {
      const Vector3d x(coordinate(points), coordinate(points), coordinate(points));
      ASSERT_EQ(f(x), expected(seed, x)) << "seed " << seed << " at " << x.transpose();
    }
  }
}

TEST_F(GridGenerator, SameSeedSameValuesEveryCall) {
  const Vector3d x(3.0, 2.0, -2.0);
  const SpatialFunction a = generator(99), b = generator(99);
  EXPECT_EQ(a(x), b(x));
  EXPECT_EQ(a(x), a(x));
  // Other seeds turn the realisation elsewhere.
  int differing = 0;
  for (int seed = 100; seed < 110; ++seed) differing += generator(seed)(x) != a(x);
  EXPECT_GT(differing, 5);
}

TEST_F(GridGenerator, ClampsOutsideTheGridAndReadsNaNAsNaN) {
  const int seed = 3;
  const SpatialFunction f = generator(seed);
  const Matrix3d to_x = anisotropy.inv_matrix() * rotation_of_seed(seed).transpose();
  const Vector3d far_corner = box.lower + box.cell * (box.n + 1000.0);
  // Far beyond every face: the nearest stored node on each axis.
  EXPECT_EQ(f(to_x * Vector3d(1e9, -1e9, 1e9)),
            tag(box.lower + Vector3d(box.n - 1, 0, box.n - 1).cwiseProduct(box.cell)));
  EXPECT_EQ(f(to_x * far_corner), tag(box.lower + box.cell * (box.n - 1)));
  // Half a cell below the lower x face, inside on the other two axes: index 0.
  const Vector3d half_below = box.lower + Vector3d(-0.5, 2.5, 3.5).cwiseProduct(box.cell);
  EXPECT_DOUBLE_EQ(f(to_x * half_below), tag(box.lower + Vector3d(0, 2, 3).cwiseProduct(box.cell)));
  EXPECT_TRUE(std::isnan(f(Vector3d(std::nan(""), 0.0, 0.0))));
}

TEST_F(GridGenerator, SimulatorsOutliveTheirGenerator) {
  SpatialFunction f = generator(8);
  const Vector3d x(0.1, 0.2, 0.3);
  const double before = f(x);
  generator = nullptr;
  EXPECT_EQ(f(x), before);
}

TEST(GridGeneratorCounts, OneCellHoldsTheLowerCorner) {
  const Box one{Vector3d(1.0, 2.0, 3.0), Vector3d(4.0, 4.0, 4.0), 1};
  const SpatialFunction f = create_simulator_generator(Ellipsoid(), one.corners(), tag, 1, 1)(5);
  for (const Vector3d& x : {Vector3d(0, 0, 0), Vector3d(100, -3, 7), Vector3d(2.5, 3, 4)})
    EXPECT_EQ(f(x), tag(one.lower));
}

TEST(GridGeneratorCounts, NoCellsAreRefused) {
  const Box b{Vector3d(0, 0, 0), Vector3d(1, 1, 1), 2};
  for (int n : {0, -3})
    EXPECT_THROW(create_simulator_generator(Ellipsoid(), b.corners(), tag, n, 1), std::invalid_argument);
}

TEST(GeneratorOfAList, SeedsEachGeneratorWithTheNextRawDraw) {
  // Generators whose simulators return their own seed make the draws visible.
  const SimulatorGenerator g1 = [](int s) { return SpatialFunction([s](const Vector3d&) { return double(s); }); };
  const SimulatorGenerator g2 = [](int s) {
    return SpatialFunction([s](const Vector3d&) { return 1e-10 * double(s); });
  };
  for (int seed : {0, 31337, -2}) {
    std::mt19937 engine(static_cast<std::uint32_t>(seed));
    const int a = static_cast<int>(engine()), b = static_cast<int>(engine());
    EXPECT_EQ(create_simulator_generator({g1, g2})(seed)(Vector3d::Zero()), 0.0 + a + 1e-10 * b);
    EXPECT_EQ(create_simulator_generator({g2, g1})(seed)(Vector3d::Zero()), 0.0 + 1e-10 * a + b);
  }
  EXPECT_EQ(create_simulator_generator(std::vector<SimulatorGenerator>{})(4)(Vector3d(1, 2, 3)), 0.0);
}

}  // namespace
}  // namespace kestrune
