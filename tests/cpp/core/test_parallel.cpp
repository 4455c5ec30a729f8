// An exception thrown on an OpenMP worker cannot be provoked from Python
// without exhausting memory; these tests pin that parallel_for leaves the
// region intact (no terminate), hands the first exception to the caller with
// its type, keeps OpenMP's static split of iterations over thread numbers and
// hands each thread's state its number, and that per-thread engines are
// seeded from consecutive master draws.
#include <gtest/gtest.h>

#include <omp.h>

#include <cstdint>
#include <new>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/parallel.hpp"

namespace kestrune {
namespace {

TEST(ParallelFor, AWorkerExceptionReachesTheCallerWithItsType) {
  // Iteration 250 lies inside a thread's block for any team of up to four
  // (blocks end at 100, 134, 200, 267, 300 or 400): the iterations that
  // thread reaches after the throw return at once.
  std::vector<int> ran_on(400, -1);
  int thrower = -1;
  EXPECT_THROW(parallel_for(400, 4,
                            [&](std::int64_t i) {
                              if (i == 250) {
                                thrower = omp_get_thread_num();
                                throw std::bad_alloc();
                              }
                              ran_on[i] = omp_get_thread_num();
                            }),
               std::bad_alloc);
  ASSERT_GE(thrower, 0);
  EXPECT_EQ(ran_on[249], thrower);  // its block started before 250 and ran up to it
  for (int i = 251; i < 400; ++i) EXPECT_NE(ran_on[i], thrower) << "iteration " << i;
}

TEST(ParallelFor, EveryIterationRunsOnceWithoutAnException) {
  std::vector<int> done(1001, 0);
  parallel_for(1001, 4, [&](std::int64_t i) { ++done[i]; });
  for (int d : done) EXPECT_EQ(d, 1);
}

TEST(ParallelFor, StaticSplitGivesContiguousBlocksInThreadOrder) {
  // The split that per-thread engines rely on: thread t gets the t-th block.
  const int threads = std::min(3, check_n_threads(0));
  std::vector<int> owner(10, -1);
  parallel_for(10, threads, [&](std::int64_t i) { owner[i] = omp_get_thread_num(); });
  int expected_owner = 0;
  for (std::size_t i = 1; i < owner.size(); ++i) {
    EXPECT_GE(owner[i], owner[i - 1]);
    expected_owner = std::max(expected_owner, owner[i]);
  }
  EXPECT_EQ(owner.front(), 0);
  EXPECT_EQ(expected_owner, threads - 1);
}

TEST(ParallelFor, EachThreadMakesItsStateOnceAndReusesIt) {
  std::vector<int> made(4, 0);
  std::vector<int> state_seen(100, -1), ran_on(100, -2);
  parallel_for(
      100, 4,
      [&] {
        ++made[omp_get_thread_num()];
        return omp_get_thread_num();
      },
      [&](int& state, std::int64_t i) {
        state_seen[i] = state;
        ran_on[i] = omp_get_thread_num();
      });
  for (int m : made) EXPECT_LE(m, 1);
  // Every iteration sees the state its own thread made.
  EXPECT_EQ(state_seen, ran_on);
}

TEST(ParallelFor, AStateIsHandedItsThreadNumber) {
  const int threads = std::min(3, check_n_threads(0));
  std::vector<int> given(threads, -1), made_on(threads, -1);
  std::vector<int> state_seen(30, -1), ran_on(30, -2);
  parallel_for(
      30, threads,
      [&](int thread) {
        given[omp_get_thread_num()] = thread;
        made_on[omp_get_thread_num()] = omp_get_thread_num();
        return thread;
      },
      [&](int thread, std::int64_t i) {
        state_seen[i] = thread;
        ran_on[i] = omp_get_thread_num();
      });
  EXPECT_EQ(given, made_on);
  EXPECT_EQ(state_seen, ran_on);
}

TEST(ParallelFor, ANestedLoopRunsOnOneThreadNumberedZero) {
  // A loop called from inside another's iteration (a seeded draw inside a
  // caller's loop): its one thread must take the state of thread 0, whose
  // engine every per-thread list holds.
  std::vector<int> given(4 * 5, -1), asked(4 * 5, -1);
  parallel_for(4, 4, [&](std::int64_t outer) {
    parallel_for(
        5, 4, thread_number_state,
        [&](int thread, std::int64_t inner) {
          given[outer * 5 + inner] = thread;
          asked[outer * 5 + inner] = omp_get_thread_num();
        });
  });
  EXPECT_EQ(given, std::vector<int>(4 * 5, 0));
  EXPECT_EQ(asked, std::vector<int>(4 * 5, 0));
}

TEST(ParallelFor, AStateThatCannotBeMadeIsAnErrorNotACrash) {
  int ran = 0;
  EXPECT_THROW(parallel_for(
                   100, 4, []() -> std::vector<double> { throw std::length_error("no room"); },
                   [&](std::vector<double>&, std::int64_t) { ++ran; }),
               std::length_error);
  EXPECT_EQ(ran, 0);
}

TEST(DrawEngines, EngineKIsSeededByTheKthMasterDrawAndTheMasterGoesOn) {
  RNG master = make_engine(2024);
  std::mt19937 reference(2024u);
  const std::vector<RNG> engines = draw_engines(master, 3);
  ASSERT_EQ(engines.size(), 3u);
  for (const RNG& engine : engines) EXPECT_EQ(engine, std::mt19937(static_cast<std::uint32_t>(reference())));
  EXPECT_EQ(master, reference);
  EXPECT_TRUE(draw_engines(master, 0).empty());
  EXPECT_EQ(master, reference);
}

TEST(FirstError, KeepsTheFirstExceptionForLoopsAndFunctorsAlike) {
  FirstError errors;
  EXPECT_TRUE(errors.guard([] { return true; }));
  EXPECT_FALSE(errors.guard([] { return false; }));  // a failed evaluation is no error
  EXPECT_FALSE(errors.failed());
  errors.rethrow();  // nothing kept: returns

  EXPECT_FALSE(errors.guard([]() -> bool { throw std::domain_error("first"); }));
  EXPECT_TRUE(errors.failed());
  errors.run([] { throw std::length_error("second"); });  // skipped: the loop stops early
  int runs = 0;
  errors.run([&] { ++runs; });
  EXPECT_EQ(runs, 0);
  // A functor keeps being evaluated (its caller decides whether to stop), and
  // a later exception does not replace the first.
  EXPECT_TRUE(errors.guard([&] { return ++runs == 1; }));
  EXPECT_FALSE(errors.guard([]() -> bool { throw std::length_error("third"); }));
  EXPECT_THROW(errors.rethrow(), std::domain_error);
  EXPECT_THROW(errors.rethrow(), std::domain_error);  // kept, not consumed
}

}  // namespace
}  // namespace kestrune
