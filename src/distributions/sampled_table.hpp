// The sampled table of a distribution: N sorted draws with their quantile
// (`value`) and cumulative (`prob`) lookups, and the PDF and CDF classes that
// answer with them. A table never changes after construction, so it carries a
// bucket index of its samples that narrows each lower-bound search to a few
// samples; the index only speeds the search, the bound found is the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

 private:
  // The first i with samples[i] >= x, for x not NaN.
  std::size_t lower_bound(double x) const;
  std::size_t bucket_of(double v) const;

  std::vector<double> samples_;
  double min_, max_, median_, q75_, q90_, inv_n_;
  // Samples [start_[b], start_[b + 1]) fall in bucket b, buckets being equal
  // slices of [min, max]; a bucket_scale_ of 0 means one bucket.
  std::vector<std::uint32_t> start_;
  double bucket_scale_ = 0.0;
};

// N draws of dist from an engine seeded with seed, sorted, as a table.
// N must be at least 1 (std::invalid_argument otherwise).
SampledTable summarize_samples(const Distribution& dist, int N, int seed);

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
