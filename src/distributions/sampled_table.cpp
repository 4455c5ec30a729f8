// Sampled tables and their lookups. The quantile lookup decides its branch on
// the double N p before converting it to an index, so a NaN or a huge p never
// goes through an undefined conversion; the cumulative lookup searches only
// the cuts of its argument's bucket, then one group of samples (see
// lower_bound for why the bound is exact).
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

  cuts_.reserve((n + kGroup - 1) / kGroup);
  for (std::size_t i = 0; i < n; i += kGroup) cuts_.push_back(samples_[i]);

  // One bucket per sample, an eighth of a cut per bucket where samples are
  // evenly spread: where they crowd thirtyfold (a lognormal's bulk against
  // its tail) a bucket still holds about four cuts, within one line. A range
  // that is empty or not finite (or too narrow to divide) keeps one bucket,
  // whose cuts are searched by bisection.
  const std::size_t buckets = n;
  const double range = max_ - min_;
  const double scale = static_cast<double>(buckets) / range;
  if (range > 0.0 && std::isfinite(range) && std::isfinite(scale)) bucket_scale_ = scale;
  const std::size_t used = bucket_scale_ > 0.0 ? buckets : 1;
  const std::size_t n_cuts = cuts_.size();
  start_.assign(used + 1, static_cast<std::uint32_t>(n_cuts));
  std::size_t next = 0;  // the first bucket whose start is not set yet
  for (std::size_t k = 0; k < n_cuts; ++k) {
    const std::size_t b = bucket_of(cuts_[k]);
    for (; next <= b; ++next) start_[next] = static_cast<std::uint32_t>(k);
  }
}

std::size_t SampledTable::bucket_of(double v) const {
  // Non-decreasing in v, for v in [min, max]: everything lower_bound needs.
  if (bucket_scale_ == 0.0) return 0;
  const std::size_t last = start_.size() - 2;
  return std::min(last, static_cast<std::size_t>((v - min_) * bucket_scale_));
}

namespace {

// A hint that *address will be read soon; it changes no result.
inline void prefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

// The first element of the sorted [first, first + len) not below x (or
// first + len), by a bisection whose steps are all taken: the comparisons
// select without branching, so no misprediction stalls the loads of the
// lookups that follow.
const double* branchless_lower_bound(const double* first, std::size_t len, double x) {
  if (len == 0) return first;
  while (len > 1) {
    const std::size_t half = len / 2;
    first += (first[half - 1] < x) ? half : 0;
    len -= half;
  }
  return first + (*first < x ? 1 : 0);
}

}  // namespace

std::size_t SampledTable::cut_bound(double x, std::size_t b) const {
  const double* cuts = cuts_.data();
  return static_cast<std::size_t>(branchless_lower_bound(cuts + start_[b], start_[b + 1] - start_[b], x) - cuts);
}

std::size_t SampledTable::group_bound(double x, std::size_t cut) const {
  const std::size_t first = kGroup * (cut - 1) + 1;
  const std::size_t n = samples_.size();
  const double* s = samples_.data();
  if (first + kGroup - 1 <= n) {
    // A whole group: a fixed count of comparisons the compiler unrolls.
    std::size_t below = 0;
    for (std::size_t j = 0; j < kGroup - 1; ++j) below += s[first + j] < x ? 1 : 0;
    return first + below;
  }
  std::size_t i = first;
  while (i < n && s[i] < x) ++i;
  return i;
}

std::size_t SampledTable::lower_bound(double x) const {
  if (!(x > min_)) return 0;
  if (x > max_) return samples_.size();
  // bucket_of is monotone: a cut of a lower bucket is below x, one of a
  // higher bucket above it, so the first cut not below x is found in
  // [start_[b], start_[b + 1]]. It is not the first (cuts_[0] = min < x),
  // so the bound lies after the previous cut, at most at the cut found: the
  // samples of the previous cut's group, counted while below x, place it.
  return group_bound(x, cut_bound(x, bucket_of(x)));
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
  return prob_at(x, lower_bound(x));
}

double SampledTable::prob_at(double x, std::size_t i) const {
  const std::vector<double>& s = samples_;
  const std::size_t n = s.size();
  if (i == n) return 1.0;
  const double r = static_cast<double>(i) * inv_n_;
  if (i == 0 || i >= n - 1) return r;
  // Inverse distances to the samples on either side; 1e-7 keeps them finite
  // when x sits on a sample.
  const double a = 1.0 / (x - s[i - 1] + 1e-7);
  const double b = 1.0 / (s[i] - x + 1e-7);
  return (r - inv_n_) * (a / (b + a)) + (b / (b + a)) * r;
}

void SampledTable::values_of_block(const double* p, double* out, std::size_t count) const {
  const double* s = samples_.data();
  const double n = static_cast<double>(samples_.size());
  for (std::size_t j = 0; j < count; ++j) {
    const double x = n * p[j];
    if (p[j] >= 0.0 && x < n - 1.0) {
      const std::size_t i = static_cast<std::size_t>(x);
      prefetch(s + i);
      prefetch(s + i + 1);
    }
  }
  for (std::size_t j = 0; j < count; ++j) out[j] = value(p[j]);
}

void SampledTable::probs_of_block(const double* x, double* out, std::size_t count) const {
  // Per value: its bucket, then the first cut not below it, then its bound;
  // values outside (min, max] (NaN included) take bucket 0 and skip the rest.
  std::size_t step[kBlock];
  const double* s = samples_.data();
  const std::size_t last = samples_.size() - 1;
  for (std::size_t j = 0; j < count; ++j) {
    step[j] = inside(x[j]) ? bucket_of(x[j]) : 0;
    prefetch(start_.data() + step[j]);
  }
  for (std::size_t j = 0; j < count; ++j) prefetch(cuts_.data() + start_[step[j]]);
  for (std::size_t j = 0; j < count; ++j) {
    if (!inside(x[j])) continue;
    step[j] = cut_bound(x[j], step[j]);
    // The group may straddle two lines, and the last one may be partial.
    prefetch(s + kGroup * (step[j] - 1) + 1);
    prefetch(s + std::min(kGroup * step[j] - 1, last));
  }
  for (std::size_t j = 0; j < count; ++j) {
    const double v = x[j];
    if (std::isnan(v))
      out[j] = v;
    else if (!(v > min_))
      out[j] = prob_at(v, 0);
    else if (v > max_)
      out[j] = prob_at(v, samples_.size());
    else
      out[j] = prob_at(v, group_bound(v, step[j]));
  }
}

namespace {

void require_table_size(int N) {
  if (N < 1) throw std::invalid_argument("the sample count of a table must be at least 1, got " + std::to_string(N));
}

// The corners (x, p) of the plotting-position cumulative distribution, both
// non-decreasing: for each distinct value v with the cumulative weight below
// it `below` and up to it `upto`, the corner (v, (below + upto) / 2), then
// (the midpoint with the next value, upto); at the ends, probability 0 and 1
// half the gap to the neighbour beyond the end values.
void plotting_corners(const DataDistribution& data, std::vector<double>& x, std::vector<double>& p) {
  const std::vector<double>& v = data.sorted_data();
  const std::vector<double>& c = data.cumulative_weight();
  const std::size_t n = v.size();
  const double total = c[n - 1];  // 1 up to rounding: divided out so that the last corner is 1
  std::vector<double> value, mid_prob, upto;
  for (std::size_t a = 0; a < n;) {
    std::size_t b = a + 1;
    while (b < n && v[b] == v[a]) ++b;
    const double below = a == 0 ? 0.0 : c[a - 1] / total;
    const double up = b == n ? 1.0 : c[b - 1] / total;
    value.push_back(v[a]);
    mid_prob.push_back(0.5 * (below + up));
    upto.push_back(up);
    a = b;
  }
  const std::size_t m = value.size();
  x.clear();
  p.clear();
  if (m == 1) {  // all data equal: nothing to spread them over
    x.assign(2, value[0]);
    p = {0.0, 1.0};
    return;
  }
  x.push_back(value[0] - 0.5 * (value[1] - value[0]));
  p.push_back(0.0);
  for (std::size_t j = 0; j < m; ++j) {
    x.push_back(value[j]);
    p.push_back(mid_prob[j]);
    if (j + 1 < m) {
      x.push_back(0.5 * (value[j] + value[j + 1]));
      p.push_back(upto[j]);
    }
  }
  x.push_back(value[m - 1] + 0.5 * (value[m - 1] - value[m - 2]));
  p.push_back(1.0);
}

}  // namespace

SampledTable summarize_samples(const Distribution& dist, int N, int seed) {
  require_table_size(N);
  std::vector<double> samples = simulate(dist, N, seed);
  sort_draws(samples);
  return SampledTable(std::move(samples));
}

SampledTable summarize_plotting_positions(const DataDistribution& data, int N, int seed) {
  require_table_size(N);
  std::vector<double> x, p;
  plotting_corners(data, x, p);
  RNG engine = make_engine(seed);
  std::vector<double> samples(static_cast<std::size_t>(N));
  const double n = static_cast<double>(N);
  // The quantile of u is read on the first corner j with p[j] >= u, from the
  // one before it (p[j-1] < u, so a segment of no probability, a datum of
  // weight 0, is never read). The probabilities rise with k: each corner is
  // found by walking on from the previous one.
  std::size_t j = 0;
  for (std::size_t k = 0; k < samples.size(); ++k) {
    const double u = (static_cast<double>(k) + uniform01(engine)) / n;
    while (j + 1 < p.size() && p[j] < u) ++j;
    if (j == 0) {
      samples[k] = x[j];
    } else {
      const double t = std::min(1.0, (u - p[j - 1]) / (p[j] - p[j - 1]));
      samples[k] = x[j - 1] + t * (x[j] - x[j - 1]);
    }
  }
  // Neighbouring segments may meet one rounding apart.
  if (!std::is_sorted(samples.begin(), samples.end())) std::sort(samples.begin(), samples.end());
  return SampledTable(std::move(samples));
}

namespace {

// Each block of the result from the same block of the input.
template <class BlockLookup>
std::vector<double> map_blocks(const std::vector<double>& in, int n_threads, BlockLookup lookup) {
  std::vector<double> out(in.size());
  for_each_block(in.size(), n_threads,
                 [&](std::size_t first, std::size_t count) { lookup(in.data() + first, out.data() + first, count); });
  return out;
}

}  // namespace

CDF::CDF(const Distribution& dist, int N, int seed) : SampledTable(summarize_samples(dist, N, seed)) {}

std::vector<double> CDF::probs(const std::vector<double>& values, int n_threads) const {
  return map_blocks(values, n_threads,
                    [this](const double* x, double* out, std::size_t count) { probs_of_block(x, out, count); });
}

std::vector<double> CDF::values(const std::vector<double>& probs, int n_threads) const {
  return map_blocks(probs, n_threads,
                    [this](const double* p, double* out, std::size_t count) { values_of_block(p, out, count); });
}

PDF::PDF(const Distribution& dist, int N, int seed) : SampledTable(summarize_samples(dist, N, seed)) {}

double PDF::prob(double value, double dv) const {
  return (SampledTable::prob(value + dv) - SampledTable::prob(value - dv)) / (dv * 2.0);
}

double PDF::value(double prob, double dp) const {
  return (SampledTable::value(prob - dp) + SampledTable::value(prob + dp)) * 0.5;
}

std::vector<double> PDF::probs(const std::vector<double>& values, double dv, int n_threads) const {
  return map_blocks(values, n_threads, [this, dv](const double* x, double* out, std::size_t count) {
    // Both lookups of each difference run as blocks; the difference is then
    // taken as prob(value, dv) takes it.
    double up[kBlock] = {}, down[kBlock] = {}, p_up[kBlock], p_down[kBlock];
    for (std::size_t j = 0; j < count; ++j) {
      up[j] = x[j] + dv;
      down[j] = x[j] - dv;
    }
    probs_of_block(up, p_up, count);
    probs_of_block(down, p_down, count);
    for (std::size_t j = 0; j < count; ++j) out[j] = (p_up[j] - p_down[j]) / (dv * 2.0);
  });
}

std::vector<double> PDF::values(const std::vector<double>& probs, double dp, int n_threads) const {
  return map_blocks(probs, n_threads, [this, dp](const double* p, double* out, std::size_t count) {
    double down[kBlock] = {}, up[kBlock] = {}, v_down[kBlock], v_up[kBlock];
    for (std::size_t j = 0; j < count; ++j) {
      down[j] = p[j] - dp;
      up[j] = p[j] + dp;
    }
    values_of_block(down, v_down, count);
    values_of_block(up, v_up, count);
    for (std::size_t j = 0; j < count; ++j) out[j] = (v_down[j] + v_up[j]) * 0.5;
  });
}

}  // namespace kestrune
