// Process-wide FFT state: thread support initialised once, the planner thread
// count, and the mutex that every plan creation and destruction takes (FFTW
// lets only plan execution run from several threads at once). The planner
// count is the most threads a transform is planned with; the transforms
// choose fewer where threads would only slow them down (fft.hpp), setting
// FFTW's count for their own plan and back under the mutex.
#pragma once

#include <mutex>

namespace kestrune::fft {

// A plain, non-recursive mutex created on first use. Whoever holds it waits
// for nothing but the library's own threads and the kernel-table mutex: a
// fork takes it while the forking thread may hold the interpreter lock.
std::mutex& fft_mutex();

// Initialises FFTW's thread support the first time it is called; a threaded
// plan's pieces then run on the library's parallel loop. It also makes every
// fork of the process wait for the FFT mutex and hold it across the fork, so
// that a child starts with FFTW's planner at rest and the mutex free.
void init_fft_threads();

// Sets the planner thread count to check_n_threads(n_threads), taking the FFT
// mutex; for callers on any thread.
void set_fft_n_threads(int n_threads);

// The same without locking, for callers that already hold the FFT mutex.
void set_fft_n_threads_locked(int n_threads);

// The planner thread count last set (1 before any setting), for callers that
// hold the FFT mutex.
int fft_n_threads_locked();

// Holds the FFT mutex for its lifetime. The transform forms that take one do
// not lock again: a caller that runs many transforms under one lock (the
// mutex is not recursive) proves it holds the mutex by passing its token.
class FftLock {
 public:
  FftLock() : guard_(fft_mutex()) {}
  FftLock(const FftLock&) = delete;
  FftLock& operator=(const FftLock&) = delete;

 private:
  std::lock_guard<std::mutex> guard_;
};

}  // namespace kestrune::fft
