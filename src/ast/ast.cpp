// The one place where the expression nodes over double are compiled, with
// the makers of operator nodes.
#include "ast/ast_impl.hpp"

#include <atomic>

namespace kestrune {

namespace detail {
namespace {

struct VectorPasses {
  VectorPasses() : next_id(first_id_of_a_new_thread()) {}
  // The high bits number the thread, the low ones its passes.
  static std::uint64_t first_id_of_a_new_thread() {
    static std::atomic<std::uint64_t> threads{0};
    return ((threads.fetch_add(1, std::memory_order_relaxed) + 1) << 40) + 1;
  }
  std::uint64_t next_id;
  std::uint64_t current = 0;
  std::uint32_t depth = 0;
};

VectorPasses& vector_passes() {
  thread_local VectorPasses passes;
  return passes;
}

}  // namespace

VectorPass::VectorPass(bool may_rebind) {
  VectorPasses& passes = vector_passes();
  if (passes.depth++ == 0) passes.current = may_rebind ? 0 : passes.next_id++;
  reuse_id_ = passes.current;
}

VectorPass::~VectorPass() {
  VectorPasses& passes = vector_passes();
  if (--passes.depth == 0) passes.current = 0;
}

}  // namespace detail

KESTRUNE_AST_TEMPLATES(template, double)

}  // namespace kestrune
