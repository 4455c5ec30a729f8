// The random layer is not reachable from Python as such; these tests pin its
// draw-consumption rules, which every seeded result of the library rests on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <sstream>
#include <vector>

#include "core/random.hpp"

namespace kestrune {
namespace {

// Replays a fixed list of raw 32-bit values.
struct ScriptedEngine {
  std::vector<std::uint32_t> values;
  std::size_t next = 0;
  std::uint32_t operator()() { return values.at(next++); }
};

// The first pair (p, q) of the polar method that the reference stream accepts,
// with s = p^2 + q^2.
struct PolarPair {
  double p, q, s;
};
PolarPair accepted_pair(RNG& reference) {
  PolarPair pair;
  do {
    pair.p = 2.0 * uniform01(reference) - 1.0;
    pair.q = 2.0 * uniform01(reference) - 1.0;
    pair.s = pair.p * pair.p + pair.q * pair.q;
  } while (!(pair.s < 1.0 && pair.p != 0.0 && pair.q != 0.0));
  return pair;
}

TEST(Engine, SeedIsTakenModulo2To32) {
  RNG a = make_engine(-1);
  RNG b(4294967295u);
  EXPECT_EQ(a(), b());
  RNG c = make_engine(5489);
  for (int i = 0; i < 9999; ++i) c();
  EXPECT_EQ(c(), 4123659995u);  // the standard's published check value
}

// Inverts the engine's output tempering: the state word that comes out as y.
std::uint32_t untemper(std::uint32_t y) {
  y ^= y >> 18;
  y ^= (y << 15) & 0xefc60000u;
  std::uint32_t x = y;
  for (int i = 0; i < 5; ++i) x = y ^ ((x << 7) & 0x9d2c5680u);
  return x ^ (x >> 11) ^ (x >> 22);
}

// An engine whose next two raw draws are a then b. A state read from text is
// regenerated before the first draw; with words 0 to 2 zero, the first two
// regenerated words are words 397 and 398 as read, which the tempering then
// turns into the draws.
RNG engine_about_to_draw(std::uint32_t a, std::uint32_t b) {
  std::vector<std::uint32_t> words(624, 0u);
  words[397] = untemper(a);
  words[398] = untemper(b);
  std::stringstream text;
  for (std::uint32_t word : words) text << word << ' ';
  RNG engine;
  text >> engine;
  return engine;
}

TEST(Uniform, TwoRawDrawsLowFirstUnclamped) {
  struct Case {
    std::uint32_t a, b;
    double want;
  };
  const Case cases[] = {
      {0u, 0u, 0.0},
      {1u, 0u, std::ldexp(1.0, -64)},  // the first draw is the low word
      {0u, 1u, std::ldexp(1.0, -32)},
      {0u, 0x80000000u, 0.5},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 1.0},  // rounds to exactly 1 and is not clamped below it
  };
  for (const Case& c : cases) {
    RNG engine = engine_about_to_draw(c.a, c.b);
    RNG replay = engine;
    ASSERT_EQ(raw_draw(replay), c.a);
    ASSERT_EQ(raw_draw(replay), c.b);
    EXPECT_EQ(uniform01(engine), c.want) << c.a << ", " << c.b;
    EXPECT_TRUE(engine == replay) << "two draws consumed";
  }
}

TEST(Uniform, FollowsTheEngineStream) {
  // The first two outputs of std::mt19937's default seed are published
  // values; the stream then goes on pair by pair.
  RNG engine = make_engine(5489), reference = make_engine(5489);
  EXPECT_EQ(uniform01(engine), (3499211612.0 + 581869302.0 * 4294967296.0) / 18446744073709551616.0);
  reference();
  reference();
  for (int i = 0; i < 1000; ++i) {
    const double a = static_cast<double>(reference());
    const double b = static_cast<double>(reference());
    EXPECT_EQ(uniform01(engine), (a + b * 4294967296.0) / 18446744073709551616.0);
  }
}

TEST(Normal, KeepsTheSecondValueWithoutDrawing) {
  RNG engine = make_engine(7);
  StandardNormal normal;
  normal(engine);
  const RNG after_first = engine;
  normal(engine);
  EXPECT_TRUE(engine == after_first);
}

TEST(Normal, PolarPairFromTheFirstAcceptedPair) {
  RNG engine = make_engine(2024), reference = make_engine(2024);
  StandardNormal normal;
  const double first = normal(engine), second = normal(engine);
  const auto [p, q, s] = accepted_pair(reference);
  ASSERT_GT(s, 1e-4);
  const double factor = std::sqrt(-2.0 * std::log(s) / s);
  EXPECT_DOUBLE_EQ(first, p * factor);
  EXPECT_DOUBLE_EQ(second, q * factor);
}

TEST(Normal, TinyPairsAreRescaledWithoutChangingTheValues) {
  // About one accepted pair in 10^4 has s <= 1e-4 and takes the rescaled
  // logarithm; over 2 * 10^5 pairs both branches must agree with the direct
  // formula, which loses nothing at these sizes.
  RNG engine = make_engine(99), reference = make_engine(99);
  StandardNormal normal;
  int tiny = 0;
  for (int pair = 0; pair < 200000; ++pair) {
    const auto [p, q, s] = accepted_pair(reference);
    if (s <= 1e-4) ++tiny;
    const double factor = std::sqrt(-2.0 * std::log(s) / s);
    const double first = normal(engine), second = normal(engine);
    EXPECT_NEAR(first, p * factor, 1e-13 * std::abs(p * factor)) << "pair " << pair;
    EXPECT_NEAR(second, q * factor, 1e-13 * std::abs(q * factor)) << "pair " << pair;
  }
  EXPECT_GT(tiny, 3);
}

TEST(Normal, Moments) {
  RNG engine = make_engine(1);
  StandardNormal normal;
  const int n = 400000;
  double sum = 0, sum2 = 0, sum4 = 0;
  for (int i = 0; i < n; ++i) {
    const double z = normal(engine);
    sum += z;
    sum2 += z * z;
    sum4 += z * z * z * z;
  }
  EXPECT_NEAR(sum / n, 0.0, 4.0 / std::sqrt(n));
  EXPECT_NEAR(sum2 / n, 1.0, 4.0 * std::sqrt(2.0 / n));
  EXPECT_NEAR(sum4 / n, 3.0, 4.0 * std::sqrt(96.0 / n));
}

TEST(DrawIndex, RejectsTheIncompleteTopBucket) {
  // bound 3: 2^32 - 1 = 3 * 1431655765 exactly, so x = 2^32 - 1 falls in an
  // incomplete bucket and is rejected; the next draw 7 gives 7 mod 3.
  ScriptedEngine engine{{0xFFFFFFFFu, 7u}};
  EXPECT_EQ(draw_index(engine, 3), 1u);
  EXPECT_EQ(engine.next, 2u);
  // bound 4 divides 2^32, so the top value is accepted.
  ScriptedEngine power_of_two{{0xFFFFFFFFu}};
  EXPECT_EQ(draw_index(power_of_two, 4), 3u);
}

TEST(Shuffle, SwapsFromTheSecondElementOn) {
  // t = 1: j = 5 mod 2 = 1 (no swap); t = 2: j = 6 mod 3 = 0 (swap 2 and 0).
  ScriptedEngine engine{{5u, 6u}};
  std::vector<int> v{10, 11, 12};
  shuffle(v, engine);
  EXPECT_EQ(v, (std::vector<int>{12, 11, 10}));
  EXPECT_EQ(engine.next, 2u);
}

TEST(Shuffle, AllPermutationsOfThreeEquallyLikely) {
  RNG engine = make_engine(3);
  std::vector<int> counts(6, 0);
  const int trials = 60000;
  for (int i = 0; i < trials; ++i) {
    std::vector<int> v{0, 1, 2};
    shuffle(v, engine);
    const int code = v[0] * 2 + (v[1] > v[2] ? 1 : 0);
    ++counts[code];
  }
  const double expected = trials / 6.0;
  for (int c : counts) EXPECT_NEAR(c, expected, 4 * std::sqrt(expected));
}

}  // namespace
}  // namespace kestrune
