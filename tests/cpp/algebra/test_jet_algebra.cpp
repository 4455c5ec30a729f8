// Derivative lanes of the algebra, which Python cannot seed (Jets built there
// are constants): every lane of the Jet results is checked against central
// differences of the double instantiation, with the seven lanes seeded on
// seven parameters that the entries depend on.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <vector>

#include "algebra/jet_list.hpp"
#include "algebra/jet_matrix.hpp"

namespace kestrune {
namespace {

using Params = std::array<double, 7>;
// A central difference errs by about the step squared, here 1e-12, plus rounding of roughly 1e-16
// / 1e-6 = 1e-10 for values near one, so both stay far below the 1e-6 tolerance the lanes are held
// to.
constexpr double kStep = 1e-6;
// The point every comparison is made at. Entry 0 must stay away from zero because one test divides
// by p[0].
const Params kAt = {0.3, -0.7, 1.1, 0.4, -0.2, 0.9, 0.5};

// Lane i gets a unit seed on parameter i, so lane i of any result is its partial derivative with
// respect to p[i].
std::array<Jet, 7> seeded(const Params& p) {
  std::array<Jet, 7> jets;
  for (int i = 0; i < 7; ++i) jets[i] = Jet(p[i], i);
  return jets;
}

// A 3 by 3 matrix whose entries mix the parameters; well conditioned near kAt.
template <typename T>
JetMatrix<T> matrix_of(const std::array<T, 7>& p) {
  // Constants are wrapped in T so that one body serves double and Jet; as Jets they carry zero
  // lanes.
  const T one(1.0);
  // At kAt the rows are (4.3, -0.77, 0.4), (-0.2, 3.81, 0.5) and (0.15, 1.1, 4.3). Each diagonal
  // entry exceeds the sum of the other magnitudes in its row, which keeps the inverse well
  // defined.
  return JetMatrix<T>(std::vector<std::vector<T>>{
      {T(4.0) + p[0], p[1] * p[2], p[3]},
      {p[4], T(3.0) + p[5] * p[5], one - p[6]},
      {p[0] * p[6], p[2], T(5.0) + p[1]},
  });
}

// At kAt this gives (0.7, 0.14, 1.55). Parameter 2 does not occur, so lane 2 of the list itself is
// zero.
template <typename T>
JetList<T> list_of(const std::array<T, 7>& p) {
  return JetList<T>(std::vector<T>{p[0] + p[3], p[1] * p[4], T(2.0) - p[5] * p[6]});
}

std::array<double, 7> as_doubles(const Params& p) { return p; }

// Central differences of every number the function returns, one per lane.
std::vector<Params> central_differences(const std::function<std::vector<double>(const Params&)>& f) {
  // One extra evaluation finds the number of outputs; f must return that many at every point,
  // since the results are indexed unchecked below.
  const std::size_t n = f(kAt).size();
  std::vector<Params> d(n);
  for (int lane = 0; lane < 7; ++lane) {
    // Fresh copies for each lane keep the other six parameters at kAt.
    Params up = kAt, down = kAt;
    up[lane] += kStep;
    down[lane] -= kStep;
    const std::vector<double> fu = f(up), fd = f(down);
    for (std::size_t k = 0; k < n; ++k) d[k][lane] = (fu[k] - fd[k]) / (2.0 * kStep);
  }
  return d;
}

void expect_jets_match(const std::vector<Jet>& jets, const std::function<std::vector<double>(const Params&)>& f) {
  const std::vector<double> values = f(kAt);
  const std::vector<Params> lanes = central_differences(f);
  // Guards the indexing below. A failed ASSERT leaves only this helper, and the calling test goes
  // on.
  ASSERT_EQ(jets.size(), values.size());
  for (std::size_t k = 0; k < jets.size(); ++k) {
    // Values come from the same formula in both instantiations and must agree to 1e-12, while
    // lanes are compared with an approximation and get 1e-6. Adding 1 makes the bound absolute
    // near zero: an expected lane of 3 allows 4e-6.
    EXPECT_NEAR(jets[k].a, values[k], 1e-12 * (1.0 + std::abs(values[k]))) << "entry " << k;
    for (int lane = 0; lane < 7; ++lane)
      EXPECT_NEAR(jets[k].v[lane], lanes[k][lane], 1e-6 * (1.0 + std::abs(lanes[k][lane])))
          << "entry " << k << " lane " << lane;
  }
}

// Row by row, so entry k of a 3 by 3 matrix is row k / 3, column k % 3 in the failure messages.
template <typename T>
std::vector<T> flatten(const JetMatrix<T>& m) {
  std::vector<T> out;
  for (const auto& row : m.rows) out.insert(out.end(), row.begin(), row.end());
  return out;
}

TEST(JetMatrixLanes, InverseMatchesFiniteDifferences) {
  const JetMatrix<Jet> inv = matrix_of(seeded(kAt)).inverse();
  ASSERT_EQ(inv.rows.size(), 3u);
  expect_jets_match(flatten(inv), [](const Params& p) { return flatten(matrix_of(as_doubles(p)).inverse()); });
}

// The product is the identity whatever the parameters are, so its derivatives must cancel to zero.
// No difference quotient is involved, which allows the tight bound on the lanes too.
TEST(JetMatrixLanes, InverseTimesMatrixIsConstantIdentity) {
  const JetMatrix<Jet> a = matrix_of(seeded(kAt));
  const std::vector<Jet> product = flatten(a.inverse() * a);
  for (std::size_t k = 0; k < product.size(); ++k) {
    // Flat indices 0, 4 and 8 are the diagonal.
    EXPECT_NEAR(product[k].a, k % 4 == 0 ? 1.0 : 0.0, 1e-12);
    for (int lane = 0; lane < 7; ++lane) EXPECT_NEAR(product[k].v[lane], 0.0, 1e-12);
  }
}

TEST(JetMatrixLanes, DivisionsAndProductsMatchFiniteDifferences) {
  const auto p = seeded(kAt);
  const JetMatrix<Jet> a = matrix_of(p);
  const JetList<Jet> v = list_of(p);
  expect_jets_match(flatten(a / v), [](const Params& q) { return flatten(matrix_of(q) / list_of(q)); });
  expect_jets_match(flatten(a * a / a.inverse()),
                    [](const Params& q) { return flatten(matrix_of(q) * matrix_of(q) / matrix_of(q).inverse()); });
  expect_jets_match((a * v).values, [](const Params& q) { return (matrix_of(q) * list_of(q)).values; });
  expect_jets_match({a.norm()}, [](const Params& q) { return std::vector<double>{matrix_of(q).norm()}; });
}

TEST(JetListLanes, DotNormAndScalarOperationsMatchFiniteDifferences) {
  const auto p = seeded(kAt);
  const JetList<Jet> v = list_of(p), w = JetList<Jet>(std::vector<Jet>{p[6], p[5], p[4] * p[3]});
  // Repeats the entries of w in doubles; the two must be changed together.
  const auto w_of = [](const Params& q) { return JetList<double>(std::vector<double>{q[6], q[5], q[4] * q[3]}); };
  expect_jets_match({jetlist_dot(v, w), jetlist_norm(v)}, [&](const Params& q) {
    return std::vector<double>{jetlist_dot(list_of(q), w_of(q)), jetlist_norm(list_of(q))};
  });
  // The scalars p[2] and p[0] carry seeds of their own, so the product and quotient rules are
  // exercised as well as the list's lanes.
  expect_jets_match(((v + w) * p[2] / p[0] - w).values,
                    [&](const Params& q) { return ((list_of(q) + w_of(q)) * q[2] / q[0] - w_of(q)).values; });
}

// Long enough for the dot product's partial sums: three full blocks and a
// tail, every parameter in several of them.
template <typename T>
JetList<T> long_list_of(const std::array<T, 7>& p, double shift) {
  JetList<T> out(27);
  // Parameters 0 to 5 occur four times and parameter 6 three times, each time with another weight.
  // Element 8 with shift 0.5 is -0.7 * 1.8 + 0.5 = -0.76.
  for (std::size_t i = 0; i < out.size(); ++i) out.values[i] = p[i % 7] * T(1.0 + 0.1 * i) + T(shift);
  return out;
}

TEST(JetListLanes, DotAndNormOfLongListsMatchFiniteDifferences) {
  const auto p = seeded(kAt);
  expect_jets_match({jetlist_dot(long_list_of(p, 0.5), long_list_of(p, -1.0)), jetlist_norm(long_list_of(p, 0.5))},
                    [](const Params& q) {
                      return std::vector<double>{jetlist_dot(long_list_of(q, 0.5), long_list_of(q, -1.0)),
                                                 jetlist_norm(long_list_of(q, 0.5))};
                    });
}

// The derivative of a norm is (v . dv) / |v|, which is 0 / 0 at zero, while the value itself is a
// plain 0.
TEST(JetListLanes, NormOfZeroHasNanLanes) {
  // A single zero entry and a single row without entries both have norm 0; a matrix without rows
  // throws instead, as the last test checks.
  for (const JetMatrix<Jet>& zero : {JetMatrix<Jet>(std::vector<std::vector<Jet>>{{Jet(0.0)}}),
                                     JetMatrix<Jet>(std::vector<std::vector<Jet>>{{}})}) {
    const Jet n = zero.norm();
    EXPECT_EQ(n.a, 0.0);
    for (int lane = 0; lane < 7; ++lane) EXPECT_TRUE(std::isnan(n.v[lane]));
  }
  const Jet n = jetlist_norm(JetList<Jet>(2));
  EXPECT_EQ(n.a, 0.0);
  for (int lane = 0; lane < 7; ++lane) EXPECT_TRUE(std::isnan(n.v[lane]));
}

TEST(JetList, ZerosVector3AndListsOfLists) {
  const JetList<Jet> zeros(3);
  for (const Jet& x : zeros.values) EXPECT_TRUE(x == Jet(0.0) && x.v.isZero());
  // Plain doubles become constants, hence the zero lanes expected below.
  const JetList<Jet> xyz = jetlist_from_vector3<Jet>(Eigen::Vector3d(1.0, -2.0, 3.5));
  ASSERT_EQ(xyz.size(), 3u);
  EXPECT_EQ(xyz[1].a, -2.0);
  EXPECT_TRUE(xyz[2].v.isZero());

  // The list-of-lists type holds lists by value: a copy is independent.
  JetList<JetList<Jet>> nested(2);
  EXPECT_TRUE(nested[0].values.empty());
  nested[1] = xyz;
  JetList<JetList<Jet>> copy = nested;
  copy[1][0] = Jet(9.0);
  EXPECT_EQ(nested[1][0].a, 1.0);
  EXPECT_EQ(copy.size(), 2u);
}

TEST(JetAlgebraErrors, ExceptionTypesSeenByOtherCallers) {
  const JetList<double> two(2), three(3);
  EXPECT_THROW(jetlist_minus_jetlist(three, two), std::invalid_argument);
  EXPECT_THROW(jetlist_plus_jetlist(three, two), std::invalid_argument);
  EXPECT_THROW(jetlist_plus_jetlist(two, three), std::invalid_argument);
  EXPECT_THROW(jetlist_dot(three, two), std::invalid_argument);
  // EXPECT_THROW would check the type only, and the message matters here too.
  try {
    jetmatrix_norm(JetMatrix<Jet>());
    FAIL() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "invalid vector subscript");
  }
}

}  // namespace
}  // namespace kestrune
