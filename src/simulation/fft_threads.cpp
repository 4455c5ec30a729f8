#include "simulation/fft_threads.hpp"

#include <fftw3.h>

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "core/parallel.hpp"
#include "core/threads.hpp"

namespace kestrune::fft {

namespace {

// FFTW splits a threaded plan's loops into pieces, one per planner thread,
// that share nothing, and hands them here: they run on the library's loop, so
// that the FFT's threads are OpenMP's. FFTW's own pool of threads would not
// survive a fork (a child would hand its pieces to threads it does not have
// and wait for ever); OpenMP's are ended before every fork
// (keep_threads_across_forks). Inside another parallel region the pieces run
// one after the other, as nested loops do.
void run_pieces(void* (*work)(char*), char* pieces, std::size_t piece_size, int n_pieces, void*) {
  parallel_for(n_pieces, n_pieces, [&](std::int64_t i) { work(pieces + piece_size * static_cast<std::size_t>(i)); });
}

}  // namespace

std::mutex& fft_mutex() {
  static std::mutex mutex;
  return mutex;
}

namespace {

// Around a fork, the FFT mutex is held by the forking thread: a child must
// neither inherit it held by a thread it does not have (its first FFT would
// wait for ever) nor FFTW's planner halfway through a plan. The fork waits
// for the plan, or the Fourier-integral construction, under way. That cannot
// deadlock: no holder of the mutex waits for the interpreter lock or a
// callback mutex, which the forking thread may hold, nor for a thread that
// does.
void lock_for_fork() { fft_mutex().lock(); }
void unlock_after_fork() { fft_mutex().unlock(); }

}  // namespace

void init_fft_threads() {
  static std::once_flag once;
  std::call_once(once, [] {
    fftw_init_threads();
    fftw_threads_set_callback(&run_pieces, nullptr);
    pthread_atfork(&lock_for_fork, &unlock_after_fork, &unlock_after_fork);
  });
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
