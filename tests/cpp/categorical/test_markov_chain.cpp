// What Python cannot reach of the categorical code: expression cells over
// nodes that read the locations (Python has no arithmetic on nodes here),
// derivative lanes through a transiogram (Jets made in Python are constants),
// and run() with samplers of the caller's own, which see the neighbour lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "categorical/markov_chain.hpp"
#include "categorical/transiogram.hpp"
#include "core/random.hpp"
#include "../test_helpers.hpp"

namespace kestrune {
namespace {

using test::random_points;

template <typename T>
using Nodes = ast_of<T>;

// p_ab(h) = pi_b + (delta_ab - pi_b) / (1 + (h / a)^2), h = |u - v|, with the
// range a a variable of the tree, so that Jet lanes of a reach every cell.
template <typename T>
AbstractTransiogram<T> rational(const std::vector<double>& pi, std::shared_ptr<typename Nodes<T>::Variable> range,
                                std::shared_ptr<typename Nodes<T>::Variable> u,
                                std::shared_ptr<typename Nodes<T>::Variable> v) {
  using N = Nodes<T>;
  std::vector<std::vector<std::shared_ptr<typename N::Expression>>> cells(pi.size());
  for (std::size_t a = 0; a < pi.size(); ++a)
    for (std::size_t b = 0; b < pi.size(); ++b) {
      const double pb = pi[b], delta = a == b ? 1.0 : 0.0;
      cells[a].push_back(std::make_shared<typename N::Transformation>(typename N::ScalarMap([=](T) -> T {
        const JetList<T> lag = u->eval_vector() - v->eval_vector();
        const T h2 = jetlist_dot(lag, lag);
        const T& r = range->eval();
        return T(pb) + T(delta - pb) / (T(1.0) + h2 / (r * r));
      })));
    }
  return AbstractTransiogram<T>(u, v, cells);
}

TEST(Transiogram, ExpressionCellsReadTheLocationsAndCarryLanes) {
  using N = Nodes<Jet>;
  Jet a(2.0);
  a.v[3] = 1.0;  // d/da in lane 3
  auto range = std::make_shared<N::Variable>("a", a);
  auto u = std::make_shared<N::Variable>("u", Jet(0.0));  // scalar until a cell writes it
  auto v = std::make_shared<N::Variable>("v", Jet(0.0));
  const std::vector<double> pi{0.2, 0.5, 0.3};
  const AbstractTransiogram<Jet> t = rational<Jet>(pi, range, u, v);

  const JetList<Jet> x = jetlist_from_vector3<Jet>(Vector3d(1.0, 2.0, 2.0));
  const JetList<Jet> y = jetlist_from_vector3<Jet>(Vector3d(0.0, 0.0, 0.0));
  const JetList<Jet> row = t.evaluate_row(1, x, y);
  ASSERT_EQ(row.size(), 3u);
  const double h2 = 9.0, g = 1.0 / (1.0 + h2 / 4.0);
  const double dg_da = g * g * 2.0 * h2 / 8.0;  // d/da of 1 / (1 + h^2 / a^2)
  for (std::size_t b = 0; b < 3; ++b) {
    const double delta = b == 1 ? 1.0 : 0.0;
    EXPECT_NEAR(row[b].a, pi[b] + (delta - pi[b]) * g, 1e-14) << b;
    EXPECT_NEAR(row[b].v[3], (delta - pi[b]) * dg_da, 1e-14) << b;
    for (int lane : {0, 1, 2, 4, 5, 6}) EXPECT_EQ(row[b].v[lane], 0.0);
  }
  // The cells leave u and v as vector variables holding the last locations.
  EXPECT_EQ(u->variable_type, value_kind::vector);
  EXPECT_EQ(v->variable_type, value_kind::vector);
  EXPECT_EQ(u->vector_value->values[2].a, 2.0);
  EXPECT_EQ(t.evaluate(0, 0, x, x).a, 1.0);  // p_ab(0) = delta_ab
  EXPECT_THROW(t.evaluate(0, 3, x, y), std::out_of_range);
  EXPECT_THROW(t.evaluate_row(-1, x, y), std::out_of_range);
}

// The points of `pts` listed in `ids` that a search from c returns, by brute
// force in the ellipsoid's space: within r when r > 0, else the knn nearest.
std::vector<std::size_t> nearest(const Points& pts, const std::vector<std::size_t>& ids, const Vector3d& c,
                                 const Ellipsoid& e, double r, int knn) {
  std::vector<std::pair<double, std::size_t>> d;
  for (std::size_t id : ids) d.emplace_back(e.distance(pts[id] - c), id);
  std::sort(d.begin(), d.end());
  std::vector<std::size_t> out;
  for (const auto& [dist, id] : d) {
    if (r > 0 ? dist >= r : out.size() >= static_cast<std::size_t>(knn)) break;
    out.push_back(id);
  }
  return out;
}

class OwnSamplers : public ::testing::TestWithParam<std::pair<double, int>> {};

// The samplers here draw nothing, so the path is the engine's shuffle alone
// and call k is for target path[k]. Each answers with that target's index, so
// that the categories in later neighbour lists show where they came from.
TEST_P(OwnSamplers, SeeTheDataThenTheTargetsDrawnBefore) {
  const auto [r, knn] = GetParam();
  using Sim = markov_chain_simulation<double, int>;
  const Ellipsoid ani(3.0, 1.5, 1.0, 40.0, 10.0, 0.0);
  const Points targets = random_points(150, 11), data = random_points(30, 12);
  std::vector<int> values(data.size());
  std::vector<std::size_t> all_data(data.size()), drawn;
  for (std::size_t j = 0; j < data.size(); ++j) {
    values[j] = 1000 + static_cast<int>(j);
    all_data[j] = j;
  }
  const int seed = 99;
  std::vector<std::size_t> path(targets.size());
  for (std::size_t i = 0; i < path.size(); ++i) path[i] = i;
  RNG engine = make_engine(seed);
  shuffle(path, engine);

  // (target, whether the conditional sampler was called, neighbour list right)
  std::vector<std::tuple<std::size_t, bool, bool>> calls;
  const auto expected_neighbors = [&](std::size_t i) {
    CategoryNeighbors expected;
    for (std::size_t j : nearest(data, all_data, targets[i], ani, r, knn)) expected.emplace_back(data[j], values[j]);
    for (std::size_t j : nearest(targets, drawn, targets[i], ani, r, knn))
      expected.emplace_back(targets[j], static_cast<int>(j));
    return expected;
  };
  auto unconditional = std::make_shared<Sim::UnconditionalSampler>([&](RNG&, const double& value) {
    EXPECT_EQ(value, 0.0);
    const std::size_t i = path[calls.size()];
    calls.emplace_back(i, false, expected_neighbors(i).empty());
    drawn.push_back(i);
    return static_cast<int>(i);
  });
  auto conditional = std::make_shared<Sim::ConditionalSampler>(
      [&](RNG&, const CategoryNeighbors& neighbors, const Vector3d& x, const double& value) {
        EXPECT_EQ(value, 0.0);
        const std::size_t i = path[calls.size()];
        EXPECT_EQ(x, targets[i]);
        calls.emplace_back(i, true, neighbors == expected_neighbors(i));
        drawn.push_back(i);
        return static_cast<int>(i);
      });
  const AbstractTransiogram<double> unused;  // the samplers never read it
  const std::vector<int> result =
      Sim::run(targets, data, values, unused, ani, r, knn, seed, unconditional, conditional);

  ASSERT_EQ(calls.size(), targets.size());
  int n_unconditional = 0;
  for (const auto& [i, by_conditional, right] : calls) {
    EXPECT_TRUE(right) << "target " << i << (by_conditional ? " (conditional)" : " (unconditional)");
    n_unconditional += !by_conditional;
  }
  for (std::size_t i = 0; i < targets.size(); ++i) EXPECT_EQ(result[i], static_cast<int>(i));
  // knn 0 leaves every target without neighbours; a radius leaves some.
  if (r > 0) {
    EXPECT_GT(n_unconditional, 0);
  } else {
    EXPECT_EQ(n_unconditional, knn == 0 ? static_cast<int>(targets.size()) : 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, OwnSamplers,
                         ::testing::Values(std::make_pair(-1.0, 6), std::make_pair(-1.0, 40),
                                           std::make_pair(-1.0, 0), std::make_pair(0.6, 32),
                                           std::make_pair(1.5, 0)));

}  // namespace
}  // namespace kestrune
