// The lists that evaluation results are copied into for a caller to own (the
// Python methods return them). A long one is new memory at every call, and
// the first touch of fresh memory costs a page fault per 4 KB page: about
// 2,000 for a million doubles, more than the evaluation itself once the
// allocator hands back fresh pages each time (as it does when numpy's arrays
// come and go beside ours). So the whole 2 MB pages inside a long copy are
// asked to come as huge pages, which fault once each; numpy asks the same for
// its own arrays. The request concerns that memory alone, and a system
// without huge pages ignores it.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "algebra/jet_list.hpp"

namespace kestrune {
namespace detail {

// Room for n elements in an empty list, the long ones asking for huge pages
// before anything is written.
template <typename T>
void reserve_for_copy(JetList<T>& list, std::size_t n) {
  list.values.reserve(n);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t huge = std::uintptr_t{1} << 21;
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(list.values.data());
  const std::uintptr_t first = (begin + huge - 1) & ~(huge - 1);
  const std::uintptr_t last = (begin + n * sizeof(T)) & ~(huge - 1);
  if (n * sizeof(T) >= 2 * huge && last > first)
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);  // advice: a refusal changes nothing
#endif
}

// A copy of v for a caller to own.
template <typename T>
JetList<T> copy_for_caller(const JetList<T>& v) {
  JetList<T> copy;
  reserve_for_copy(copy, v.size());
  copy.values.assign(v.values.begin(), v.values.end());
  return copy;
}

}  // namespace detail
}  // namespace kestrune
