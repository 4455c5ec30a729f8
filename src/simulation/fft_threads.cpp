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

void set_fft_n_threads_locked(int n_threads) { fftw_plan_with_nthreads(check_n_threads(n_threads)); }

void set_fft_n_threads(int n_threads) {
  std::lock_guard<std::mutex> lock(fft_mutex());
  set_fft_n_threads_locked(n_threads);
}

}  // namespace kestrune::fft
