// The one parallel loop of the library. It applies the thread-count rule and
// splits [0, n) statically over an OpenMP team, so which iterations a thread
// number gets depends only on n and the count: per-thread engines picked by
// thread number stay reproducible. An exception may not leave an OpenMP region
// (the runtime would terminate the process): the first one thrown is kept,
// later iterations return at once, and it is rethrown on the calling thread
// after the region, so that an out-of-memory on a worker reaches Python as
// MemoryError.
#pragma once

#include <cstdint>
#include <memory>

#include "core/first_error.hpp"
#include "core/threads.hpp"

namespace kestrune {

// body(i) for i in [0, n) on check_n_threads(n_threads) threads.
template <class Body>
void parallel_for(std::int64_t n, int n_threads, Body&& body) {
  const int t = check_n_threads(n_threads);
  FirstError errors;
#pragma omp parallel for schedule(static) num_threads(t)
  for (std::int64_t i = 0; i < n; ++i) errors.run([&] { body(i); });
  errors.rethrow();
}

// body(state, i), with one state per thread made by make_state() when the
// thread joins the team (a workspace reused between iterations), so that
// per-iteration work allocates nothing it can keep.
template <class MakeState, class Body>
void parallel_for(std::int64_t n, int n_threads, MakeState&& make_state, Body&& body) {
  using State = decltype(make_state());
  const int t = check_n_threads(n_threads);
  FirstError errors;
#pragma omp parallel num_threads(t)
  {
    // Built in place from the factory's result, never moved: a moved-from
    // default state may hold indeterminate members (Eigen's decompositions do).
    std::unique_ptr<State> state;
    errors.run([&] { state.reset(new State(make_state())); });
#pragma omp for schedule(static)
    for (std::int64_t i = 0; i < n; ++i) errors.run([&] { body(*state, i); });
  }
  errors.rethrow();
}

}  // namespace kestrune
