// The random layer. Every randomised algorithm of the library draws through
// these few functions so that a seed gives the same stream everywhere:
//   - engines are std::mt19937 seeded with the int seed modulo 2^32;
//   - U is built from two raw 32-bit draws as (a + b*2^32) / 2^64, unclamped;
//   - standard normals use the polar method and keep the second value;
//   - shuffles draw indices by rejection from single raw draws;
//   - a value that must depend on a point alone (the nugget of a realisation)
//     is a standard normal drawn the same way from a short stream keyed by a
//     hash of the seed and the point's coordinates.
// The standard library's normal_distribution, shuffle, generate_canonical and
// uniform_int_distribution consume draws differently, so they are not used
// where these rules apply.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace kestrune {

using RNG = std::mt19937;

inline RNG make_engine(long long seed) {
  return RNG(static_cast<std::uint32_t>(static_cast<unsigned long long>(seed)));
}

// One 32-bit output of the engine.
template <typename Engine>
std::uint32_t raw_draw(Engine& engine) {
  return static_cast<std::uint32_t>(engine());
}

// A sub-seed: one raw draw handed on as an int with the same 32 bits.
inline int draw_seed(RNG& engine) { return static_cast<int>(raw_draw(engine)); }

// U in [0, 1] from two raw draws, a first.
template <typename Engine>
double uniform01(Engine& engine) {
  const double a = raw_draw(engine);
  const double b = raw_draw(engine);
  return (a + b * 4294967296.0) / 18446744073709551616.0;
}

inline double uniform(RNG& engine, double lo, double hi) { return lo + uniform01(engine) * (hi - lo); }

// Standard normal draws by the polar method. A draw produces two values; the
// second is kept for the next call, so one object must live as long as the
// stream it stands for.
class StandardNormal {
 public:
  template <typename Engine>
  double operator()(Engine& engine) {
    if (has_saved_) {
      has_saved_ = false;
      return saved_;
    }
    double p, q, s;
    for (;;) {
      p = 2.0 * uniform01(engine) - 1.0;
      q = 2.0 * uniform01(engine) - 1.0;
      s = p * p + q * q;
      if (s < 1.0 && p != 0.0 && q != 0.0) break;
    }
    double log_s;
    if (s > 1e-4) {
      log_s = std::log(s);
    } else {
      // Rescale tiny pairs so that s keeps its precision.
      const int e = std::ilogb(std::max(std::abs(p), std::abs(q)));
      p = std::ldexp(p, -e);
      q = std::ldexp(q, -e);
      s = p * p + q * q;
      log_s = std::log(s) + e * std::log(4.0);
    }
    const double factor = std::sqrt(-2.0 * log_s / s);
    saved_ = q * factor;
    has_saved_ = true;
    return p * factor;
  }

 private:
  bool has_saved_ = false;
  double saved_ = 0.0;
};

// An index in [0, bound) by rejection from single raw draws (bound <= 2^32).
template <typename Engine>
std::uint64_t draw_index(Engine& engine, std::uint64_t bound) {
  constexpr std::uint64_t kMax = 0xFFFFFFFFull;
  for (;;) {
    const std::uint64_t x = static_cast<std::uint32_t>(engine());
    if (x / bound < kMax / bound || kMax % bound == bound - 1) return x % bound;
  }
}

template <typename T, typename Engine>
void shuffle(std::vector<T>& values, Engine& engine) {
  const std::uint64_t n = values.size();
  for (std::uint64_t t = 1; t < n; ++t) {
    const std::uint64_t j = draw_index(engine, t + 1);
    if (j != t) std::swap(values[t], values[j]);
  }
}

namespace detail {

// SplitMix64's output function: a bijection of 64 bits in which every input
// bit reaches every output bit.
inline std::uint64_t mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

inline constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;

// SplitMix64 from a key: 32-bit words (the high halves) whose whole stream
// is a function of the key.
class KeyedStream {
 public:
  using result_type = std::uint32_t;
  explicit KeyedStream(std::uint64_t key) : state_(key) {}
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return 0xFFFFFFFFu; }
  result_type operator()() {
    state_ += kGolden;
    return static_cast<result_type>(mix64(state_) >> 32);
  }

 private:
  std::uint64_t state_;
};

// One coordinate folded into a running key; -0.0 and 0.0 are one point.
inline std::uint64_t fold(std::uint64_t key, double coordinate) {
  const double c = coordinate == 0.0 ? 0.0 : coordinate;
  std::uint64_t bits;
  std::memcpy(&bits, &c, sizeof bits);
  return mix64((key + kGolden) ^ bits);
}

}  // namespace detail

// A standard normal value that is a function of the seed and the point
// alone: the same seed and coordinates give the same value on any thread, in
// any order of calls and however often it is asked for, and another seed or
// point (however near) an independent value. Nothing is shared or kept.
inline double point_normal(int seed, double x, double y, double z) {
  // The tag keeps seed 0 off key 0, which mix64 leaves at 0.
  std::uint64_t key = detail::mix64(static_cast<std::uint32_t>(seed) ^ 0xD1B54A32D192ED03ull);
  key = detail::fold(key, x);
  key = detail::fold(key, y);
  key = detail::fold(key, z);
  detail::KeyedStream stream(key);
  StandardNormal normal;
  return normal(stream);
}

}  // namespace kestrune
