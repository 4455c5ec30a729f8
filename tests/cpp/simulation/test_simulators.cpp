// What Python cannot reach of white noise and conditional simulation: the
// per-thread engines of white noise and its moments, and `simulate` driven by
// a hand-written nearest-datum estimator that records what it is given (no
// Python code can write an Estimator).
#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/neighborhood.hpp"
#include "core/random.hpp"
#include "core/threads.hpp"
#include "simulation/simulators.hpp"

namespace kestrune {
namespace {

const Vector3d kOrigin(0.0, 0.0, 0.0);

// The value that the first evaluation on OpenMP thread t must give: engine t
// is seeded with the t-th raw draw of a master seeded with `seed`, and every
// evaluation is a fresh polar-method draw.
std::vector<double> first_values_per_engine(int seed, int count) {
  RNG master = make_engine(seed);
  std::vector<double> values;
  for (int t = 0; t < count; ++t) {
    RNG engine = make_engine(raw_draw(master));
    values.push_back(StandardNormal()(engine));
  }
  return values;
}

TEST(WhiteNoise, MomentsOverManyEvaluations) {
  const double amplitude = 2.5;
  const int n = 200000;
  const SpatialFunction noise = create_nugget_simulator(amplitude, 2024);
  const std::vector<double> v = evaluate_simulator(noise, Points(n, kOrigin), 0);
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

TEST(WhiteNoise, SameSeedSameSequenceOnOneThreadAndNewValueAtEveryCall) {
  SpatialFunction a = create_nugget_simulator(1.0, 77);
  const SpatialFunction b = create_nugget_simulator(1.0, 77);
  const SpatialFunction other = create_nugget_simulator(1.0, 78);
  const SpatialFunction copy_of_a = a;  // copies share the engines
  const double a1 = a(kOrigin), a2 = a(kOrigin), a3 = copy_of_a(kOrigin);
  EXPECT_NE(a1, a2);
  EXPECT_EQ(b(kOrigin), a1);
  EXPECT_EQ(b(Vector3d(5, 6, 7)), a2);
  EXPECT_EQ(b(kOrigin), a3);
  EXPECT_NE(other(kOrigin), a1);
  EXPECT_EQ(a1, first_values_per_engine(77, 1)[0]);
}

// Runs one evaluation per thread of a team of `team` threads, in thread
// order, and returns the values by thread number (empty if OpenMP gave a
// smaller team).
std::vector<double> one_call_per_thread(const SpatialFunction& f, int team) {
  std::vector<double> values(team, std::nan(""));
  std::atomic<bool> full_team{true};
#pragma omp parallel num_threads(team)
  {
    if (omp_get_num_threads() != team) full_team = false;
#pragma omp for ordered schedule(static, 1)
    for (int i = 0; i < team; ++i) {
#pragma omp ordered
      values[omp_get_thread_num()] = f(kOrigin);
    }
  }
  if (!full_team) values.clear();
  return values;
}

TEST(WhiteNoise, EachThreadNumberHasItsOwnEngine) {
  const int h = check_n_threads(0);
  const std::vector<double> got = one_call_per_thread(create_nugget_simulator(3.0, 5), h);
  if (got.empty()) GTEST_SKIP() << "OpenMP gave a smaller team";
  const std::vector<double> expected = first_values_per_engine(5, h);
  for (int t = 0; t < h; ++t) EXPECT_EQ(got[t], 3.0 * expected[t]) << "thread " << t;
}

TEST(WhiteNoise, ThreadNumbersBeyondTheEnginesWrapAround) {
  // A team larger than the engine list: thread h takes engine 0, which by
  // then has served thread 0 once.
  const int h = check_n_threads(0);
  const std::vector<double> got = one_call_per_thread(create_nugget_simulator(1.0, 9), h + 1);
  if (got.empty()) GTEST_SKIP() << "OpenMP gave a smaller team";
  RNG master = make_engine(9);
  RNG engine0 = make_engine(raw_draw(master));
  const double first = StandardNormal()(engine0);
  const double second = StandardNormal()(engine0);
  EXPECT_EQ(got[0], first);
  EXPECT_EQ(got[h], second);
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

TEST_F(Conditioning, WhiteNoiseIsDrawnAnewAtTargetsOnData) {
  // Target on datum 2: the simulation there is independent of the one the
  // residual came from, so the datum is not reproduced.
  const std::vector<double> got =
      simulate(create_nugget_simulator(1.0, 3), estimator, {data_locs[2]}, *neighborhood, data_locs, data, 1);
  EXPECT_NE(got[0], data[2]);
  EXPECT_TRUE(std::isfinite(got[0]));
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
  const std::vector<double> v = evaluate_simulator(pooled, Points(n, kOrigin), 0);
  double sum2 = 0.0;
  for (double x : v) sum2 += x * x;
  EXPECT_NEAR(sum2 / n, 1.0, 4.0 * std::sqrt(2.0 / n));
}

}  // namespace
}  // namespace kestrune
