// Sampled tables and their lookups. The quantile lookup decides its branch on
// the double N p before converting it to an index, so a NaN or a huge p never
// goes through an undefined conversion; the cumulative lookup searches only
// the bucket of its argument (see lower_bound for why the bound is exact).
#include "distributions/sampled_table.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/parallel.hpp"

namespace kestrune {

SampledTable::SampledTable(std::vector<double> sorted_samples) : samples_(std::move(sorted_samples)) {
  const std::size_t n = samples_.size();
  if (n == 0) throw std::invalid_argument("a sampled table needs at least 1 sample");
  min_ = samples_.front();
  max_ = samples_.back();
  inv_n_ = 1.0 / static_cast<double>(n);
  median_ = value(0.5);
  q75_ = value(0.75);
  q90_ = value(0.9);

  // About one sample per bucket where the samples are evenly spread. A range
  // that is empty or not finite (or too narrow to divide) keeps one bucket.
  const std::size_t buckets = n;
  const double range = max_ - min_;
  const double scale = static_cast<double>(buckets) / range;
  if (range > 0.0 && std::isfinite(range) && std::isfinite(scale)) bucket_scale_ = scale;
  const std::size_t used = bucket_scale_ > 0.0 ? buckets : 1;
  start_.assign(used + 1, static_cast<std::uint32_t>(n));
  std::size_t next = 0;  // the first bucket whose start is not set yet
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t b = bucket_of(samples_[i]);
    for (; next <= b; ++next) start_[next] = static_cast<std::uint32_t>(i);
  }
}

std::size_t SampledTable::bucket_of(double v) const {
  // Non-decreasing in v, for v in [min, max]: everything lower_bound needs.
  if (bucket_scale_ == 0.0) return 0;
  const std::size_t last = start_.size() - 2;
  return std::min(last, static_cast<std::size_t>((v - min_) * bucket_scale_));
}

std::size_t SampledTable::lower_bound(double x) const {
  if (!(x > min_)) return 0;
  if (x > max_) return samples_.size();
  // bucket_of is monotone: a sample of a lower bucket is below x, one of a
  // higher bucket above it, so the bound lies in [start_[b], start_[b + 1]].
  const std::size_t b = bucket_of(x);
  const auto first = samples_.begin() + start_[b];
  const auto last = samples_.begin() + start_[b + 1];
  return static_cast<std::size_t>(std::lower_bound(first, last, x) - samples_.begin());
}

double SampledTable::value(double p) const {
  const std::vector<double>& s = samples_;
  if (p < 0.0) return s.front();
  if (std::isnan(p)) return p;
  const double n = static_cast<double>(s.size());
  const double x = n * p;
  if (x < n - 1.0) {
    const std::size_t i = static_cast<std::size_t>(x);
    const double w = 1.0 - (x - static_cast<double>(i));
    return (1.0 - w) * s[i + 1] + w * s[i];
  }
  return s.back();
}

double SampledTable::prob(double x) const {
  if (std::isnan(x)) return x;
  const std::vector<double>& s = samples_;
  const std::size_t n = s.size();
  const std::size_t i = lower_bound(x);
  if (i == n) return 1.0;
  const double r = static_cast<double>(i) * inv_n_;
  if (i == 0 || i >= n - 1) return r;
  // Inverse distances to the samples on either side; 1e-7 keeps them finite
  // when x sits on a sample.
  const double a = 1.0 / (x - s[i - 1] + 1e-7);
  const double b = 1.0 / (s[i] - x + 1e-7);
  return (r - inv_n_) * (a / (b + a)) + (b / (b + a)) * r;
}

SampledTable summarize_samples(const Distribution& dist, int N, int seed) {
  if (N < 1) throw std::invalid_argument("the sample count of a table must be at least 1, got " + std::to_string(N));
  std::vector<double> samples = simulate(dist, N, seed);
  sort_draws(samples);
  return SampledTable(std::move(samples));
}

namespace {

template <class Lookup>
std::vector<double> map_list(const std::vector<double>& in, int n_threads, Lookup lookup) {
  std::vector<double> out(in.size());
  parallel_for(static_cast<std::int64_t>(in.size()), n_threads,
               [&](std::int64_t i) { out[static_cast<std::size_t>(i)] = lookup(in[static_cast<std::size_t>(i)]); });
  return out;
}

}  // namespace

CDF::CDF(const Distribution& dist, int N, int seed) : SampledTable(summarize_samples(dist, N, seed)) {}

std::vector<double> CDF::probs(const std::vector<double>& values, int n_threads) const {
  return map_list(values, n_threads, [this](double x) { return SampledTable::prob(x); });
}

std::vector<double> CDF::values(const std::vector<double>& probs, int n_threads) const {
  return map_list(probs, n_threads, [this](double p) { return SampledTable::value(p); });
}

PDF::PDF(const Distribution& dist, int N, int seed) : SampledTable(summarize_samples(dist, N, seed)) {}

double PDF::prob(double value, double dv) const {
  return (SampledTable::prob(value + dv) - SampledTable::prob(value - dv)) / (dv * 2.0);
}

double PDF::value(double prob, double dp) const {
  return (SampledTable::value(prob - dp) + SampledTable::value(prob + dp)) * 0.5;
}

std::vector<double> PDF::probs(const std::vector<double>& values, double dv, int n_threads) const {
  return map_list(values, n_threads, [this, dv](double x) { return prob(x, dv); });
}

std::vector<double> PDF::values(const std::vector<double>& probs, double dp, int n_threads) const {
  return map_list(probs, n_threads, [this, dp](double p) { return value(p, dp); });
}

}  // namespace kestrune
