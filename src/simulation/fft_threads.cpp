#include "simulation/fft_threads.hpp"

#include <fftw3.h>

#include "core/threads.hpp"

namespace kestrune::fft {

std::mutex& fft_mutex() {
  static std::mutex mutex;
  return mutex;
}

void init_fft_threads() {
  static std::once_flag once;
  std::call_once(once, [] { fftw_init_threads(); });
}

namespace {

// FFTW's own count starts at 1 too; both change together, under the mutex.
int planner_threads = 1;

}  // namespace

void set_fft_n_threads_locked(int n_threads) {
  planner_threads = check_n_threads(n_threads);
  fftw_plan_with_nthreads(planner_threads);
}

int fft_n_threads_locked() { return planner_threads; }

void set_fft_n_threads(int n_threads) {
  std::lock_guard<std::mutex> lock(fft_mutex());
  set_fft_n_threads_locked(n_threads);
}

}  // namespace kestrune::fft
