// The one parallel loop of the library, and the only file that speaks to
// OpenMP. It applies the thread-count rule and cuts [0, n) into one slice per
// requested thread, as OpenMP's static schedule would split it over a team of
// that size: slice c is the c-th contiguous block. Per-thread state (an
// engine seeded from a master draw, a best-so-far slot) belongs to a slice,
// so results depend on n and the count asked for, never on the threads that
// run the slices: the runtime may grant fewer (OMP_THREAD_LIMIT), and a loop
// starts fewer for work too small to share or where its teams do not pay off
// (see run_slices). Each thread runs whole slices; a team of the requested
// size runs one slice per thread. A team of cooperating threads, which wait
// for one another, is parallel_team's. An exception may not leave an OpenMP
// region (the runtime would terminate the process): the first one thrown is
// kept, later iterations return at once, and it is rethrown on the calling
// thread after the region (FirstError).
#pragma once

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <type_traits>
#include <vector>

#include "core/first_error.hpp"
#include "core/random.hpp"
#include "core/threads.hpp"

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace kestrune {

namespace parallel_detail {

// ThreadSanitizer cannot see the synchronisation inside the OpenMP runtime
// (libgomp is not instrumented), so a run under -fsanitize=thread is told of
// the two orderings a region guarantees: what the caller did before the
// region happens before each thread's work in it, and each thread's work
// happens before what the caller does after it. Nothing more is announced,
// so races between the threads of a team, and between regions that nothing
// orders (started from different threads), are still reported. Both are
// announced on addresses of the call's own; a thread entering the region
// reads where they are from the block of shared variables that the caller
// fills inside the runtime, which scripts/tsan.supp excuses. Without the
// sanitizer this is empty.
class TeamOrder {
 public:
#if defined(__SANITIZE_THREAD__)
  void fork() { __tsan_release(&start_); }   // the caller, before the region
  void enter() { __tsan_acquire(&start_); }  // each thread, first in the region
  void leave() { __tsan_release(&join_); }   // each thread, last in the region
  void join() { __tsan_acquire(&join_); }    // the caller, after the region

 private:
  char start_ = 0;
  char join_ = 0;
#else
  void fork() {}
  void enter() {}
  void leave() {}
  void join() {}
#endif
};

// Where a thread stands among the library's loops: outside them, inside
// loops of one slice only, or inside a loop cut into several slices, which
// hands its threads one slice at a time whatever the team; a loop reached
// there runs as one slice, as a nested loop runs on one thread.
constexpr int kOutside = 0, kOneSlice = 1, kShared = 2;
inline thread_local int within = kOutside;

// Marks the calling thread as running slices of a loop of `slices`.
class InsideLoop {
 public:
  explicit InsideLoop(int slices) : saved_(within) { within = std::max(saved_, slices > 1 ? kShared : kOneSlice); }
  ~InsideLoop() { within = saved_; }
  InsideLoop(const InsideLoop&) = delete;
  InsideLoop& operator=(const InsideLoop&) = delete;

 private:
  int saved_;
};

// The first index of slice c of [0, n) cut into `slices`: OpenMP's static
// schedule without a chunk gives thread c of a team of that size the
// indices from c q + min(c, r), with q = n / slices and r = n % slices.
inline std::int64_t slice_begin(std::int64_t n, int slices, int c) {
  const std::int64_t q = n / slices;
  const std::int64_t r = n % slices;
  return q * c + std::min<std::int64_t>(c, r);
}

// The slices of a loop asked for n_threads: the thread-count rule's count,
// or one inside another parallel region (the library's or a caller's), where
// the work runs on the thread that reached it.
inline int slice_count(int n_threads) {
  if (within == kShared || omp_in_parallel()) return 1;
  return check_n_threads(n_threads);
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The calling thread's CPU time, in seconds; 0 where the platform has no
// clock of it (then nothing is learned of teams).
inline double thread_cpu_seconds() {
#if defined(CLOCK_THREAD_CPUTIME_ID)
  timespec now{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) == 0)
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
#endif
  return 0.0;
}

// What a thread of a team burns spinning, in CPU seconds: OpenMP's threads
// wait spinning at a region's end and, for milliseconds, for the next region
// (unless OMP_WAIT_POLICY or GOMP_SPINCOUNT say otherwise). Measured on the
// threads the runtime keeps for the library's teams, as the CPU time they
// took from the end of their work in one region to the start of the next, and
// averaged over the process's last waits.
class SpinTime {
 public:
  explicit SpinTime(double start) : seconds_(start) {}
  double seconds() const { return seconds_.load(std::memory_order_relaxed); }
  void observe(double seconds) { seconds_.store(0.75 * this->seconds() + 0.25 * seconds, std::memory_order_relaxed); }

 private:
  std::atomic<double> seconds_;
};

// Between two regions, whatever their distance.
inline SpinTime& idle_spin() {
  static SpinTime spin(0.0);
  return spin;
}

// After a region when no other follows soon: the waits in which the thread
// went to sleep (the wait lasted a millisecond longer than the thread's CPU
// time in it); 5 ms, what the runtime's defaults give here, until the first.
inline SpinTime& full_spin() {
  static SpinTime spin(5e-3);
  return spin;
}

// The CPU time and the time at which the calling thread, one the runtime
// keeps for teams, ended its work in the library's last region; negative
// before any.
inline thread_local double parked_at = -1.0;
inline thread_local std::chrono::steady_clock::time_point parked_since{};

// Runs work(thread, members) on each thread of a team of `team` (or of the
// fewer the runtime grants), inside the slices of a loop of `slices`.
template <class Work>
void in_team(int team, int slices, Work&& work) {
  TeamOrder order;
  order.fork();
#pragma omp parallel num_threads(team)
  {
    order.enter();
    const int thread = omp_get_thread_num();
    if (thread != 0 && parked_at >= 0.0) {
      const double waited = thread_cpu_seconds() - parked_at;
      idle_spin().observe(waited);
      if (seconds_since(parked_since) > waited + 1e-3) full_spin().observe(waited);
    }
    const InsideLoop inside(slices);
    // Work of a slice that starts parallel work of its own (an Eigen product,
    // another library's OpenMP loop) keeps to its thread, as it would in a
    // team of one thread per slice: its results then depend on nothing here.
    if (slices > 1) omp_set_num_threads(1);
    work(thread, omp_get_num_threads());
    if (thread != 0) {
      parked_at = thread_cpu_seconds();
      parked_since = std::chrono::steady_clock::now();
    }
    order.leave();
  }
  order.join();
}

// How many threads a loop starts. A thread pays for itself only with work
// enough: waking it and waiting for it at the loop's end cost tens of
// microseconds on an idle machine, and OpenMP's threads wait spinning (at the
// loop's end, and for milliseconds after it for the next loop: idle_spin), so
// that a thread that shares its core with another process keeps it busy and,
// once descheduled, waits for the scheduler's next turn, milliseconds, before
// it starts its slices or goes on with them. So:
// - a loop starts a thread per kWorkPerThread of work, at most one per slice
//   with iterations. Its work is what an iteration cost when the loop (its
//   body's type) last ran, when that already asks for every thread; otherwise
//   the calling thread times the first iterations of the slices, in turn, for
//   up to kProbeTime and at most an eighth of each slice, and goes on alone
//   when the rest is small (a loop of fewer iterations goes by its last run
//   alone, or starts every thread the first time);
// - a loop checks whether its team paid off and asks more or less work per
//   thread of its next teams (TeamPayoff): at once where the team did not
//   speed its own work up kPaysOff times, and otherwise once the burst of
//   loops it belongs to is over (TeamBurst), since what its threads spin
//   away after it is paid for by the call, not by the loop. On an idle
//   machine teams of enough work pay off; where other processes hold the
//   cores, a loop finds the work its teams need there.
// Which thread runs a slice, and when, changes no result; a probe that runs
// long (an iteration that takes longer) delays the slices of other threads by
// that iteration at most.
constexpr double kWorkPerThread = 200e-6;  // seconds
constexpr double kProbeTime = 20e-6;       // seconds
constexpr std::int64_t kProbeShare = 8;
constexpr double kPaysOff = 1.5;
constexpr int kRetryAfter = 4;

// Whether the team of a least-squares fit paid off: its threads' CPU time in
// the work, `work` seconds, took `wall` seconds, kPaysOff times less, and the
// time saved is at least 1 / kPaysOff of the CPU time its threads then spin
// away (idle_spin). Stricter than a loop's burst (TeamBurst): the solve's
// thread counts its waits for the others' blocks as work, so a fit's own
// figure overstates what its team saves (judged as a burst, a 4,000-point
// fit with half the cores busy ran 1.37 times faster at 3.65 times the CPU).
inline bool paid_off(int team, double work, double wall) {
  if (!(work >= kPaysOff * wall)) return false;
  return (team - 1) * idle_spin().seconds() <= kPaysOff * (work - wall);
}

// Whether teams of some work pay off, learned from the last ones: the work
// per thread (in any unit: seconds, entries) a team needs, which starts at
// `least`. A team that did not pay off doubles what it asked per thread,
// unless the team before it paid off and it was no try (one failure is
// forgiven: on a machine shared with others, one thread held up by the
// scheduler would otherwise cost a loop its team for many runs). Runs
// that went well (alone, of work that `least` would have shared, or on a team
// that paid off) halve it, down to `least`, every kRetryAfter of them: the
// next team is then larger, a try. Every try in a row that does not pay off
// doubles the runs before the next (up to kRetryAfter times 64), and one that
// pays off brings them back to kRetryAfter. So a loop keeps to the teams that
// pay off while other processes hold the cores, tries larger ones seldom
// (not every other run, which a team that pays off would ask at once), and
// finds them again once the machine is idle.
class TeamPayoff {
 public:
  explicit TeamPayoff(double least) : least_(least), per_thread_(least) {}

  double work_per_thread() const { return per_thread_.load(std::memory_order_relaxed); }
  // Threads for `work`, from 1 to `most`, at what a thread needs (by default)
  // or at `least`.
  int threads_for(double work, int most, bool at_least = false) const {
    const double threads = work / (at_least ? least_ : work_per_thread());
    return threads >= most ? most : std::max(1, static_cast<int>(threads));
  }
  // After a team of `team` threads that did `work`.
  void after_team(int team, double work, bool paid) {
    const bool tried = trying_.exchange(false, std::memory_order_relaxed);
    if (paid) {
      if (tried) retry_after_.store(kRetryAfter, std::memory_order_relaxed);
      last_paid_.store(true, std::memory_order_relaxed);
      went_well();
      return;
    }
    // A team that did not pay off right after one that did was most likely
    // held up once by the scheduler: the next one tells.
    if (last_paid_.exchange(false, std::memory_order_relaxed) && !tried) return;
    went_well_.store(0, std::memory_order_relaxed);
    set(std::max(work_per_thread(), 2.0 * work / team));
    retry_after_.store(std::min(2 * retry_after_.load(std::memory_order_relaxed), 64 * kRetryAfter),
                       std::memory_order_relaxed);
  }
  // After a run alone of work that `least` would have shared.
  void after_alone() { went_well(); }
  // Back to the start (for tests).
  void forget() {
    set(least_);
    went_well_.store(0, std::memory_order_relaxed);
    retry_after_.store(kRetryAfter, std::memory_order_relaxed);
    trying_.store(false, std::memory_order_relaxed);
    last_paid_.store(false, std::memory_order_relaxed);
  }

 private:
  void set(double per_thread) { per_thread_.store(per_thread, std::memory_order_relaxed); }
  void went_well() {
    if (work_per_thread() <= least_) return;  // no larger team to try
    if (went_well_.fetch_add(1, std::memory_order_relaxed) + 1 < retry_after_.load(std::memory_order_relaxed)) return;
    went_well_.store(0, std::memory_order_relaxed);
    set(std::max(least_, 0.5 * work_per_thread()));
    trying_.store(true, std::memory_order_relaxed);
  }

  const double least_;
  std::atomic<double> per_thread_;
  std::atomic<int> went_well_{0};  // runs that went well since the last try
  std::atomic<int> retry_after_{kRetryAfter};
  std::atomic<bool> trying_{false};  // the next team is a try
  std::atomic<bool> last_paid_{false};  // the last team paid off
};

// The teams a calling thread started in one burst: regions that follow one
// another while the threads of the last one still spin (full_spin), with the
// calling thread's work between them and after the last. A burst is what a
// call costs: on one thread, the team's work and the calling thread's own in
// between and after (its CPU time: a busy machine stretches its wall time);
// at its team's size, the regions' wall time and the time between them and
// after, and in CPU, the team's work, the calling thread's, and the spinning
// threads' between the regions and after the last. It paid off
// when it was kPaysOff times faster than on one thread, or no slower at no
// more than kPaysOff times the CPU time: a call made of such bursts meets
// the same bound, so a call of one short loop keeps its speed-up on an idle
// machine whatever its threads spin away afterwards, and one of many short
// loops with serial work between them does not spin away its cores. Its
// verdict is given to every loop that started a team in it, once the burst
// is over: when the calling thread next decides a team and the last one's
// threads have gone to sleep. A loop's own team that did not speed its work
// up kPaysOff times is told at once.
class TeamBurst {
 public:
  using Clock = std::chrono::steady_clock;

  // Before a team is decided: judges the burst once its threads sleep, when
  // they spin `spin` seconds (full_spin) after a region; `cpu` is the calling
  // thread's CPU time at `now`.
  void settle_if_over(double spin, double cpu, Clock::time_point now) {
    if (!loops_.empty() && std::chrono::duration<double>(now - last_end_).count() > spin) settle(spin, cpu, now);
  }
  // After a team of `team` threads of `teams` that sped its loop up: its
  // threads' CPU time in the work, `work` seconds, from `start` to `end` on
  // the clock and from `start_cpu` to `end_cpu` in the calling thread's CPU
  // time.
  void joined(TeamPayoff& teams, int team, double work, Clock::time_point start, double start_cpu,
              Clock::time_point end, double end_cpu, double spin) {
    if (!loops_.empty()) {
      const double gap = std::chrono::duration<double>(start - last_end_).count();
      if (gap > spin) {
        settle(spin, start_cpu, start);
      } else {
        const double serial = std::max(0.0, start_cpu - last_end_cpu_);
        one_thread_ += serial;
        wall_ += gap;
        cpu_ += serial + spinning_ * gap;
      }
    }
    one_thread_ += work;
    wall_ += std::chrono::duration<double>(end - start).count();
    cpu_ += work;
    spinning_ = team - 1;
    last_end_ = end;
    last_end_cpu_ = end_cpu;
    // A loop that ran several teams in the burst is told of its team with
    // the most work per thread.
    for (auto& loop : loops_)
      if (loop.teams == &teams) {
        if (work / team > loop.work / loop.team) loop = Loop{&teams, team, work};
        return;
      }
    loops_.push_back(Loop{&teams, team, work});
  }

 private:
  struct Loop {
    TeamPayoff* teams;
    int team;
    double work;
  };

  // What the calling thread did after the last region, while its threads
  // spun, is the burst's too: a call's serial end (its result converted for
  // Python) or the caller's next work, which the spinning threads slow down
  // where they share cores with it. Its CPU time since is known, not when it
  // ran: the share of it that fell in the `spin` seconds after the region,
  // were it spread evenly, at the pace of one thread.
  void settle(double spin, double cpu_now, Clock::time_point now) {
    const double since = std::chrono::duration<double>(now - last_end_).count();
    const double cpu_since = std::max(0.0, cpu_now - last_end_cpu_);
    const double after = std::min(spin, since > spin ? cpu_since * spin / since : cpu_since);
    one_thread_ += after;
    wall_ += after;
    const double cpu = cpu_ + after + spinning_ * spin;
    const bool paid = one_thread_ >= kPaysOff * wall_ || (one_thread_ >= wall_ && cpu <= kPaysOff * one_thread_);
    for (const auto& loop : loops_) loop.teams->after_team(loop.team, loop.work, paid);
    loops_.clear();
    one_thread_ = wall_ = cpu_ = 0.0;
  }

  std::vector<Loop> loops_;  // the loops (their TeamPayoff) that started teams
  double one_thread_ = 0.0;  // seconds
  double wall_ = 0.0;
  double cpu_ = 0.0;
  int spinning_ = 0;  // threads of the last team, the calling thread's aside
  Clock::time_point last_end_{};
  double last_end_cpu_ = 0.0;
};

inline TeamBurst& team_burst() {
  thread_local TeamBurst burst;
  return burst;
}

// What one loop (one body type) learned of its last runs: what an iteration
// cost, in seconds (negative before the first run), and the work per thread,
// in seconds, its teams need to pay off.
class LoopCost {
 public:
  double per_iteration() const { return seconds_.load(std::memory_order_relaxed); }
  void learn(double seconds) { seconds_.store(seconds, std::memory_order_relaxed); }

  TeamPayoff teams{kWorkPerThread};

 private:
  std::atomic<double> seconds_{-1.0};
};

template <class... Tag>
LoopCost& loop_cost() {
  static LoopCost cost;
  return cost;
}

// Runs the loop's slices: loop.open(c) before slice c's first iteration,
// loop.run(c, begin, end) for a run of its iterations in order, and
// loop.close(c) after its last; none may throw.
template <class Loop>
void run_slices(std::int64_t n, int slices, LoopCost& cost, Loop& loop) {
  using Clock = std::chrono::steady_clock;
  const auto first = [&](int c) { return slice_begin(n, slices, c); };
  if (slices == 1) {
    in_team(1, 1, [&](int, int) {
      loop.open(0);
      loop.run(0, 0, n);
      loop.close(0);
    });
    return;
  }
  // Where each slice goes on: a slice the probe began is not opened again.
  std::vector<std::int64_t> next(static_cast<std::size_t>(slices));
  for (int c = 0; c < slices; ++c) next[c] = first(c);
  const auto finish = [&](int c) {
    const std::int64_t end = first(c + 1);
    if (next[c] == end) return;  // no iterations: no state either
    if (next[c] == first(c)) loop.open(c);
    loop.run(c, next[c], end);
    next[c] = end;
    loop.close(c);
  };
  // The calling thread alone, from where the slices are, timed for the next run.
  const auto alone = [&](Clock::time_point start) {
    for (int c = 0; c < slices; ++c) finish(c);
    cost.learn(seconds_since(start) / static_cast<double>(n));
  };
  team_burst().settle_if_over(full_spin().seconds(), thread_cpu_seconds(), Clock::now());
  const int most = static_cast<int>(std::min<std::int64_t>(slices, n));
  const double known = cost.per_iteration();

  // The work left, in seconds: estimated, or negative while unknown.
  double estimate = known >= 0.0 ? known * static_cast<double>(n) : -1.0;
  bool probed = false;
  if (n / slices >= kProbeShare && !(estimate >= 0.0 && cost.teams.threads_for(estimate, most, true) == most)) {
    probed = true;
    bool done_alone = false;
    in_team(1, slices, [&](int, int) {
      const auto start = Clock::now();
      std::int64_t done = 0;
      double elapsed = 0.0;
      for (std::int64_t round = 0; round < n / slices / kProbeShare && elapsed < kProbeTime; ++round)
        for (int c = 0; c < slices && elapsed < kProbeTime; ++c) {
          if (round == 0) loop.open(c);
          loop.run(c, next[c], next[c] + 1);
          ++next[c];
          ++done;
          elapsed = seconds_since(start);
        }
      const double per_iteration = elapsed / static_cast<double>(done);
      estimate = per_iteration * static_cast<double>(n - done);
      if (cost.teams.threads_for(estimate, most, true) == 1) {
        alone(start);
        done_alone = true;
      } else {
        cost.learn(per_iteration);
      }
    });
    if (done_alone) return;
  }

  // A loop of unknown work starts every thread it can use.
  const bool shared_at_least = estimate < 0.0 || cost.teams.threads_for(estimate, most, true) > 1;
  const int team = estimate < 0.0 ? most : cost.teams.threads_for(estimate, most);
  if (team == 1) {
    in_team(1, slices, [&](int, int) { alone(Clock::now()); });
    if (shared_at_least) cost.teams.after_alone();
    return;
  }
  std::atomic<double> work{0.0};  // the team's CPU time in the loop
  int granted = team;
  const double start_cpu = thread_cpu_seconds();
  const auto start = Clock::now();
  in_team(team, slices, [&](int thread, int members) {
    const double cpu = thread_cpu_seconds();
    for (int c = thread; c < slices; c += members) {
      if (c == 0 && !probed) {
        // The calling thread times its slice for the next run of this loop:
        // its CPU time, which a busy machine does not stretch.
        const double slice_cpu = thread_cpu_seconds();
        finish(0);
        const double spent = thread_cpu_seconds() - slice_cpu;
        if (spent > 0.0) cost.learn(spent / static_cast<double>(first(1)));
      } else {
        finish(c);
      }
    }
    const double ran = thread_cpu_seconds() - cpu;
    double sum = work.load(std::memory_order_relaxed);
    while (!work.compare_exchange_weak(sum, sum + ran, std::memory_order_relaxed)) {
    }
    if (thread == 0) granted = members;
  });
  const auto end = Clock::now();
  const double end_cpu = thread_cpu_seconds();
  const double elapsed = std::chrono::duration<double>(end - start).count();
  const double spent = work.load(std::memory_order_relaxed);
  // Without a clock of threads' CPU time nothing is learned.
  if (!(spent > 0.0 && elapsed > 0.0)) return;
  if (spent >= kPaysOff * elapsed)
    team_burst().joined(cost.teams, granted, spent, start, start_cpu, end, end_cpu, full_spin().seconds());
  else
    cost.teams.after_team(granted, spent, false);
}

// The two kinds of loop run_slices runs: a body of the index alone, and one
// of a per-slice state and the index.
template <class Body>
struct PlainLoop {
  Body& body;
  FirstError& errors;
  void open(int) noexcept {}
  void run(int, std::int64_t begin, std::int64_t end) noexcept {
    for (std::int64_t i = begin; i < end; ++i) errors.run([&] { body(i); });
  }
  void close(int) noexcept {}
};

template <class State, class Make, class Body>
struct StateLoop {
  Make& make;
  Body& body;
  FirstError& errors;
  std::vector<std::unique_ptr<State>> states;
  // Built in place from the factory's result, never moved: a moved-from
  // default state may hold indeterminate members (Eigen's decompositions do).
  void open(int c) noexcept {
    errors.run([&] { states[c].reset(new State(make(c))); });
  }
  void run(int c, std::int64_t begin, std::int64_t end) noexcept {
    if (!states[c]) return;  // it could not be made
    for (std::int64_t i = begin; i < end; ++i) errors.run([&] { body(*states[c], i); });
  }
  // The state's destruction is the slice's work too.
  void close(int c) noexcept { states[c].reset(); }
};

}  // namespace parallel_detail

// body(i) for i in [0, n), cut into check_n_threads(n_threads) slices.
// Iterations of one slice run in order.
template <class Body>
void parallel_for(std::int64_t n, int n_threads, Body&& body) {
  if (n <= 0) return;
  const int slices = parallel_detail::slice_count(n_threads);
  FirstError errors;
  parallel_detail::PlainLoop<std::remove_reference_t<Body>> loop{body, errors};
  parallel_detail::run_slices(n, slices, parallel_detail::loop_cost<std::decay_t<Body>>(), loop);
  errors.rethrow();
}

// body(state, i), with one state per slice made by make_state(slice) (or
// make_state()) before the slice's first iteration: a workspace reused
// between the slice's iterations, so that per-iteration work allocates
// nothing it can keep, or whatever the slice number picks (its engine, its
// slot). Slices are numbered from 0 to check_n_threads(n_threads) - 1, as
// the threads of a team of that size; a loop reached inside another parallel
// region is one slice, number 0. Slices without iterations make no state.
template <class MakeState, class Body>
void parallel_for(std::int64_t n, int n_threads, MakeState&& make_state, Body&& body) {
  const auto make = [&make_state](int slice) {
    if constexpr (std::is_invocable_v<MakeState&, int>)
      return make_state(slice);
    else
      return make_state();
  };
  using State = decltype(make(0));
  if (n <= 0) return;
  const int slices = parallel_detail::slice_count(n_threads);
  FirstError errors;
  parallel_detail::StateLoop<State, decltype(make), std::remove_reference_t<Body>> loop{
      make, body, errors, std::vector<std::unique_ptr<State>>(static_cast<std::size_t>(slices))};
  parallel_detail::run_slices(n, slices, parallel_detail::loop_cost<std::decay_t<MakeState>, std::decay_t<Body>>(), loop);
  errors.rethrow();
}

// body(member) for each member in [0, check_n_threads(n_threads)), each on a
// thread of its own where the runtime grants one, for work whose members wait
// for one another: a team starts all its threads, whatever its work, and a
// team granted fewer runs the members left over in turn, after the first ones
// return. Member 0 runs first, on the calling thread; inside another parallel
// region there is member 0 alone.
template <class Body>
void parallel_team(int n_threads, Body&& body) {
  const int members = parallel_detail::slice_count(n_threads);
  FirstError errors;
  parallel_detail::in_team(members, members, [&](int thread, int granted) {
    for (int member = thread; member < members; member += granted) errors.run([&] { body(member); });
  });
  errors.rethrow();
}

// The state of a loop whose per-slice state lives in the caller's arrays,
// indexed by slice number: the number itself, body(slice, i).
inline constexpr auto thread_number_state = [](int slice) { return slice; };

// `count` engines seeded by `count` consecutive raw draws of `master`, in
// order: engine k for slice (or task) k of a loop. `master` goes on after
// them.
inline std::vector<RNG> draw_engines(RNG& master, std::size_t count) {
  std::vector<RNG> engines;
  engines.reserve(count);
  for (std::size_t k = 0; k < count; ++k) engines.push_back(make_engine(raw_draw(master)));
  return engines;
}

// The team size of later regions that name none, started from the calling
// thread: OpenMP's default, which Eigen's parallel products also follow.
inline void set_default_team_size(int n_threads) { omp_set_num_threads(n_threads); }

// Whether the calling thread runs inside a parallel region, one of a single
// thread included (by level, not by active level: a loop its caller sized to
// one thread keeps the work under it to one thread too). Work that runs a
// thread pool of its own (Ceres') keeps to one thread there, as nested loops
// do, and so to a result that does not change from run to run.
inline bool in_parallel_region() { return omp_get_level() > 0 || parallel_detail::within != parallel_detail::kOutside; }

// Ends the threads the OpenMP runtime keeps waiting for the calling thread's
// next region; that region starts them again. Done before a fork (threads.cpp):
// a child would otherwise find them listed but gone. Inside a parallel region
// the runtime refuses, and they stay.
inline void release_idle_threads() { omp_pause_resource_all(omp_pause_soft); }

}  // namespace kestrune
