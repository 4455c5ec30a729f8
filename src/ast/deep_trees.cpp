// The stack check of deep evaluations and the deferred release of nodes.
// A thread's stack bounds are read once per thread (glibc reads the main
// thread's from /proc/self/maps and the stack rlimit) and kept thread-local.
#include "ast/deep_trees.hpp"

#include <cstddef>

#if defined(__GLIBC__)
#include <pthread.h>
#endif

namespace kestrune {
namespace detail {

namespace {

// Left free below the deepest checked node: the unchecked levels beneath it,
// the code a leaf calls, and the unwinder that carries the exception out.
constexpr std::size_t kStackReserve = std::size_t{256} << 10;

struct StackFloor {
  std::uintptr_t lowest = 0;  // the lowest usable address; 0 when unknown
};

StackFloor floor_of_this_thread() {
  StackFloor floor;
#if defined(__GLIBC__)
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return floor;
  void* base = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&attr, &base, &size) == 0 && size > 0)
    floor.lowest = reinterpret_cast<std::uintptr_t>(base);
  pthread_attr_destroy(&attr);
#endif
  return floor;
}

}  // namespace

void require_stack_left() {
  thread_local const StackFloor floor = floor_of_this_thread();
  if (floor.lowest == 0) return;
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (here < floor.lowest + kStackReserve)
    throw ExpressionTooDeep("expression too deep to evaluate: its nesting would exhaust the stack of this thread");
}

void release_node(std::shared_ptr<void>&& node) noexcept {
  struct Queue {
    std::vector<std::shared_ptr<void>> pending;
    bool draining = false;
  };
  thread_local Queue queue;
  if (queue.draining) {
    try {
      queue.pending.push_back(std::move(node));
      return;
    } catch (...) {
      // Out of memory for the queue: release in place, recursing this once.
    }
    node.reset();
    return;
  }
  queue.draining = true;
  node.reset();
  while (!queue.pending.empty()) {
    std::shared_ptr<void> next = std::move(queue.pending.back());
    queue.pending.pop_back();
    next.reset();
  }
  queue.draining = false;
}

}  // namespace detail
}  // namespace kestrune
