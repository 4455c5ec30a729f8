#include "core/callback_lock.hpp"

#include <algorithm>
#include <vector>

namespace kestrune {

namespace {
// A thread holds at most a few mutexes at once (the callback mutex, the
// transiogram-kernel mutex), so a short list is the whole bookkeeping.
std::vector<const std::mutex*>& held_by_this_thread() {
  thread_local std::vector<const std::mutex*> held;
  return held;
}
}  // namespace

bool this_thread_holds(const std::mutex& mutex) {
  const auto& held = held_by_this_thread();
  return std::find(held.begin(), held.end(), &mutex) != held.end();
}

bool inside_callback() { return !held_by_this_thread().empty(); }

HeldMark::HeldMark(const std::mutex& mutex) : mutex_(&mutex) { held_by_this_thread().push_back(mutex_); }

HeldMark::~HeldMark() {
  auto& held = held_by_this_thread();
  held.erase(std::find(held.begin(), held.end(), mutex_));
}

}  // namespace kestrune
