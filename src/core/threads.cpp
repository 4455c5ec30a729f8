// The thread-count rule. "All threads", the default, is what this process may
// use, not what the machine has: the cores of its affinity mask, read at every
// call (a mask can change while the process runs, a pool worker is often
// pinned after it has imported us, and the query costs one system call next to
// a parallel region's start-up), capped by OMP_NUM_THREADS, read once at the
// first call (at import), as the OpenMP runtime that runs our threads reads it
// once. A count the caller gives is another matter: cross-validation folds and
// Fourier-integral phases depend on it, so it is cut by the hardware alone,
// never by the mask or the variable of the container it happens to run in.
//
// Forks. OpenMP (GCC's runtime) keeps the threads of a team waiting for the
// next region of the thread that started it; a child made by fork has none of
// them, and its first region with more than one thread would wait for ever.
// Before every fork the forking thread's idle threads are ended, so that the
// child starts threads of its own like a fresh process, at the parent's thread
// counts and with the parent's results. FFTW's threads, the other pool, are
// OpenMP's too (fft_threads.cpp).
#include "core/threads.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/parallel.hpp"

#if defined(__linux__)
#include <sched.h>
#include <unistd.h>
#endif
#include <pthread.h>

namespace kestrune {

namespace {

#if defined(__linux__)
// Number of CPUs in the affinity mask of `who`, or 0 when it cannot be read.
int affinity_count(pid_t who) {
  cpu_set_t set;
  if (sched_getaffinity(who, sizeof(set), &set) == 0) return CPU_COUNT(&set);
  // A kernel built for more CPUs than a cpu_set_t holds refuses the small
  // set: grow a dynamic one until the kernel's mask fits.
  for (int n = 2 * CPU_SETSIZE; errno == EINVAL && n <= (1 << 22); n *= 2) {
    cpu_set_t* grown = CPU_ALLOC(n);
    if (grown == nullptr) return 0;
    const std::size_t size = CPU_ALLOC_SIZE(n);
    const int status = sched_getaffinity(who, size, grown);
    const int saved_errno = errno;
    const int count = status == 0 ? CPU_COUNT_S(size, grown) : 0;
    CPU_FREE(grown);
    if (status == 0) return count;
    errno = saved_errno;
  }
  return 0;
}
#endif

// Cores this process may run on, at least 1.
int available_cores() {
#if defined(__linux__)
  // The process id names the main thread, whose mask is the process's: an
  // OpenMP worker calling here may itself be bound to a single core. The
  // calling thread's own mask is the fallback.
  int count = affinity_count(getpid());
  if (count <= 0) count = affinity_count(0);
  if (count > 0) return count;
#endif
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// The first entry of OMP_NUM_THREADS ("8", or "8,2" for nested levels) when
// it is a positive integer; 0, meaning no cap, otherwise.
int omp_num_threads_cap() {
  const char* text = std::getenv("OMP_NUM_THREADS");
  if (text == nullptr) return 0;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (end == text || value <= 0) return 0;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0' && *end != ',') return 0;
  if (errno == ERANGE || value > INT_MAX) return INT_MAX;
  return static_cast<int>(value);
}

int available_threads() {
  static const int cap = omp_num_threads_cap();
  const int cores = available_cores();
  return cap > 0 ? std::min(cores, cap) : cores;
}

// The machine's hardware threads, 1 when the platform cannot tell.
int hardware_threads() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

// Runs in the forking thread just before the fork. Inside a parallel region
// the runtime keeps its threads; a child forked there runs its own regions
// nested, on one thread, as nested loops do.
void before_fork() { release_idle_threads(); }

}  // namespace

int check_n_threads(int n_threads) {
  if (n_threads > 0) return std::min(n_threads, hardware_threads());
  const int available = available_threads();
  if (n_threads == 0) return available;
  return std::max(1, available + n_threads);
}

void keep_threads_across_forks() {
  static std::once_flag once;
  std::call_once(once, [] { pthread_atfork(&before_fork, nullptr, nullptr); });
}

}  // namespace kestrune
