// Which callback mutexes the calling thread holds. A Python callable run under
// one of them may call back into the library on the same thread; that inner
// call must not wait on a mutex its own thread holds (they are not recursive),
// and parallel work it starts must stay on that thread, whose workers would
// otherwise wait on that same mutex.
#pragma once

#include <mutex>

namespace kestrune {

// Whether the calling thread holds `mutex` through a HeldMark.
bool this_thread_holds(const std::mutex& mutex);

// Whether the calling thread holds any callback mutex: parallel work that may
// call Python, started from here, must run on this thread alone.
bool inside_callback();

// Records, for its lifetime, that the calling thread holds `mutex` (taken by
// the caller just before).
class HeldMark {
 public:
  explicit HeldMark(const std::mutex& mutex);
  ~HeldMark();
  HeldMark(const HeldMark&) = delete;
  HeldMark& operator=(const HeldMark&) = delete;

 private:
  const std::mutex* mutex_;
};

}  // namespace kestrune
