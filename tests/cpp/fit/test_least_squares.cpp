// The shared least-squares set-up: the misuses Ceres would abort on or
// report as a fit of the start values are refused first, equal bounds hold a
// coordinate, a functor's exception reaches the caller after Solve (and so
// does a lock that fails on any thread of the evaluating team, which leaves
// no thread waiting), and the blocks evaluated ahead on several threads give
// the one-thread fit to the bit, each block evaluated as often. Its fits
// reach Python only through their users, which cannot provoke all this nor
// count evaluations.
#include <gtest/gtest.h>

#include <ceres/ceres.h>
#include <omp.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "fit/least_squares.hpp"
#include "core/threads.hpp"

namespace kestrune {
namespace {

// Residuals x_i - target_i.
struct Distance {
  explicit Distance(std::vector<double> target) : target(std::move(target)) {}
  template <class T>
  bool operator()(const T* x, T* r) const {
    for (std::size_t i = 0; i < target.size(); ++i) r[i] = x[i] - T(target[i]);
    return true;
  }
  std::vector<double> target;
};

ceres::CostFunction* distance_to(const std::vector<double>& target) {
  return new ceres::AutoDiffCostFunction<Distance, 3, 3>(new Distance(target));
}

TEST(LeastSquares, BoundsClipTheOptimumAndEqualBoundsHoldACoordinate) {
  double x[3] = {0.5, 0.5, 0.5};
  LeastSquaresProblem problem;
  problem.add_parameter_block(x, 3, {0.0, 2.0, -1.0}, {1.0, 2.0, 10.0});
  problem.add_residual_block(distance_to({5.0, 5.0, 5.0}), nullptr, {x});
  problem.solve({});
  EXPECT_NEAR(x[0], 1.0, 1e-3);  // clipped at its upper bound
  EXPECT_EQ(x[1], 2.0);          // held at its equal bounds
  EXPECT_NEAR(x[2], 5.0, 1e-3);  // free
}

TEST(LeastSquares, AllCoordinatesFixedIsAConstantBlock) {
  double x[3] = {0.0, 0.0, 0.0};
  LeastSquaresProblem problem;
  problem.add_parameter_block(x, 3, {1.0, 2.0, 3.0}, {1.0, 2.0, 3.0});
  problem.add_residual_block(distance_to({5.0, 5.0, 5.0}), nullptr, {x});
  problem.solve({});
  EXPECT_EQ(x[0], 1.0);
  EXPECT_EQ(x[2], 3.0);
}

TEST(LeastSquares, RefusesWhatCeresWouldAbortOnOrFakeAsAFit) {
  double x[3] = {0.0, 0.0, 0.0};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  LeastSquaresProblem a;
  EXPECT_THROW(a.add_parameter_block(x, 3, {0.0, 2.0, 0.0}, {1.0, 1.0, 1.0}), std::invalid_argument);
  EXPECT_THROW(a.add_parameter_block(x, 3, {0.0, nan, 0.0}, {1.0, 1.0, 1.0}), std::invalid_argument);
  EXPECT_THROW(a.add_parameter_block(x, 3, {0.0}, {1.0}), std::invalid_argument);
  LeastSquaresProblem empty;
  empty.add_parameter_block(x, 3);
  EXPECT_THROW(empty.solve({}), std::invalid_argument);
}

// Throws on its third evaluation.
struct Throwing {
  bool operator()(const double* x, double* r) const {
    return errors->guard([&] {
      if (++(*calls) == 3) throw std::domain_error("bad model");
      r[0] = x[0] - 4.0;
      return true;
    });
  }
  FirstError* errors;
  int* calls;
};

TEST(LeastSquares, AFunctorExceptionIsRethrownAfterSolve) {
  double x[1] = {0.0};
  FirstError errors;
  int calls = 0;
  auto* cost = new ceres::NumericDiffCostFunction<Throwing, ceres::CENTRAL, 1, 1>(new Throwing{&errors, &calls});
  LeastSquaresProblem problem;
  problem.add_parameter_block(x, 1);
  problem.add_residual_block(cost, nullptr, {x});
  EXPECT_THROW(problem.solve({}, &errors), std::domain_error);
}

// Not finite at the start: Ceres gives up, and that is no result.
struct NotFinite {
  template <class T>
  bool operator()(const T* x, T* r) const {
    r[0] = x[0] / T(0.0) * T(0.0);
    return true;
  }
};

struct MinusOne {
  template <class T>
  bool operator()(const T* x, T* r) const {
    r[0] = x[0] - T(1.0);
    return true;
  }
};

TEST(LeastSquares, AnUnusableSolutionIsAnErrorNamingTheBlockThatFailed) {
  double x[1] = {0.0};
  LeastSquaresProblem problem;
  problem.add_parameter_block(x, 1);
  problem.add_residual_block(new ceres::AutoDiffCostFunction<MinusOne, 1, 1>(new MinusOne), nullptr, {x});
  problem.add_residual_block(new ceres::AutoDiffCostFunction<NotFinite, 1, 1>(new NotFinite), nullptr, {x},
                             "the ratio");
  try {
    problem.solve({});
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("the ratio gave a residual or derivative that is not finite"),
              std::string::npos)
        << e.what();
  }
}

TEST(LeastSquares, ANegativeIterationCountIsRefusedByItsName) {
  double x[3] = {0.5, 0.5, 0.5};
  LeastSquaresProblem problem;
  problem.add_parameter_block(x, 3);
  problem.add_residual_block(distance_to({5.0, 5.0, 5.0}), nullptr, {x});
  LeastSquaresOptions options;
  options.n_iterations = -1;
  try {
    problem.solve(options);
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "n_iterations must not be negative, got -1");
  }
  options.n_iterations = 0;  // the start values, as a result
  problem.solve(options);
  EXPECT_EQ(x[0], 0.5);
}

// Stops the solver at its first call.
struct StopAtOnce : ceres::IterationCallback {
  ceres::CallbackReturnType operator()(const ceres::IterationSummary&) override { return ceres::SOLVER_ABORT; }
};

TEST(LeastSquares, ACallbackThatStopsTheFitIsAnErrorUnlessItsCallerDecides) {
  StopAtOnce stop;
  double x[3] = {0.5, 0.5, 0.5};
  LeastSquaresProblem problem;
  problem.add_parameter_block(x, 3);
  problem.add_residual_block(distance_to({5.0, 5.0, 5.0}), nullptr, {x});
  EXPECT_THROW(problem.solve({}, nullptr, {&stop}), std::runtime_error);
  LeastSquaresOptions options;
  options.abort_is_result = true;
  const auto summary = problem.solve(options, nullptr, {&stop});
  EXPECT_EQ(summary.termination_type, ceres::USER_FAILURE);
  EXPECT_EQ(x[0], 0.5);  // stopped where it started
}

// a0 exp(-b x) + a1 c + a2 - y over a few points: a free block `a` of three
// (its middle coordinate held by equal bounds), a free `b` and a constant `c`.
struct Decay {
  template <class T>
  bool operator()(const T* a, const T* b, const T* c, T* r) const {
    for (int k = 0; k < kPoints; ++k)
      r[k] = a[0] * exp(-b[0] * T(xs[k])) + a[1] * c[0] + a[2] - T(ys[k]);
    return true;
  }
  static constexpr int kPoints = 256;
  double xs[kPoints];
  double ys[kPoints];
};

// c - 1: a block of the constant block alone, which Ceres evaluates once
// before it starts.
struct OfTheConstant {
  template <class T>
  bool operator()(const T* c, T* r) const {
    r[0] = c[0] - T(1.0);
    return true;
  }
};

// What the costs of a fit saw: their evaluations, with and without
// Jacobians, and the threads that ran them.
struct Evaluations {
  std::atomic<int> residuals{0}, jacobians{0};
  std::mutex mutex;
  std::set<std::thread::id> threads;
};

// Counts the evaluations of a cost, and throws (unguarded) at the evaluation
// numbered `throw_at` of its own.
class Counted : public ceres::CostFunction {
 public:
  Counted(ceres::CostFunction* cost, Evaluations* seen, int throw_at = -1)
      : cost_(cost), seen_(seen), throw_at_(throw_at) {
    *mutable_parameter_block_sizes() = cost->parameter_block_sizes();
    set_num_residuals(cost->num_residuals());
  }
  bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
    ++(jacobians == nullptr ? seen_->residuals : seen_->jacobians);
    {
      std::lock_guard<std::mutex> lock(seen_->mutex);
      seen_->threads.insert(std::this_thread::get_id());
    }
    if (++calls_ == throw_at_) throw std::domain_error("no model here");
    return cost_->Evaluate(parameters, residuals, jacobians);
  }

 private:
  std::unique_ptr<ceres::CostFunction> cost_;
  Evaluations* seen_;
  int throw_at_;
  mutable std::atomic<int> calls_{0};
};

// Keeps the iterate at every iteration, as the callers' callbacks read it.
struct Iterates : ceres::IterationCallback {
  explicit Iterates(const double* a) : a(a) {}
  ceres::CallbackReturnType operator()(const ceres::IterationSummary&) override {
    seen.insert(seen.end(), a, a + 3);
    return ceres::SOLVER_CONTINUE;
  }
  const double* a;
  std::vector<double> seen;
};

struct DecayFit {
  static constexpr int kBlocks = 64;
  double a[3] = {1.0, 0.5, 0.0};
  double b[1] = {0.3};
  double c[1] = {0.0};
  Evaluations evaluations;
  std::vector<double> seen;  // the iterates an iteration callback saw, if any
  ceres::Solver::Summary summary;

  // Blocks of 256 points (enough work for four threads), every third with a
  // robust loss, and the block of the constant; the cost of block `throwing`
  // throws at its evaluation `throw_at`.
  void solve(int n_threads, bool with_callback = false, int throwing = -1, int throw_at = -1) {
    // Shared out as on an idle machine, whatever earlier fits of a busy one
    // learned.
    test_hooks::forget_team_payoff();
    LeastSquaresProblem problem;
    problem.add_parameter_block(a, 3, {0.0, 0.5, -5.0}, {10.0, 0.5, 5.0});
    problem.add_parameter_block(b, 1, {0.01}, {5.0});
    problem.add_parameter_block(c, 1, {2.0}, {2.0});
    for (int block = 0; block < kBlocks; ++block) {
      auto* decay = new Decay;
      for (int k = 0; k < Decay::kPoints; ++k) {
        const double x = 0.2 * block + 0.2 * k / Decay::kPoints;
        decay->xs[k] = x;
        decay->ys[k] = 2.0 * std::exp(-0.7 * x) + 1.3 + 0.05 * std::sin(7.0 * x);
      }
      auto* cost = new ceres::AutoDiffCostFunction<Decay, Decay::kPoints, 3, 1, 1>(decay);
      problem.add_residual_block(new Counted(cost, &evaluations, block == throwing ? throw_at : -1),
                                 block % 3 == 0 ? new ceres::CauchyLoss(0.1) : nullptr, {a, b, c});
    }
    problem.add_residual_block(
        new Counted(new ceres::AutoDiffCostFunction<OfTheConstant, 1, 1>(new OfTheConstant), &evaluations), nullptr,
        {c});
    Iterates iterates(a);
    LeastSquaresOptions options;
    options.n_threads = n_threads;
    if (with_callback) {
      summary = problem.solve(options, nullptr, {&iterates});
      seen = iterates.seen;
    } else {
      summary = problem.solve(options);
    }
  }
};

bool same_bits(const double* x, const double* y, std::size_t n) { return std::memcmp(x, y, n * sizeof(double)) == 0; }

void expect_the_same_fit(const DecayFit& many, const DecayFit& one, const std::string& what) {
  EXPECT_TRUE(same_bits(many.a, one.a, 3)) << what;
  EXPECT_TRUE(same_bits(many.b, one.b, 1)) << what;
  EXPECT_EQ(many.summary.final_cost, one.summary.final_cost) << what;
  // The sums Ceres forms over the blocks, in the same order, step by step.
  ASSERT_EQ(many.summary.iterations.size(), one.summary.iterations.size()) << what;
  for (std::size_t k = 0; k < one.summary.iterations.size(); ++k) {
    EXPECT_EQ(many.summary.iterations[k].cost, one.summary.iterations[k].cost) << what << ", iteration " << k;
    EXPECT_EQ(many.summary.iterations[k].gradient_max_norm, one.summary.iterations[k].gradient_max_norm)
        << what << ", iteration " << k;
  }
  // Each cost evaluated where Ceres asks, never a second time for a cache
  // that missed.
  EXPECT_EQ(many.evaluations.residuals.load(), one.evaluations.residuals.load()) << what;
  EXPECT_EQ(many.evaluations.jacobians.load(), one.evaluations.jacobians.load()) << what;
}

// Which thread of the evaluating team comes by a block first is the
// scheduler's choice; a test that needs one order forces it through the hook
// the team calls before each of its locks. The solve's thread runs in the
// team's OpenMP region, whose size says whether another thread serves during
// the solve (a runtime may grant one thread alone, under OMP_THREAD_LIMIT=1).
struct TeamSchedule {
  static inline std::thread::id solving_thread;
  static inline std::atomic<int> largest_team{0};

  static bool solving() { return std::this_thread::get_id() == solving_thread; }
  // On the solve's thread: whether another thread of its team serves now.
  static bool shared() {
    const int team = omp_get_num_threads();
    if (team > largest_team.load()) largest_team = team;
    return team > 1;
  }
  static void wait_for(const std::atomic<int>& flag) {
    while (flag.load() == 0) std::this_thread::yield();
  }
};

// The solve's thread takes no block before another thread has finished one.
struct OthersFirst : TeamSchedule {
  static inline std::atomic<int> finished{0};
  static void hook(TeamLock at) {
    if (!solving()) {
      if (at == TeamLock::finish_block) finished = 1;
    } else if (at == TeamLock::take_block && shared()) {
      wait_for(finished);
    }
  }
};

TEST(LeastSquares, BlocksEvaluatedAheadOnSeveralThreadsGiveTheOneThreadFitEachBlockAsOften) {
  DecayFit one;
  one.solve(1);
  EXPECT_EQ(one.evaluations.threads.size(), 1u);
  ASSERT_GT(one.summary.iterations.size(), 3u);
  EXPECT_NEAR(one.a[0], 2.0, 0.1);
  EXPECT_EQ(one.a[1], 0.5);                // held by its equal bounds
  EXPECT_EQ(one.c[0], 2.0);                // constant
  EXPECT_EQ(one.summary.fixed_cost, 0.5);  // the constant's block, (2 - 1)^2 / 2
  OthersFirst::solving_thread = std::this_thread::get_id();
  OthersFirst::largest_team = 0;
  test_hooks::set_team_lock_fault(&OthersFirst::hook);
  std::set<std::thread::id> threads;
  for (int n_threads : {2, 4, 4}) {
    OthersFirst::finished = 0;
    DecayFit many;
    many.solve(n_threads);
    expect_the_same_fit(many, one, std::to_string(n_threads) + " threads");
    threads.insert(many.evaluations.threads.begin(), many.evaluations.threads.end());
  }
  test_hooks::set_team_lock_fault(nullptr);
  // Evaluated ahead and shared out, wherever the runtime granted threads to
  // share with.
  if (OthersFirst::largest_team > 1) {
    EXPECT_GT(threads.size(), 1u);
  } else {
    EXPECT_EQ(threads.size(), 1u);
  }
}

TEST(LeastSquares, AFitWithIterationCallbacksEvaluatesOnItsThreadTheSameFit) {
  DecayFit one;
  one.solve(1);
  DecayFit watched;
  watched.solve(4, true);
  expect_the_same_fit(watched, one, "with a callback");
  EXPECT_EQ(watched.evaluations.threads.size(), 1u);
  ASSERT_EQ(watched.seen.size(), 3 * one.summary.iterations.size());
  EXPECT_TRUE(same_bits(watched.seen.data() + watched.seen.size() - 3, one.a, 3));  // the last iterate is the fit
}

TEST(LeastSquares, AnExceptionOfABlockEvaluatedAheadIsRethrownAfterSolve) {
  for (int throw_at : {1, 4}) {
    DecayFit fit;
    EXPECT_THROW(fit.solve(4, false, 7, throw_at), std::domain_error) << "at evaluation " << throw_at;
  }
}

// A lock of the evaluation team that fails once: the first time it is taken
// at `where`, on the solve's thread or on another thread of the team. The
// threads on the other side take no block before it has failed, so that the
// side whose lock must fail surely comes by it.
struct LockFault : TeamSchedule {
  static inline std::atomic<int> where{-1};
  static inline std::atomic<bool> on_solving_thread{false};
  static inline std::atomic<int> fired{0};

  static void fault(TeamLock at) {
    if (solving()) shared();  // the team's size, noted at least where the solve ends (wake_team)
    const bool here = solving() == on_solving_thread.load();
    if (at == TeamLock::take_block && !here && (!solving() || omp_get_num_threads() > 1)) wait_for(fired);
    if (static_cast<int>(at) != where.load() || !here) return;
    if (fired.exchange(1) == 0) throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
  }
};

TEST(LeastSquares, ALockThatFailsOnAnyThreadOfTheTeamEndsTheFitWithItsError) {
  if (check_n_threads(2) < 2) GTEST_SKIP() << "one hardware thread: no team";
  DecayFit one;
  one.solve(1);
  const std::pair<TeamLock, bool> cases[] = {
      {TeamLock::post_evaluation, true}, {TeamLock::take_block, true},      {TeamLock::finish_block, true},
      {TeamLock::wait_for_blocks, true}, {TeamLock::wake_team, true},       {TeamLock::take_block, false},
      {TeamLock::finish_block, false},   {TeamLock::wait_for_work, false},
  };
  LockFault::solving_thread = std::this_thread::get_id();
  test_hooks::set_team_lock_fault(&LockFault::fault);
  for (const auto& [where, on_solving_thread] : cases) {
    SCOPED_TRACE("lock " + std::to_string(static_cast<int>(where)) +
                 (on_solving_thread ? " on the solve's thread" : " on another thread"));
    LockFault::where = static_cast<int>(where);
    LockFault::on_solving_thread = on_solving_thread;
    LockFault::fired = 0;
    LockFault::largest_team = 0;
    // Raised after Solve, on this thread; no thread left waiting.
    DecayFit fit;
    bool raised = false;
    try {
      fit.solve(4);
    } catch (const std::system_error&) {
      raised = true;
    }
    // A team granted one thread alone has no other thread to fail on.
    if (!on_solving_thread && LockFault::largest_team < 2) {
      EXPECT_FALSE(raised);
      continue;
    }
    EXPECT_TRUE(raised);
    EXPECT_EQ(LockFault::fired, 1);
  }
  test_hooks::set_team_lock_fault(nullptr);
  DecayFit after;
  after.solve(4);
  expect_the_same_fit(after, one, "after the faults");
}

}  // namespace
}  // namespace kestrune
