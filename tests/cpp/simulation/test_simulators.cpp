// What Python cannot reach of white noise and conditional simulation: the
// moments of white noise and its values on threads of teams that the library
// did not start, and `simulate` driven by a hand-written nearest-datum
// estimator that records what it is given (no Python code can write an
// Estimator).
#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/neighborhood.hpp"
#include "core/parallel.hpp"
#include "core/random.hpp"
#include "core/threads.hpp"
#include "simulation/simulators.hpp"

namespace kestrune {
namespace {

const Vector3d kOrigin(0.0, 0.0, 0.0);

// n distinct points along a line.
Points distinct_points(int n) {
  Points points;
  points.reserve(n);
  for (int i = 0; i < n; ++i) points.emplace_back(0.25 * i, -0.5 * i, 1.0 + i);
  return points;
}

TEST(WhiteNoise, MomentsOverManyPoints) {
  const double amplitude = 2.5;
  const int n = 200000;
  const SpatialFunction noise = create_nugget_simulator(amplitude, 2024);
  const std::vector<double> v = evaluate_simulator(noise, distinct_points(n), 0);
  double mean = 0.0;
  for (double x : v) mean += x;
  mean /= n;
  double var = 0.0;
  for (double x : v) var += (x - mean) * (x - mean);
  var /= n - 1;
  const double a2 = amplitude * amplitude;
  EXPECT_NEAR(mean, 0.0, 4.0 * amplitude / std::sqrt(n));
  EXPECT_NEAR(var, a2, 4.0 * a2 * std::sqrt(2.0 / n));
}

TEST(WhiteNoise, APointKeepsItsValueAndTheSeedDecides) {
  const SpatialFunction a = create_nugget_simulator(1.0, 77);
  const SpatialFunction b = create_nugget_simulator(1.0, 77);
  const SpatialFunction other = create_nugget_simulator(1.0, 78);
  const SpatialFunction copy_of_a = a;
  const Vector3d p(5, 6, 7);
  const double a1 = a(kOrigin);
  EXPECT_EQ(a(kOrigin), a1);
  EXPECT_EQ(copy_of_a(kOrigin), a1);
  EXPECT_EQ(b(p), a(p));
  EXPECT_EQ(b(kOrigin), a1);
  EXPECT_NE(a(p), a1);
  EXPECT_NE(other(kOrigin), a1);
  EXPECT_EQ(a1, point_normal(77, 0.0, 0.0, 0.0));
  EXPECT_EQ(create_nugget_simulator(3.0, 77)(p), 3.0 * a(p));
}

// Runs one evaluation per thread of a team of `team` threads, all at the same
// point, and returns the values by thread number (empty if OpenMP gave a
// smaller team).
std::vector<double> one_call_per_thread(const SpatialFunction& f, int team, const Vector3d& at) {
  std::vector<double> values(team, std::nan(""));
  std::atomic<bool> full_team{true};
  // A region of its own, since the team may be larger than the library's
  // loop would start; it tells a ThreadSanitizer run how the team is ordered
  // as that loop does.
  parallel_detail::TeamOrder order;
  order.fork();
#pragma omp parallel num_threads(team)
  {
    order.enter();
    if (omp_get_num_threads() != team) full_team = false;
    values[omp_get_thread_num()] = f(at);
    order.leave();
  }
  order.join();
  if (!full_team) values.clear();
  return values;
}

TEST(WhiteNoise, EveryThreadOfAnyTeamReadsTheSameValue) {
  // A team larger than the thread rule's count, started outside the
  // library's loops: no per-thread state, so every thread sees the point's
  // one value.
  const int team = check_n_threads(0) + 1;
  const Vector3d at(1.5, -2.0, 3.25);
  const SpatialFunction noise = create_nugget_simulator(3.0, 5);
  const std::vector<double> got = one_call_per_thread(noise, team, at);
  if (got.empty()) GTEST_SKIP() << "OpenMP gave a smaller team";
  for (int t = 0; t < team; ++t) EXPECT_EQ(got[t], noise(at)) << "thread " << t;
}

TEST(EvaluateSimulator, KeepsPointOrderAndHandlesNoPoints) {
  const SpatialFunction f = [](const Vector3d& x) { return x.x() + 10.0 * x.y() + 100.0 * x.z(); };
  Points locs;
  for (int i = 0; i < 57; ++i) locs.emplace_back(i, -i, 0.5 * i);
  for (int n_threads : {1, 4, 0}) {
    const std::vector<double> v = evaluate_simulator(f, locs, n_threads);
    ASSERT_EQ(v.size(), locs.size());
    for (std::size_t i = 0; i < locs.size(); ++i) EXPECT_EQ(v[i], f(locs[i]));
  }
  EXPECT_TRUE(evaluate_simulator(f, Points{}, 0).empty());
}

// A deterministic field with no symmetry, to tell the points apart.
double field(const Vector3d& x) { return x.x() + 2.0 * x.y() - 0.5 * x.z(); }

// Conditioning runs: data on a line, a nearest-datum estimator within radius
// 1.5 (NaN beyond), and a record of what the estimator was given.
class Conditioning : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 6; ++i) {
      data_locs.emplace_back(2.0 * i, 0.0, 0.0);
      data.push_back(10.0 + i * i);
    }
    neighborhood = std::make_unique<Neighborhood>(data_locs);
    estimator = [this](const Points& targets, const Neighborhood& nei, const Points& locs,
                       const std::vector<double>& values, int n_threads) {
      ++estimator_calls;
      seen_n_threads = n_threads;
      seen_residuals = values;
      seen_locs = locs;
      std::vector<double> out;
      for (const Vector3d& t : targets) {
        const auto found = nei.find_neighbors(t, 1.5);
        out.push_back(found.empty() ? std::nan("") : values[found.front()]);
      }
      return out;
    };
  }

  Points data_locs;
  std::vector<double> data;
  std::unique_ptr<Neighborhood> neighborhood;
  Estimator estimator;
  int estimator_calls = 0;
  int seen_n_threads = -1;
  std::vector<double> seen_residuals;
  Points seen_locs;
};

TEST_F(Conditioning, AddsEstimatedResidualsToTheSimulation) {
  const Points targets = {Vector3d(0.4, 0.3, 0.0), Vector3d(6.0, 0.0, 0.0), Vector3d(9.2, -0.5, 1.0),
                          Vector3d(50.0, 0.0, 0.0)};
  const std::vector<double> got = simulate(field, estimator, targets, *neighborhood, data_locs, data, 0);
  EXPECT_EQ(seen_n_threads, check_n_threads(0));
  ASSERT_EQ(seen_residuals.size(), data.size());
  for (std::size_t i = 0; i < data.size(); ++i) EXPECT_EQ(seen_residuals[i], data[i] - field(data_locs[i]));

  const int nearest[3] = {0, 3, 5};
  ASSERT_EQ(got.size(), targets.size());
  for (int i = 0; i < 3; ++i)
    EXPECT_DOUBLE_EQ(got[i], field(targets[i]) + data[nearest[i]] - field(data_locs[nearest[i]]));
  EXPECT_TRUE(std::isnan(got[3]));  // no datum within reach
  // At a datum the conditioned value is the datum itself.
  EXPECT_DOUBLE_EQ(got[1], data[3]);
}

TEST_F(Conditioning, ZeroSimulatorGivesTheEstimatesOfTheData) {
  const Points targets = {Vector3d(2.2, 0.0, 0.0), Vector3d(7.9, 0.1, 0.0)};
  const std::vector<double> got = simulate(create_simulator({}), estimator, targets, *neighborhood, data_locs, data, 2);
  EXPECT_EQ(seen_n_threads, check_n_threads(2));  // 1 on a one-core machine
  EXPECT_EQ(got, (std::vector<double>{data[1], data[4]}));
}

TEST_F(Conditioning, SimulatesAtTheDataBeforeEstimatingAndAtTheTargetsAfter) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  int calls_when_estimating = -1;
  const Estimator inner = estimator;
  const Estimator counting = [&](const Points& t, const Neighborhood& nei, const Points& l,
                                 const std::vector<double>& v, int n) {
    calls_when_estimating = *calls;
    return inner(t, nei, l, v, n);
  };
  const SpatialFunction counted = [calls](const Vector3d& x) {
    ++*calls;
    return field(x);
  };
  const Points targets(3, Vector3d(1.0, 0.0, 0.0));
  simulate(counted, counting, targets, *neighborhood, data_locs, data, 0);
  EXPECT_EQ(calls_when_estimating, static_cast<int>(data_locs.size()));
  EXPECT_EQ(*calls, static_cast<int>(data_locs.size() + targets.size()));
}

TEST_F(Conditioning, WhiteNoiseHonoursTheDatumAtATargetOnIt) {
  // Target on datum 2: white noise keeps its value there between the
  // evaluation at the data and the one at the targets, so the residual
  // added back gives the datum.
  const std::vector<double> got =
      simulate(create_nugget_simulator(1.0, 3), estimator, {data_locs[2]}, *neighborhood, data_locs, data, 1);
  EXPECT_DOUBLE_EQ(got[0], data[2]);
}

TEST_F(Conditioning, EmptyTargetsGiveAnEmptyResult) {
  EXPECT_TRUE(simulate(field, estimator, Points{}, *neighborhood, data_locs, data, 0).empty());
}

// Data values and neighbourhood must match the data locations; the check
// comes before any evaluation or estimation.
TEST_F(Conditioning, MismatchedLengthsAreRefusedUpFront) {
  auto evaluations = std::make_shared<std::atomic<int>>(0);
  const SpatialFunction counted = [evaluations](const Vector3d& x) {
    ++*evaluations;
    return field(x);
  };
  const Points targets = {Vector3d(0, 0, 0)};
  const auto expect_refusal = [&](const std::vector<double>& values, const Neighborhood& nei, const std::string& a,
                                  const std::string& b) {
    try {
      simulate(counted, estimator, targets, nei, data_locs, values, 0);
      FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(a), std::string::npos) << what;
      EXPECT_NE(what.find(b), std::string::npos) << what;
    }
  };
  std::vector<double> shorter(data.begin(), data.end() - 1), longer = data;
  longer.push_back(1.0);
  expect_refusal(shorter, *neighborhood, "5", "6");
  expect_refusal(longer, *neighborhood, "7", "6");
  const Neighborhood smaller(Points(data_locs.begin(), data_locs.end() - 2));
  expect_refusal(data, smaller, "4", "6");
  EXPECT_EQ(estimator_calls, 0);
  EXPECT_EQ(*evaluations, 0);
}

TEST_F(Conditioning, AnEstimateListOfTheWrongLengthIsRefused) {
  const Estimator short_one = [](const Points&, const Neighborhood&, const Points&, const std::vector<double>&,
                                 int) { return std::vector<double>{}; };
  EXPECT_THROW(simulate(field, short_one, {Vector3d(0, 0, 0)}, *neighborhood, data_locs, data, 0),
               std::invalid_argument);
}

TEST(Pool, KeepsTheVarianceOfIndependentUnitFields) {
  // Squared weights sum to 1, so a pool of independent unit-variance noises
  // has unit variance.
  const SpatialFunction pooled = create_simulator_pool(
      {create_nugget_simulator(1.0, 1), create_nugget_simulator(1.0, 2), create_nugget_simulator(1.0, 3)})(11);
  const int n = 100000;
  const std::vector<double> v = evaluate_simulator(pooled, distinct_points(n), 0);
  double sum2 = 0.0;
  for (double x : v) sum2 += x * x;
  EXPECT_NEAR(sum2 / n, 1.0, 4.0 * std::sqrt(2.0 / n));
}

}  // namespace
}  // namespace kestrune
