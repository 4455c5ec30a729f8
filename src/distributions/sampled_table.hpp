// The sampled table of a distribution: N sorted draws with their quantile
// (`value`) and cumulative (`prob`) lookups, and the PDF and CDF classes that
// answer with them. A table never changes after construction, so it carries an
// index that narrows each lower-bound search to one group of eight samples (a
// cache line): every eighth sample is copied to a cut table, and equal-width
// buckets of [min, max] narrow the search in the cut table to a few cuts. The
// index only speeds the search, the bound found is the same as by bisection.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/parallel.hpp"
#include "distributions/distribution.hpp"

namespace kestrune {

class SampledTable {
 public:
  // Takes samples already sorted ascending, at least one, no NaN.
  explicit SampledTable(std::vector<double> sorted_samples);

  double min() const { return min_; }
  double max() const { return max_; }
  double median() const { return median_; }
  double q75() const { return q75_; }
  double q90() const { return q90_; }
  double inv_n() const { return inv_n_; }
  const std::vector<double>& samples() const { return samples_; }

  // The quantile at cumulative probability p, interpolated on the scale N
  // (not N - 1): p < 0 gives min, N p >= N - 1 gives max, NaN gives NaN.
  double value(double p) const;
  // The cumulative probability of x, between i-1 and i over N by inverse
  // distances to the two samples around it: 0 up to min, (N-1)/N on the
  // last interval, 1 above max, NaN for NaN.
  double prob(double x) const;

  // out[j] = value(p[j]), or prob(x[j]), for j < count <= kBlock. The steps of
  // the lookup run across the whole block, each prefetching what the next
  // one reads, so that the cache misses of different values overlap instead
  // of waiting one after another; the results are those of the single forms.
  static constexpr std::size_t kBlock = 32;
  void values_of_block(const double* p, double* out, std::size_t count) const;
  void probs_of_block(const double* x, double* out, std::size_t count) const;

 private:
  // Samples per group: eight doubles fill one 64-byte cache line.
  static constexpr std::size_t kGroup = 8;

  // The first i with samples[i] >= x, for x not NaN.
  std::size_t lower_bound(double x) const;
  std::size_t bucket_of(double v) const;
  bool inside(double x) const { return x > min_ && x <= max_; }
  // The first cut not below x, for min < x <= max, among the cuts of bucket b.
  std::size_t cut_bound(double x, std::size_t b) const;
  // The first sample not below x, for min < x <= max, from that cut.
  std::size_t group_bound(double x, std::size_t cut) const;
  // The cumulative probability of x, not NaN, whose lower bound is i.
  double prob_at(double x, std::size_t i) const;

  std::vector<double> samples_;
  double min_, max_, median_, q75_, q90_, inv_n_;
  // cuts_[k] = samples_[kGroup * k]: the first sample of each group.
  std::vector<double> cuts_;
  // Cuts [start_[b], start_[b + 1]) fall in bucket b, buckets being equal
  // slices of [min, max]; a bucket_scale_ of 0 means one bucket.
  std::vector<std::uint32_t> start_;
  double bucket_scale_ = 0.0;
};

// block(first, count) over [0, n) cut in blocks of SampledTable::kBlock, on
// check_n_threads(n_threads) threads. For lookups whose element i depends
// on input i alone, the result does not depend on the thread count.
template <class Block>
void for_each_block(std::size_t n, int n_threads, Block&& block) {
  constexpr std::size_t size = SampledTable::kBlock;
  const std::size_t blocks = (n + size - 1) / size;
  parallel_for(static_cast<std::int64_t>(blocks), n_threads, [&](std::int64_t k) {
    const std::size_t first = static_cast<std::size_t>(k) * size;
    block(first, std::min(size, n - first));
  });
}

// N draws of dist from an engine seeded with seed, sorted, as a table.
// N must be at least 1 (std::invalid_argument otherwise).
SampledTable summarize_samples(const Distribution& dist, int N, int seed);

// The table of data by their plotting positions: each distinct value sits at
// the middle of its step of cumulative weight ((i - 1/2) / n for n distinct
// data of equal weight), the cumulative probability is linear from a value
// to the midpoint with its neighbour, and the end values reach half the gap
// to their neighbour beyond themselves, so that the data's extremes read
// 1/(2n) and 1 - 1/(2n), not 0 and 1. Its N samples are stratified draws,
// one uniform in each of N equal slices of probability (an engine seeded
// with seed), which keep the few samples beyond an extreme in proportion.
// N must be at least 1 (std::invalid_argument otherwise).
SampledTable summarize_plotting_positions(const DataDistribution& data, int N, int seed);

// Cumulative lookups on a sampled table, singly and over lists.
class CDF : public SampledTable {
 public:
  CDF(const Distribution& dist, int N, int seed);
  std::vector<double> probs(const std::vector<double>& values, int n_threads) const;
  std::vector<double> values(const std::vector<double>& probs, int n_threads) const;
};

// A density by central differences of the cumulative lookup, and quantiles
// averaged over a symmetric probability step.
class PDF : public SampledTable {
 public:
  PDF(const Distribution& dist, int N, int seed);
  double prob(double value, double dv) const;
  double value(double prob, double dp) const;
  std::vector<double> probs(const std::vector<double>& values, double dv, int n_threads) const;
  std::vector<double> values(const std::vector<double>& probs, double dp, int n_threads) const;
};

}  // namespace kestrune
