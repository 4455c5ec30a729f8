// Both projections sort (position, input index) pairs once, so that equal
// positions keep their input order and every window is a range of the sorted
// list found by bisection: the cost is (samples + outputs) * log(samples).
#include "simulation/projection_1d.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/checks.hpp"

namespace kestrune {

namespace {

struct Sample {
  double position;
  std::size_t index;
};

// NaN positions sort last, so that the order stays a strict weak ordering
// whatever the caller passes.
bool before(double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); }

std::vector<Sample> sorted_samples(const std::vector<double>& positions) {
  std::vector<Sample> samples(positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i) samples[i] = {positions[i], i};
  std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) {
    if (before(a.position, b.position)) return true;
    if (before(b.position, a.position)) return false;
    return a.index < b.index;
  });
  return samples;
}

// Sorted index of the first sample whose position is at least value.
std::int64_t lower_bound(const std::vector<Sample>& samples, double value) {
  auto it = std::lower_bound(samples.begin(), samples.end(), value,
                             [](const Sample& s, double v) { return s.position < v; });
  return it - samples.begin();
}

// Weighted mean of the sorted samples lo to hi (both included) seen from
// centre; a weight sum that is not positive (NaN included) gives 0.
double window_mean(const std::vector<Sample>& samples, std::int64_t lo, std::int64_t hi,
                   const std::vector<double>& values, double centre, double b, double spacing, double power_a) {
  double weighted = 0.0, weights = 0.0;
  for (std::int64_t s = lo; s <= hi; ++s) {
    const Sample& sample = samples[s];
    const double w = std::exp(-std::pow(std::abs(sample.position - centre) * b / spacing, power_a));
    weighted += w * values[sample.index];
    weights += w;
  }
  return weights > 0 ? weighted / weights : 0.0;
}

}  // namespace

std::pair<std::vector<double>, std::vector<double>> project_to_line(const std::vector<double>& x,
                                                                    const std::vector<double>& data, double b,
                                                                    double power_a, int n_points, int window_size) {
  if (n_points < 0) throw std::length_error("n_points must not be negative, got " + std::to_string(n_points));
  require_same_length(x, data, "x", "data");
  if (x.empty()) throw std::invalid_argument("project_to_line needs at least one sample");
  std::vector<double> positions(n_points, 0.0), values(n_points, 0.0);
  if (n_points == 0) return {positions, values};

  const std::vector<Sample> samples = sorted_samples(x);
  const auto m = static_cast<std::int64_t>(samples.size());
  const double xmin = samples.front().position, xmax = samples.back().position;
  const double step = (xmax - xmin) / n_points;
  if (step == 0)
    throw std::invalid_argument("project_to_line needs samples at more than one position: all lie at " +
                                std::to_string(xmin));

  for (int t = 0; t < n_points; ++t) {
    const double e = t * step + xmin;
    positions[t] = e;
    const std::int64_t k = lower_bound(samples, e);
    const std::int64_t lo = std::max<std::int64_t>(k - window_size, 0);
    const std::int64_t hi = std::min<std::int64_t>(k + window_size, m - 1);
    values[t] = window_mean(samples, lo, hi, data, e, b, step, power_a);
  }
  return {positions, values};
}

std::vector<double> project_back_to_source(const std::vector<double>& target_x,
                                           const std::vector<double>& source_x,
                                           const std::vector<double>& source_data, double dr, double b,
                                           double power_a) {
  require_same_length(source_x, source_data, "source_x", "source_data");
  if (source_x.empty()) throw std::invalid_argument("project_back_to_source needs at least one source sample");
  if (dr == 0) throw std::invalid_argument("dr must not be 0");

  const std::vector<Sample> samples = sorted_samples(source_x);
  const auto m = static_cast<std::int64_t>(samples.size());
  std::vector<double> values(target_x.size());
  for (std::size_t t = 0; t < target_x.size(); ++t) {
    const double c = target_x[t];
    const std::int64_t lo = lower_bound(samples, c - dr);
    const std::int64_t hi = std::min(lower_bound(samples, c + dr), m - 1);
    values[t] = window_mean(samples, lo, hi, source_data, c, b, dr, power_a);
  }
  return values;
}

}  // namespace kestrune
