// The first exception of concurrent work. No exception may leave an OpenMP
// region or cross Ceres' Solve from a cost functor (either would end the
// process): the work runs under run() or guard(), which keep the first
// exception thrown, and the caller rethrows it on its own thread once the
// work is over, so that an out-of-memory on a worker reaches Python as
// MemoryError.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>

namespace kestrune {

class FirstError {
 public:
  // For a loop's iterations: body() is skipped once any work has failed, so
  // that the iterations after a failure return at once.
  template <class Body>
  void run(Body&& body) noexcept {
    if (failed()) return;
    try {
      body();
    } catch (...) {
      keep();
    }
  }

  // For a cost functor or a callback: runs body(), which returns the
  // functor's bool, and turns an exception into a failed evaluation (false).
  template <class Body>
  bool guard(Body&& body) noexcept {
    try {
      return body();
    } catch (...) {
      keep();
      return false;
    }
  }

  // Whether an exception is kept: work that cannot succeed any more can stop
  // (an iteration callback can stop the solver). Sequentially consistent, as
  // is the store in keep(), so that a thread may pair this test with an
  // announcement of its own work: of a thread that announces work and then
  // tests, and one that sees the failure and then reads the announcements,
  // one at least sees the other (the least-squares team relies on it).
  bool failed() const noexcept { return failed_.load(std::memory_order_seq_cst); }

  // Call once the work is over, on the calling thread.
  void rethrow() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (error_) std::rethrow_exception(error_);
  }

 private:
  // Inside a catch block: the exception being handled.
  void keep() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error_) error_ = std::current_exception();
    failed_.store(true, std::memory_order_seq_cst);
  }

  mutable std::mutex mutex_;
  std::exception_ptr error_;
  std::atomic<bool> failed_{false};
};

}  // namespace kestrune
