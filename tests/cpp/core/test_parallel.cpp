// An exception thrown on an OpenMP worker cannot be provoked from Python
// without exhausting memory; these tests pin that parallel_for leaves the
// region intact (no terminate), hands the first exception to the caller with
// its type, cuts [0, n) into the slices of OpenMP's static split for the
// requested count whatever team the runtime grants (checked again in a child
// process under OMP_THREAD_LIMIT), hands each slice's state its number, runs
// each member of a team once, and that per-slice engines are seeded from
// consecutive master draws.
#include <gtest/gtest.h>

#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/parallel.hpp"

namespace kestrune {
namespace {

// The slice each index of [0, n) falls in when it is cut into `slices`
// contiguous blocks in order, the first n % slices of them one longer.
std::vector<int> static_split(int n, int slices) {
  std::vector<int> slice_of;
  for (int c = 0; c < slices; ++c) {
    const int length = n / slices + (c < n % slices ? 1 : 0);
    slice_of.insert(slice_of.end(), length, c);
  }
  return slice_of;
}

TEST(ParallelFor, AWorkerExceptionReachesTheCallerWithItsType) {
  // Four slices of 100: iteration 250 lies in slice 2, whose iterations run
  // in order on one thread; those after the throw return at once.
  if (check_n_threads(4) < 4) GTEST_SKIP() << "fewer than four hardware threads";
  std::vector<int> ran(400, 0);
  EXPECT_THROW(parallel_for(400, 4,
                            [&](std::int64_t i) {
                              if (i == 250) throw std::bad_alloc();
                              ran[i] = 1;
                            }),
               std::bad_alloc);
  for (int i = 200; i < 250; ++i) EXPECT_EQ(ran[i], 1) << "iteration " << i;
  for (int i = 250; i < 300; ++i) EXPECT_EQ(ran[i], 0) << "iteration " << i;
}

TEST(ParallelFor, EveryIterationRunsOnceWithoutAnException) {
  std::vector<int> done(1001, 0);
  parallel_for(1001, 4, [&](std::int64_t i) { ++done[i]; });
  for (int d : done) EXPECT_EQ(d, 1);
}

// Run again in a child process under OMP_THREAD_LIMIT (below), where the
// runtime grants fewer threads than the slices.
TEST(ParallelFor, EachSliceOfTheRequestedCountGetsItsBlockAndItsOwnState) {
  const int hardware = check_n_threads(1000);
  const std::pair<int, int> cases[] = {{10, 3}, {1001, 4}, {7, 8}, {64, 8}, {3, 5}, {1, 2}, {100, 1}};
  for (const auto& [n, asked] : cases) {
    const int slices = std::min(asked, hardware);
    SCOPED_TRACE(std::to_string(n) + " iterations in " + std::to_string(slices) + " slices");
    std::vector<int> made(slices, 0), state_seen(n, -1), order_broken(slices, 0), last(slices, -1);
    parallel_for(
        n, asked,
        [&](int slice) {
          ++made[slice];
          return slice;
        },
        [&](int& slice, std::int64_t i) {
          state_seen[i] = slice;
          if (i <= last[slice]) order_broken[slice] = 1;  // a slice runs in index order
          last[slice] = static_cast<int>(i);
        });
    const std::vector<int> expected = static_split(n, slices);
    EXPECT_EQ(state_seen, expected);
    for (int c = 0; c < slices; ++c) {
      const bool has_work = std::count(expected.begin(), expected.end(), c) > 0;
      EXPECT_EQ(made[c], has_work ? 1 : 0) << "slice " << c;
    }
    EXPECT_EQ(order_broken, std::vector<int>(slices, 0));
  }
}

TEST(ParallelFor, SlicesAreTheRequestedOnesWhenTheRuntimeGrantsFewerThreads) {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) GTEST_SKIP() << "no /proc/self/exe";
  self[length] = '\0';
  for (const char* limit : {"1", "2"}) {
    const std::string command = std::string("OMP_THREAD_LIMIT=") + limit + " '" + self +
                                "' --gtest_filter='ParallelFor.EachSlice*:ParallelFor.ANestedLoop*' > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "under OMP_THREAD_LIMIT=" << limit << ": " << command;
  }
}

TEST(ParallelFor, ANestedLoopRunsAsOneSliceNumberedZero) {
  // A loop called from inside another's iteration (a seeded draw inside a
  // caller's loop): its one slice takes the state of slice 0, whose engine
  // every per-slice list holds, whatever team the outer loop was granted.
  std::vector<int> given(4 * 5, -1);
  parallel_for(4, 4, [&](std::int64_t outer) {
    parallel_for(5, 4, thread_number_state, [&](int slice, std::int64_t inner) { given[outer * 5 + inner] = slice; });
  });
  EXPECT_EQ(given, std::vector<int>(4 * 5, 0));
  // Under a loop of one slice, a loop keeps its own slices.
  if (check_n_threads(4) == 4) {
    parallel_for(2, 1, [&](std::int64_t outer) {
      parallel_for(5, 4, thread_number_state, [&](int slice, std::int64_t inner) { given[outer * 5 + inner] = slice; });
    });
    EXPECT_EQ(std::vector<int>(given.begin(), given.begin() + 10), (std::vector<int>{0, 0, 1, 2, 3, 0, 0, 1, 2, 3}));
  }
}

TEST(ParallelTeam, EveryMemberRunsOnceAndMemberZeroOnTheCallingThread) {
  const int members = check_n_threads(3);
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<int> ran(members, 0);
  bool zero_here = false;
  parallel_team(3, [&](int member) {
    ++ran[member];
    if (member == 0) zero_here = std::this_thread::get_id() == caller;
  });
  EXPECT_EQ(ran, std::vector<int>(members, 1));
  EXPECT_TRUE(zero_here);
  // Inside a loop's iteration a team is member 0 alone.
  std::vector<int> inner(4, 0);
  parallel_for(4, 4, [&](std::int64_t i) { parallel_team(3, [&](int member) { inner[i] += 1 + member; }); });
  EXPECT_EQ(inner, std::vector<int>(4, 1));
}

// A loop whose teams stopped paying off (other processes took the cores)
// asks more work of each thread of its next teams, keeps to the smaller
// teams that pay off, and tries larger ones again after runs that went well
// (alone, or on a team that paid off): soon after a try that paid off, less
// often after each try in a row that did not, and never less often than a
// bounded number of runs, so that a loop is not left on few threads once the
// machine is idle again.
TEST(TeamPayoff, ALoopThatStoppedSharingFindsItsTeamsAgain) {
  using parallel_detail::kRetryAfter;
  parallel_detail::TeamPayoff teams(1.0);
  EXPECT_EQ(teams.threads_for(8.0, 8), 8);
  EXPECT_EQ(teams.threads_for(0.5, 8), 1);
  // How many runs alone it takes to ask `least` per thread again.
  const auto runs_alone_to_recover = [&] {
    int runs = 0;
    while (teams.work_per_thread() > 1.0 && runs < 1000) {
      teams.after_alone();
      ++runs;
    }
    return runs;
  };
  teams.after_team(8, 8.0, false);  // 1 per thread did not pay: 2 from now on
  EXPECT_DOUBLE_EQ(teams.work_per_thread(), 2.0);
  EXPECT_EQ(teams.threads_for(8.0, 8), 4);
  EXPECT_EQ(teams.threads_for(8.0, 8, true), 8);
  EXPECT_EQ(runs_alone_to_recover(), 2 * kRetryAfter);
  // Each try in a row that does not pay doubles the runs before the next,
  // up to a bound.
  std::vector<int> waits;
  for (int attempt = 0; attempt < 9; ++attempt) {
    teams.after_team(8, 8.0, false);
    waits.push_back(runs_alone_to_recover());
  }
  EXPECT_EQ(waits, (std::vector<int>{4 * kRetryAfter, 8 * kRetryAfter, 16 * kRetryAfter, 32 * kRetryAfter,
                                     64 * kRetryAfter, 64 * kRetryAfter, 64 * kRetryAfter, 64 * kRetryAfter,
                                     64 * kRetryAfter}));
  // A smaller team that pays off is a run that went well: the larger team
  // is tried after as many of them as a run alone would wait.
  teams.after_team(2, 16.0, false);
  EXPECT_DOUBLE_EQ(teams.work_per_thread(), 16.0);
  for (int k = 0; k < 64 * kRetryAfter - 1; ++k) teams.after_team(2, 32.0, true);
  EXPECT_DOUBLE_EQ(teams.work_per_thread(), 16.0);
  teams.after_team(2, 32.0, true);
  EXPECT_DOUBLE_EQ(teams.work_per_thread(), 8.0);
  // That try pays off: the next comes kRetryAfter runs later.
  teams.after_team(4, 32.0, true);
  for (int k = 0; k < kRetryAfter - 1; ++k) teams.after_alone();
  EXPECT_DOUBLE_EQ(teams.work_per_thread(), 4.0);
}

// A team that did not pay off right after one that did is forgiven (a
// thread held up once by the scheduler); two in a row are not, nor a try
// that does not pay off.
TEST(TeamPayoff, OneHoldUpIsForgiven) {
  using parallel_detail::kRetryAfter;
  parallel_detail::TeamPayoff teams(1.0);
  teams.after_team(8, 8.0, true);
  teams.after_team(8, 8.0, false);
  EXPECT_DOUBLE_EQ(teams.work_per_thread(), 1.0);
  teams.after_team(8, 8.0, false);
  EXPECT_DOUBLE_EQ(teams.work_per_thread(), 2.0);
  // Runs that went well until a try of the larger team, after a smaller team paid off.
  for (int k = 0; k < 2 * kRetryAfter - 1; ++k) teams.after_alone();
  teams.after_team(4, 8.0, true);
  ASSERT_DOUBLE_EQ(teams.work_per_thread(), 1.0);
  teams.after_team(8, 8.0, false);
  EXPECT_DOUBLE_EQ(teams.work_per_thread(), 2.0);
}

struct BurstCase {
  const char* name;
  int loops;
  double work, wall;           // per loop, ms: the team's CPU time and the wall time
  double gap_wall, gap_cpu;    // between loops, ms
  double after_wall, after_cpu;  // from the last loop's end to the verdict, ms
  bool paid;
};

class TeamBurstCases : public ::testing::TestWithParam<BurstCase> {};

TEST_P(TeamBurstCases, AreJudgedAsTheCallTheyBelongTo) {
  using Clock = std::chrono::steady_clock;
  const BurstCase& c = GetParam();
  const double ms = 1e-3, spin = 5 * ms, least = 1e-6;
  const int team = 8;
  parallel_detail::TeamPayoff teams(least);
  parallel_detail::TeamBurst burst;
  Clock::time_point at = Clock::now();
  double cpu = 0.0;
  const auto later = [](Clock::time_point t, double seconds) {
    return t + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  };
  for (int k = 0; k < c.loops; ++k) {
    if (k > 0) {
      at = later(at, c.gap_wall * ms);
      cpu += c.gap_cpu * ms;
    }
    const Clock::time_point end = later(at, c.wall * ms);
    burst.joined(teams, team, c.work * ms, at, cpu, end, cpu, spin);
    at = end;
  }
  burst.settle_if_over(spin, cpu, later(at, spin / 2));
  EXPECT_DOUBLE_EQ(teams.work_per_thread(), least) << "judged before the burst was over";
  burst.settle_if_over(spin, cpu + c.after_cpu * ms, later(at, c.after_wall * ms));
  if (c.paid)
    EXPECT_DOUBLE_EQ(teams.work_per_thread(), least);
  else
    EXPECT_GT(teams.work_per_thread(), least);
}

INSTANTIATE_TEST_SUITE_P(
    Bursts, TeamBurstCases,
    ::testing::Values(
        // 3.4 times faster; 7 threads spinning 5 ms after it make 5.7 times the CPU.
        BurstCase{"OneShortLoop", 1, 7.5, 2.2, 0.0, 0.0, 1000.0, 0.0, true},
        // 5 times faster, but 5 ms of serial work follow it (its result converted,
        // say) while 7 threads spin: 1.4 times faster at 5 times the CPU.
        BurstCase{"OneShortLoopBeforeSerialWork", 1, 3.0, 0.6, 0.0, 0.0, 5.5, 5.5, false},
        // The same, asked a second later: the serial work may have come after
        // its threads slept, and counts as its share of the second.
        BurstCase{"OneShortLoopAndASecondOfWork", 1, 3.0, 0.6, 0.0, 0.0, 1000.0, 5.5, true},
        // Back to back: the spinning between them is short.
        BurstCase{"LoopsBackToBack", 5, 1.4, 0.3, 0.01, 0.01, 1000.0, 0.0, true},
        // Each loop 2.4 times faster, the whole 1.3 times at 5 times the CPU.
        BurstCase{"LoopsWithSerialWorkBetween", 10, 0.6, 0.25, 1.0, 1.0, 1000.0, 0.0, false},
        // Serial work between loops that are far faster: 1.7 times faster as a whole.
        BurstCase{"LoopsFarFasterThanTheWorkBetween", 10, 1.0, 0.2, 1.0, 1.0, 1000.0, 0.0, true},
        // The same on the wall clock, but the work between them took the calling
        // thread 0.4 ms of CPU (a busy machine stretched it): on one thread the
        // call would take 13.6 ms, not 19, so it was 1.2 times faster, not 1.7.
        BurstCase{"SerialWorkStretchedByABusyMachine", 10, 1.0, 0.2, 1.0, 0.4, 1000.0, 0.0, false},
        // The loops' threads slept between them: two bursts, each of one short loop.
        BurstCase{"TwoCallsApart", 2, 7.5, 2.2, 50.0, 0.0, 1000.0, 0.0, true},
        // 1.2 times faster, and 35 ms spun away after 1.2 ms of work.
        BurstCase{"BarelyFasterAndShort", 1, 1.2, 1.0, 0.0, 0.0, 1000.0, 0.0, false},
        // 1.25 times faster at 1.35 times the CPU.
        BurstCase{"BarelyFasterAndLong", 1, 100.0, 80.0, 0.0, 0.0, 1000.0, 0.0, true}),
    [](const ::testing::TestParamInfo<BurstCase>& info) { return std::string(info.param.name); });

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
