// An exception may not leave an OpenMP region (the runtime would terminate
// the process): each loop body runs through `run`, the first exception thrown
// is kept, later iterations are skipped, and the caller rethrows it after the
// loop, so that an out-of-memory in one target reaches Python as MemoryError.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>

namespace kestrune {

class LoopErrors {
 public:
  template <class Body>
  void run(Body&& body) noexcept {
    if (failed_.load(std::memory_order_relaxed)) return;
    try {
      body();
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!error_) error_ = std::current_exception();
      failed_.store(true, std::memory_order_relaxed);
    }
  }

  // Call after the parallel region, on the calling thread.
  void rethrow() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::exception_ptr error_;
};

}  // namespace kestrune
