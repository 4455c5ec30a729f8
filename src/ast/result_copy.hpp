// The lists that evaluation results are copied into for a caller to own (the
// Python methods return them). A long one is new memory at every call, and
// the first touch of fresh memory costs a page fault per 4 KB page: about
// 2,000 for a million doubles, more than the evaluation itself once the
// allocator hands back fresh pages each time (as it does when numpy's arrays
// come and go beside ours). So a long copy's memory is asked for as huge
// pages where whole 2 MB pages fit in it (numpy asks the same for its own
// arrays), and then made present in one call rather than a fault at a time.
// The huge-page advice stays on that address range after the copy is freed
// (the allocator may hand it out again), as numpy's does; a system without
// either request ignores it.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "algebra/jet_list.hpp"

namespace kestrune {
namespace detail {

// Room for n elements in an empty list, the memory of a long one prepared
// before anything is written.
template <typename T>
void reserve_for_copy(JetList<T>& list, std::size_t n) {
  list.values.reserve(n);
#if defined(__linux__)
  constexpr std::uintptr_t huge = std::uintptr_t{1} << 21, page = std::uintptr_t{1} << 12;
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(list.values.data());
  const std::uintptr_t end = begin + n * sizeof(T);
  if (end - begin < 2 * huge) return;
  // Advice only: a refusal changes nothing but the time the first writes take.
#if defined(MADV_HUGEPAGE)
  const std::uintptr_t first = (begin + huge - 1) & ~(huge - 1), last = end & ~(huge - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
#if defined(MADV_POPULATE_WRITE)
  const std::uintptr_t from = (begin + page - 1) & ~(page - 1), to = end & ~(page - 1);
  madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#endif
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
