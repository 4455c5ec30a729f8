// The one parallel loop of the library, and the only file that speaks to
// OpenMP. It applies the thread-count rule and splits [0, n) statically over
// an OpenMP team, so which iterations a thread number gets depends only on n
// and the count: per-thread state picked by thread number (an engine seeded
// from a master draw, a best-so-far slot) stays reproducible. An exception may
// not leave an OpenMP region (the runtime would terminate the process): the
// first one thrown is kept, later iterations return at once, and it is
// rethrown on the calling thread after the region (FirstError).
#pragma once

#include <omp.h>

#include <cstddef>
#include <cstdint>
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
// so races between the threads of a team are still reported. A thread
// entering the region reads the region's shared variables through the
// caller's stack before it can reach anything of the call's own, so the start
// is announced on one process-wide address (which also orders it after the
// start of every earlier region); the end on the call's own. Without the
// sanitizer this is empty.
class TeamOrder {
 public:
#if defined(__SANITIZE_THREAD__)
  static void fork() { __tsan_release(&started); }   // the caller, before the region
  static void enter() { __tsan_acquire(&started); }  // each thread, first in the region
  void leave() { __tsan_release(&join_); }           // each thread, last in the region
  void join() { __tsan_acquire(&join_); }            // the caller, after the region

 private:
  static inline char started = 0;
  char join_ = 0;
#else
  static void fork() {}
  static void enter() {}
  void leave() {}
  void join() {}
#endif
};

}  // namespace parallel_detail

// body(i) for i in [0, n) on check_n_threads(n_threads) threads.
template <class Body>
void parallel_for(std::int64_t n, int n_threads, Body&& body) {
  const int t = check_n_threads(n_threads);
  FirstError errors;
  parallel_detail::TeamOrder order;
  parallel_detail::TeamOrder::fork();
#pragma omp parallel num_threads(t)
  {
    parallel_detail::TeamOrder::enter();
#pragma omp for schedule(static)
    for (std::int64_t i = 0; i < n; ++i) errors.run([&] { body(i); });
    order.leave();
  }
  order.join();
  errors.rethrow();
}

// body(state, i), with one state per thread made by make_state(thread) (or
// make_state()) when the thread joins the team: a workspace reused between
// iterations, so that per-iteration work allocates nothing it can keep, or
// whatever the thread number picks (its engine, its slot). Thread numbers run
// from 0 to the team's size - 1; a team started inside another parallel
// region has one thread, number 0.
template <class MakeState, class Body>
void parallel_for(std::int64_t n, int n_threads, MakeState&& make_state, Body&& body) {
  const auto make = [&make_state](int thread) {
    if constexpr (std::is_invocable_v<MakeState&, int>)
      return make_state(thread);
    else
      return make_state();
  };
  using State = decltype(make(0));
  const int t = check_n_threads(n_threads);
  FirstError errors;
  parallel_detail::TeamOrder order;
  parallel_detail::TeamOrder::fork();
#pragma omp parallel num_threads(t)
  {
    parallel_detail::TeamOrder::enter();
    // Built in place from the factory's result, never moved: a moved-from
    // default state may hold indeterminate members (Eigen's decompositions do).
    std::unique_ptr<State> state;
    errors.run([&] { state.reset(new State(make(omp_get_thread_num()))); });
#pragma omp for schedule(static)
    for (std::int64_t i = 0; i < n; ++i) errors.run([&] { body(*state, i); });
    state.reset();  // a state's destruction is the thread's work too
    order.leave();
  }
  order.join();
  errors.rethrow();
}

// The state of a loop whose per-thread state lives in the caller's arrays,
// indexed by thread number: the number itself, body(thread, i).
inline constexpr auto thread_number_state = [](int thread) { return thread; };

// `count` engines seeded by `count` consecutive raw draws of `master`, in
// order: engine k for thread (or task) k of a loop. `master` goes on after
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
inline bool in_parallel_region() { return omp_get_level() > 0; }

// Ends the threads the OpenMP runtime keeps waiting for the calling thread's
// next region; that region starts them again. Done before a fork (threads.cpp):
// a child would otherwise find them listed but gone. Inside a parallel region
// the runtime refuses, and they stay.
inline void release_idle_threads() { omp_pause_resource_all(omp_pause_soft); }

}  // namespace kestrune
