// The differentiable covariance builders have no Python face; the fits stand
// on their derivative lanes, which are checked here against central
// differences of the double instantiation.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "fit/cov_jet.hpp"
#include "core/globals.hpp"

namespace kestrune {
namespace {

// The step is absolute and the same for sills, sizes and angles. The truncation error of a central
// difference goes with its square, about 1e-12, and rounding adds about 1e-16 / 1e-6 = 1e-10 for
// values near 1, both well below the tolerance of 1e-6 used on the lanes.
constexpr double kStep = 1e-6;

// Jets holding the given values, lane i seeded on values[i].
std::array<Jet, 7> seeded(const std::array<double, 7>& values) {
  // A Jet carries one derivative lane for each of the seven parameters, so a single evaluation
  // yields the whole gradient, in the order of the values.
  std::array<Jet, 7> jets;
  for (int i = 0; i < 7; ++i) jets[i] = Jet(values[i], i);
  return jets;
}

void expect_lanes_match(const Jet& jet, const std::array<double, 7>& numeric) {
  // The tolerance is absolute near zero and relative for large derivatives: 1e-6 at 0, about 1e-4
  // at 100.
  for (int i = 0; i < 7; ++i)
    EXPECT_NEAR(jet.v[i], numeric[i], 1e-6 * (1.0 + std::abs(numeric[i]))) << "lane " << i;
}

// Central differences of f over the seven parameters.
template <typename F>
std::array<double, 7> central_differences(F f, std::array<double, 7> p) {
  std::array<double, 7> d;
  for (int i = 0; i < 7; ++i) {
    const double keep = p[i];
    // Each coordinate is moved alone and put back before the next; otherwise a later difference
    // would be taken at a shifted point.
    p[i] = keep + kStep;
    const double up = f(p);
    p[i] = keep - kStep;
    const double down = f(p);
    p[i] = keep;
    d[i] = (up - down) / (2 * kStep);
  }
  return d;
}

TEST(AnisotropyMatrix, IsTheEllipsoidCompositionOnRadians) {
  // The first angle runs from 90 degrees downwards: PI / 2 here is 0 degrees in the Ellipsoid.
  const Matrix3d m = anisotropy_matrix<double>(10, 5, 1, PI / 2, 0, 0);
  EXPECT_TRUE(m.isApprox(Ellipsoid(10, 5, 1, 0, 0, 0).matrix(), 1e-14));

  // In degrees these are 90 - 40.1 = 49.9, 22.9 and 108.9; the second changes its sign.
  const double a1 = 0.7, a2 = -0.4, a3 = 1.9;
  const Matrix3d general = anisotropy_matrix<double>(30, 8, 2, a1, a2, a3);
  const Ellipsoid same(30, 8, 2, 90 - a1 * 180 / PI, -a2 * 180 / PI, a3 * 180 / PI);
  EXPECT_TRUE(general.isApprox(same.matrix(), 1e-12));

  // A first size that is zero, negative or as small as 1e-31 acts as size 1. The comparison is
  // exact because the same matrix must come out, not a close one.
  for (double tiny : {0.0, 1e-31, -2.0})
    EXPECT_EQ(anisotropy_matrix<double>(tiny, 5, 1, a1, a2, a3), anisotropy_matrix<double>(1, 5, 1, a1, a2, a3));
}

// The parameter is the integer code of the covariance type.
class CovLanes : public ::testing::TestWithParam<int> {};

TEST_P(CovLanes, MatchCentralDifferences) {
  const auto type = Covariance::Type(GetParam());
  // Order: sill, three sizes, three angles in radians. The sizes differ from each other because
  // with equal ones a rotation would change nothing and the angle lanes would be trivially 0.
  const std::array<double, 7> p{1.3, 12.0, 7.0, 3.0, 0.4, -0.3, 0.9};
  const Vector3d lags[] = {{3.0, 2.0, 1.0}, {-1.0, 0.5, 0.8}, {0.2, -4.0, 0.3}};
  for (const Vector3d& lag : lags) {
    const auto j = seeded(p);
    const Jet value = create_cov<Jet>(type, j[0], j[1], j[2], j[3], j[4], j[5], j[6])(to_jet_vec3(lag));
    auto plain = [&](const std::array<double, 7>& q) {
      return create_cov<double>(type, q[0], q[1], q[2], q[3], q[4], q[5], q[6])(lag);
    };
    EXPECT_DOUBLE_EQ(value.a, plain(p));
    // The value itself: sill times the plain kernel of the Ellipsoid's scaled
    // length, the angles turned back into degrees.
    const Ellipsoid e(p[1], p[2], p[3], 90.0 - p[4] * 180.0 / PI, -p[5] * 180.0 / PI, p[6] * 180.0 / PI);
    const double expected = p[0] * make_kernel(type)(e.distance(lag));
    EXPECT_NEAR(value.a, expected, 1e-12 * std::abs(expected)) << "code " << int(type);
    expect_lanes_match(value, central_differences(plain, p));
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, CovLanes, ::testing::Values(1, 2, 3, 5));

TEST(CovLanes, AreFiniteAtTheZeroLag) {
  // The derivative of a square root is infinite at 0, so a length taken carelessly there turns the
  // lanes into NaN. NaN equals nothing, so the exact comparisons below catch it too.
  const auto j = seeded({1.3, 12.0, 7.0, 3.0, 0.4, -0.3, 0.9});
  for (int code : {1, 2, 3, 4, 5}) {
    const Jet value =
        create_cov<Jet>(Covariance::Type(code), j[0], j[1], j[2], j[3], j[4], j[5], j[6])(zero_jet_vec3());
    // Code 5 has a finite ceiling of 1e6 at zero distance; the other kernels start at 1.
    const double kernel_at_zero = code == 5 ? 1e6 : 1.0;
    EXPECT_EQ(value.a, 1.3 * kernel_at_zero) << "code " << code;
    // Only the sill moves the value at the zero lag.
    EXPECT_EQ(value.v[0], kernel_at_zero) << "code " << code;
    for (int i = 1; i < 7; ++i) EXPECT_EQ(value.v[i], 0.0) << "code " << code << " lane " << i;
  }
}

// The nugget counts a length of 1e-31 as zero but not 1e-30. IDW is the inverse square, 1 / 0.5^2
// = 4, yet gives 1e6 at 9e-7, where the plain quotient would be about 1.2e12. A code without a
// kernel of its own, 11, gives the sill at zero and nothing at 1e-20.
TEST(CovValues, NuggetAndIdwThresholds) {
  const auto nugget = create_cov<double>(Covariance::NUGGET, 2, 1, 1, 1, 0, 0, 0);
  EXPECT_EQ(nugget(Vector3d::Zero()), 2.0);
  EXPECT_EQ(nugget(Vector3d(1e-30, 0, 0)), 0.0);
  EXPECT_EQ(nugget(Vector3d(1e-31, 0, 0)), 2.0);
  const auto idw = create_cov<double>(Covariance::IDW, 1, 1, 1, 1, 0, 0, 0);
  EXPECT_EQ(idw(Vector3d(9e-7, 0, 0)), 1e6);
  EXPECT_DOUBLE_EQ(idw(Vector3d(0.5, 0, 0)), 4.0);
  const auto unknown = create_cov<double>(Covariance::Type(11), 2, 1, 1, 1, 0, 0, 0);
  EXPECT_EQ(unknown(Vector3d::Zero()), 2.0);
  EXPECT_EQ(unknown(Vector3d(1e-20, 0, 0)), 0.0);
}

TEST(NestedCov, NuggetTermUsesTheRawLagLength) {
  std::vector<generic_cov_structure<double>> structures(1);
  // Divided by a size of 1e-20, the lag 1e-11 would be 1e9 long and lose the nugget. With sill 0
  // the structure adds nothing, so the results show the nugget alone: present at 1e-11, gone at
  // 1e-10.
  const double block[7] = {0.0, 1e-20, 1e-20, 1e-20, 0, 0, 0};  // a tiny structure of sill 0
  structures[0] = generic_cov_structure<double>(Covariance::SPHERICAL, block);
  const auto model = create_nested_cov<double>(structures, 0.3);
  EXPECT_EQ(model(Vector3d(1e-11, 0, 0)), 0.3);
  EXPECT_EQ(model(Vector3d(1e-10, 0, 0)), 0.0);
}

TEST(NormalizedNestedCov, SillsAndNuggetAreDividedByTheirTotal) {
  // Seven values per structure, then the nugget. The total is 1 + 3 = 4, so the structure keeps
  // 0.25 and the nugget 0.75, which add up to 1 at the zero lag. At 5 of 10 the nugget is gone and
  // the spherical kernel is 1 - 1.5 * 0.5 + 0.5 * 0.125 = 0.3125.
  const double block[8] = {1, 10, 10, 10, 0, 0, 0, 3};
  const auto model = create_normalized_nested_cov<double>(Covariance::SPHERICAL, 1, block);
  EXPECT_DOUBLE_EQ(model(Vector3d::Zero()), 1.0);
  EXPECT_DOUBLE_EQ(model(Vector3d(5, 0, 0)), 0.25 * 0.3125);

  // With no structures, or a negative count, the nugget is the first value of the block, and 2 / 2
  // = 1.
  const double nugget_only[1] = {2.0};
  for (int n : {0, -3}) EXPECT_EQ(create_normalized_nested_cov<double>(Covariance::GAUSSIAN, n, nugget_only)(
                                      Vector3d::Zero()),
                                  1.0);
}

TEST(NormalizedNestedCov, LanesMatchCentralDifferences) {
  // Two gaussian structures; the lanes follow both sills, the nugget and four
  // shape parameters, so the quotient rule of the normalisation is exercised.
  std::array<double, 15> block{0.6, 12, 6, 2, 0.3, 0.1, -0.2, 0.4, 30, 20, 5, -0.5, 0.2, 0.7, 0.25};
  // Indices 0 and 7 are the sills and 14 the nugget; 1 and 5 are a size and an angle of the first
  // structure, 9 and 13 of the second. A Jet has seven lanes, so the other eight values stay
  // constant.
  const std::array<int, 7> followed{0, 1, 5, 7, 9, 13, 14};
  const Vector3d lags[] = {{3.0, 2.0, 1.0}, {0.0, 0.0, 0.0}, {-7.0, 4.0, 0.5}};
  for (const Vector3d& lag : lags) {
    std::array<Jet, 15> jets;
    for (int i = 0; i < 15; ++i) jets[i] = Jet(block[i]);
    // The lane number is the position in `followed`, not in the block; `plain` maps back the same
    // way, so both gradients share one order.
    for (int lane = 0; lane < 7; ++lane) jets[followed[lane]].v[lane] = 1.0;
    const Jet value = create_normalized_nested_cov<Jet>(Covariance::GAUSSIAN, 2, jets.data())(to_jet_vec3(lag));

    std::array<double, 7> p;
    for (int lane = 0; lane < 7; ++lane) p[lane] = block[followed[lane]];
    auto plain = [&](const std::array<double, 7>& q) {
      std::array<double, 15> b = block;
      for (int lane = 0; lane < 7; ++lane) b[followed[lane]] = q[lane];
      return create_normalized_nested_cov<double>(Covariance::GAUSSIAN, 2, b.data())(lag);
    };
    EXPECT_DOUBLE_EQ(value.a, plain(p));
    // At the zero lag the value is 1 whatever the parameters: lanes 0.
    expect_lanes_match(value, central_differences(plain, p));
  }
}

TEST(SoftResidual, ValuesAndLanes) {
  // Up to 1 in magnitude a residual is unchanged; beyond, it grows as 1 + (|r|^p - 1) / p and
  // keeps its sign. For 4 and p = 0.5 that is 1 + (2 - 1) / 0.5 = 3.
  const std::pair<double, double> cases[] = {{0.5, 0.5}, {1.0, 1.0}, {-1.0, -1.0}, {4.0, 3.0}, {-4.0, -3.0}};
  for (const auto& [r, expected] : cases) EXPECT_DOUBLE_EQ(soft_residual<double>(r, 0.5), expected);
  // NaN must come through, so that a broken residual is not mistaken for a small one.
  EXPECT_TRUE(std::isnan(soft_residual<double>(std::nan(""), 0.5)));

  Jet r(4.0);
  // Lanes of 2 rather than 1 show that the incoming derivative is multiplied, not replaced: 2 *
  // 0.5 = 1.
  r.v.setConstant(2.0);
  const Jet damped = soft_residual<Jet>(r, 0.5);
  EXPECT_DOUBLE_EQ(damped.a, 3.0);
  for (int i = 0; i < 7; ++i) EXPECT_DOUBLE_EQ(damped.v[i], 1.0);  // scaled by |r|^(p - 1) = 0.5

  for (double p : {0.5, 0.3}) {
    // The points lie on both sides of the change at magnitude 1 and further from it than the step,
    // so neither difference straddles two branches.
    for (double x : {-7.5, -2.5, 0.3, 1.6, 20.0}) {
      const double numeric =
          (soft_residual<double>(x + kStep, p) - soft_residual<double>(x - kStep, p)) / (2 * kStep);
      EXPECT_NEAR(soft_residual<Jet>(Jet(x, 0), p).v[0], numeric, 1e-6) << x;
    }
  }
}

}  // namespace
}  // namespace kestrune
