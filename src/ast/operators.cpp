// The one place where the operators on expression nodes over double are
// compiled, with the deferred release that keeps long operator chains from
// recursing when they are freed.
#include "ast/operators_impl.hpp"

#include <vector>

namespace kestrune {

namespace detail {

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

KESTRUNE_AST_OPERATORS(template, double)

}  // namespace kestrune
