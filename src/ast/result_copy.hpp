// The lists that evaluation results are copied into for a caller to own (the
// Python methods return them), and the lists that vector variables hold. A
// long result is new memory at every call, and the first touch of fresh
// memory costs a page fault per 4 KB page: about 2,000 for a million
// doubles, more than the evaluation itself once the allocator hands back
// fresh pages each time (as it does when numpy's arrays come and go beside
// ours). So a long copy's memory is asked for as huge pages where whole 2 MB
// pages fit in it (numpy asks the same for its own arrays), and then made
// present in one call rather than a fault at a time. The huge-page advice
// stays on that address range after the copy is freed (the allocator may
// hand it out again), as numpy's does; a system without either request
// ignores it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "algebra/jet_list.hpp"

namespace kestrune {
namespace detail {

constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21, kPage = std::uintptr_t{1} << 12;

#if defined(__linux__)
// Gives `advice` for the whole pages of `unit` bytes inside the memory of a
// long list (two huge pages or more: shorter ones are not worth a call).
// Advice only: a refusal changes nothing but the time the list's pages take.
inline void advise_whole_pages(const void* data, std::size_t bytes, std::uintptr_t unit, int advice) {
  if (bytes < 2 * kHugePage) return;
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data), end = begin + bytes;
  const std::uintptr_t first = (begin + unit - 1) & ~(unit - 1), last = end & ~(unit - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, advice);
}
#endif

// Room for n elements in an empty list, the memory of a long one prepared
// before anything is written.
template <typename T>
void reserve_for_copy(JetList<T>& list, std::size_t n) {
  list.values.reserve(n);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  advise_whole_pages(list.values.data(), n * sizeof(T), kHugePage, MADV_HUGEPAGE);
#endif
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  advise_whole_pages(list.values.data(), n * sizeof(T), kPage, MADV_POPULATE_WRITE);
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

// Whether the system lets a process ask for huge pages: transparent huge
// pages not turned off (read once; unknown counts as off).
inline bool huge_pages_allowed() {
  static const bool allowed = [] {
    std::ifstream settings("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    return std::getline(settings, line) && line.find("[never]") == std::string::npos;
  }();
  return allowed;
}

// A copy of v that stays (a vector variable's list, read at every
// evaluation), on huge pages: a pass over a long list on 4 KB pages is slowed
// by their address translations (a dot product of 10^6 elements by about a
// tenth). Where the allocator handed back memory already present in 4 KB
// pages, which advice before writing does not change, the kernel is asked to
// move the copy into 2 MB pages once, as it would do in the background.
template <typename T>
JetList<T> copy_to_keep(const JetList<T>& v) {
  JetList<T> copy = copy_for_caller(v);
#if defined(__linux__) && (defined(MADV_COLLAPSE) || defined(__x86_64__) || defined(__aarch64__))
#if defined(MADV_COLLAPSE)
  constexpr int collapse = MADV_COLLAPSE;
#else
  constexpr int collapse = 25;  // MADV_COLLAPSE (Linux 6.1) where the C library's headers predate it
#endif
  if (huge_pages_allowed()) advise_whole_pages(copy.values.data(), copy.size() * sizeof(T), kHugePage, collapse);
#endif
  return copy;
}

}  // namespace detail
}  // namespace kestrune
