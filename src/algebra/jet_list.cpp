// The one place where the JetList arithmetic over double is compiled, with
// the dot product of plain numbers in two forms: AVX2 where the processor
// has it (chosen once, at first use), the portable loop everywhere else.
#include "algebra/jet_list.hpp"

#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KESTRUNE_DOT_AVX2 1
#endif

namespace kestrune {

KESTRUNE_JET_LIST_TEMPLATES(template, double)

namespace detail {

#ifdef KESTRUNE_DOT_AVX2
// Partial sums 0-3 in one register and 4-7 in the other: each element lands
// in the sum it has in the portable loop, products and sums rounded one at a
// time as there (explicit instructions, so no fused multiply-add can creep
// in), and the eight sums are added in order by the same tail.
__attribute__((target("avx2"))) static double dot_avx2(const double* a, const double* b, std::size_t n) {
  constexpr std::size_t k = kDotPartialSums;
  static_assert(k == 8, "two registers of four partial sums");
  __m256d low = _mm256_setzero_pd(), high = _mm256_setzero_pd();
  std::size_t i = 0;
  for (; i + k <= n; i += k) {
    // Asked for half a kilobyte ahead, a long list comes from memory faster
    // than by the processor's own prefetching alone (a tenth faster at 10^6
    // elements). The address may lie past the list's end (a prefetch never
    // faults), so it is formed as an integer.
    _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(a + i) + 512), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(b + i) + 512), _MM_HINT_T0);
    low = _mm256_add_pd(low, _mm256_mul_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i)));
    high = _mm256_add_pd(high, _mm256_mul_pd(_mm256_loadu_pd(a + i + 4), _mm256_loadu_pd(b + i + 4)));
  }
  double partial[k];
  _mm256_storeu_pd(partial, low);
  _mm256_storeu_pd(partial + 4, high);
  for (std::size_t j = 0; i + j < n; ++j) partial[j] += a[i + j] * b[i + j];
  double sum = 0.0;
  for (const double p : partial) sum += p;
  return sum;
}
#endif

double dot_of_doubles(const double* a, const double* b, std::size_t n) {
#ifdef KESTRUNE_DOT_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return dot_avx2(a, b, n);
#endif
  return dot_in_partial_sums(a, b, n);
}

}  // namespace detail

}  // namespace kestrune
