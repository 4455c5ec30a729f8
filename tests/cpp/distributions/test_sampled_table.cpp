// The index of a sampled table (buckets over a table of cuts, then a group of
// samples) must give the same lower bound as a plain bisection for every
// sample set, which Python can only reach through draws: here tables are
// built from chosen samples (ties, crowded buckets, ranges too narrow or too
// wide to divide, infinities, sizes around whole groups) and every lookup,
// single and in blocks, is compared with one computed by std::lower_bound
// over the whole table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "distributions/sampled_table.hpp"

namespace kestrune {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The cumulative lookup written with a bisection over all samples.
double bisection_prob(const std::vector<double>& s, double x) {
  if (std::isnan(x)) return x;
  const std::size_t n = s.size();
  const std::size_t i = static_cast<std::size_t>(std::lower_bound(s.begin(), s.end(), x) - s.begin());
  if (i == n) return 1.0;
  const double inv_n = 1.0 / static_cast<double>(n);
  const double r = static_cast<double>(i) * inv_n;
  if (i == 0 || i >= n - 1) return r;
  const double a = 1.0 / (x - s[i - 1] + 1e-7);
  const double b = 1.0 / (s[i] - x + 1e-7);
  return (r - inv_n) * (a / (b + a)) + (b / (b + a)) * r;
}

void expect_same_lookups(std::vector<double> s) {
  std::sort(s.begin(), s.end());
  const SampledTable table(s);
  std::vector<double> probes = {kInf, -kInf, std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                                0.0, -0.0};
  for (double v : s) {
    probes.push_back(v);
    probes.push_back(std::nextafter(v, kInf));
    probes.push_back(std::nextafter(v, -kInf));
  }
  std::mt19937 engine(17);
  for (std::size_t k = 1; k < s.size(); ++k) {
    if (std::isfinite(s[k - 1]) && std::isfinite(s[k]))
      probes.push_back(s[k - 1] + (s[k] - s[k - 1]) * std::uniform_real_distribution<double>(0, 1)(engine));
  }
  probes.push_back(std::nan(""));
  // The block form over every offset of the probes in a block, the last
  // block partial.
  std::vector<double> blocked(probes.size());
  for (std::size_t first = 0; first < probes.size(); first += SampledTable::kBlock) {
    const std::size_t count = std::min(SampledTable::kBlock, probes.size() - first);
    table.probs_of_block(probes.data() + first, blocked.data() + first, count);
  }
  for (std::size_t j = 0; j < probes.size(); ++j) {
    const double x = probes[j];
    const double want = bisection_prob(s, x);
    const double got = table.prob(x);
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got)) << "x = " << x;
      EXPECT_TRUE(std::isnan(blocked[j])) << "x = " << x;
    } else {
      EXPECT_EQ(got, want) << "x = " << x;
      EXPECT_EQ(blocked[j], want) << "x = " << x;
    }
  }
}

TEST(SampledTable, LowerBoundOfSizesAroundWholeGroups) {
  // Tables of 1 to 40 samples: no whole group, whole groups only, a partial
  // last group; with distinct samples and with runs of ties across groups.
  std::mt19937 engine(5);
  std::normal_distribution<double> normal(0.0, 1.0);
  for (int n = 1; n <= 40; ++n) {
    std::vector<double> distinct, tied;
    for (int i = 0; i < n; ++i) {
      distinct.push_back(normal(engine));
      tied.push_back(static_cast<double>(i / 5));
    }
    expect_same_lookups(distinct);
    expect_same_lookups(tied);
  }
}

TEST(SampledTable, LowerBoundOfASkewedTable) {
  // Lognormal draws resampled from a smaller data set, as a data
  // distribution's table is: buckets crowded far beyond one line of cuts,
  // and runs of equal samples.
  std::mt19937 engine(11);
  std::lognormal_distribution<double> lognormal(0.0, 1.5);
  std::vector<double> data(2000);
  for (double& v : data) v = lognormal(engine);
  std::uniform_int_distribution<std::size_t> pick(0, data.size() - 1);
  std::vector<double> s(40003);
  for (double& v : s) v = data[pick(engine)];
  expect_same_lookups(s);
}

TEST(SampledTable, QuantileBlocksEqualTheSingleForm) {
  std::vector<double> s;
  for (int i = 0; i < 37; ++i) s.push_back(std::exp(0.1 * i));
  const SampledTable table(s);
  std::vector<double> p = {-kInf, kInf, std::nan(""), -0.0, 0.0, 1.0, 1e300, -1e-300, 36.0 / 37.0,
                           std::nextafter(36.0 / 37.0, 0.0)};
  std::mt19937 engine(23);
  std::uniform_real_distribution<double> uniform(-0.05, 1.05);
  for (int i = 0; i < 200; ++i) p.push_back(uniform(engine));
  for (std::size_t first = 0; first < p.size(); first += SampledTable::kBlock) {
    const std::size_t count = std::min(SampledTable::kBlock, p.size() - first);
    std::vector<double> out(count);
    table.values_of_block(p.data() + first, out.data(), count);
    for (std::size_t j = 0; j < count; ++j) {
      const double want = table.value(p[first + j]);
      if (std::isnan(want))
        EXPECT_TRUE(std::isnan(out[j]));
      else
        EXPECT_EQ(out[j], want) << "p = " << p[first + j];
    }
  }
}

TEST(SampledTable, LowerBoundOfCrowdedBuckets) {
  // Most samples in a sliver of the range, a few far out.
  std::vector<double> s;
  std::mt19937 engine(3);
  std::cauchy_distribution<double> cauchy(0.0, 1e-3);
  for (int i = 0; i < 5000; ++i) s.push_back(cauchy(engine));
  s.push_back(1e12);
  s.push_back(-1e12);
  expect_same_lookups(s);
}

TEST(SampledTable, LowerBoundOfTies) {
  std::vector<double> s;
  for (int i = 0; i < 300; ++i) s.push_back(static_cast<double>(i % 7));
  expect_same_lookups(s);
  expect_same_lookups(std::vector<double>(50, 2.5));
  expect_same_lookups({4.0});
}

TEST(SampledTable, LowerBoundOfRangesTooNarrowOrTooWide) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  expect_same_lookups({0.0, tiny, 2 * tiny, 5 * tiny});
  expect_same_lookups({1.0, std::nextafter(1.0, 2.0), std::nextafter(std::nextafter(1.0, 2.0), 2.0)});
  const double big = std::numeric_limits<double>::max();
  expect_same_lookups({-big, -1.0, 0.0, 1.0, big});
  expect_same_lookups({-kInf, -1.0, 0.0, 2.0, kInf, kInf});
  expect_same_lookups({-kInf, -kInf});
}

TEST(SampledTable, StatisticsAndQuantilesOfAGivenTable) {
  const SampledTable table({1.0, 2.0, 4.0, 8.0});
  EXPECT_EQ(table.min(), 1.0);
  EXPECT_EQ(table.max(), 8.0);
  EXPECT_EQ(table.inv_n(), 0.25);
  EXPECT_EQ(table.median(), 4.0);                 // x = 2 exactly
  EXPECT_EQ(table.value(0.125), 1.5);             // halfway between s[0] and s[1]
  EXPECT_EQ(table.value(0.75), 8.0);              // N p = N - 1
  EXPECT_EQ(table.value(1e300), 8.0);             // beyond any index
  EXPECT_EQ(table.value(-1e-300), 1.0);
  EXPECT_TRUE(std::isnan(table.value(std::nan(""))));
  EXPECT_THROW(SampledTable(std::vector<double>{}), std::invalid_argument);
}

}  // namespace
}  // namespace kestrune
