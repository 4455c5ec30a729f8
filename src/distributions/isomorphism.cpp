// Isomorphisms and their two fits. Both fits of one isomorphism reuse the
// caller's seed (backward_fit_settings), so the partitions of the backward fit
// are drawn like those of the forward fit; only the data differ.
#include "distributions/isomorphism.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/checks.hpp"
#include "core/parallel.hpp"
#include "distributions/projection_fit.hpp"

namespace kestrune {

namespace {

// trunc(n * multiple / n_partitions) + 1, product first.
int partition_size(std::size_t n, double multiple, int n_partitions, const char* name) {
  const double size = std::trunc(static_cast<double>(n) * multiple / static_cast<double>(n_partitions)) + 1.0;
  if (!(size >= std::numeric_limits<int>::min() && size <= std::numeric_limits<int>::max()))
    throw std::invalid_argument(std::string(name) + " gives no partition size: " + std::to_string(multiple) +
                                " times " + std::to_string(n) + " values over " + std::to_string(n_partitions) +
                                " partitions");
  return static_cast<int>(size);
}

// (lowest, highest) of values that must be finite and not all equal, since
// the fit divides by their range.
std::pair<double, double> data_range(const std::vector<double>& values, const char* name) {
  for (std::size_t i = 0; i < values.size(); ++i)
    if (!std::isfinite(values[i]))
      throw std::invalid_argument(std::string(name) + " values must be finite, got " + std::to_string(values[i]) +
                                  " at index " + std::to_string(i));
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  if (!(*lo < *hi))
    throw std::invalid_argument(std::string(name) + " values are all equal (" + std::to_string(*lo) +
                                "): the fit's bounds divide by their range");
  return {*lo, *hi};
}

}  // namespace

void IsomorphismParameters::check() const {
  if (n_partitions < 1)
    throw std::invalid_argument("n_partitions must be at least 1, got " + std::to_string(n_partitions));
  // Named here as the caller gave them: the fits see them scaled by the
  // data's ranges. An infinite tolerance leaves that bound open.
  require_not_nan(weight_tol, "weight_tol");
  require_not_nan(center_tol, "center_tol");
  require_finite_at_least(min_beta, 0.0, "min_beta");
  require_finite_setting(max_beta, "max_beta");
}

Isomorphism::Isomorphism(const std::pair<std::vector<double>, std::vector<double>>& parameters,
                         const std::string& kernel)
    : forward_proj(make_projection(parameters.first, kernel)),
      backward_proj(make_projection(parameters.second, kernel)) {}

namespace {

std::vector<double> map_values(const Projection<double>& projection, const Tails& tails, const RisingTable& table,
                               const std::vector<double>& u, int n_threads) {
  if (!tails.continues() && table.x.empty()) return project_forward_parallel(projection, u, n_threads);
  std::vector<double> out(u.size(), 0.0);
  parallel_for(static_cast<std::int64_t>(u.size()), n_threads,
               [&](std::int64_t i) { out[i] = map_value(projection, tails, table, u[i]); });
  return out;
}

// The rising table of a map read at increasing points x (values y): the two
// ends and every point above all values before it and below all values after
// it. Empty unless the values are finite and the first is below the last.
RisingTable rising_table(const std::vector<double>& x, const std::vector<double>& y) {
  RisingTable table;
  const std::size_t m = y.size();
  if (m < 2 || !(y.front() < y.back())) return table;
  for (double v : y)
    if (!std::isfinite(v)) return table;
  // below_rest[i]: y[i] is below every later value.
  std::vector<char> below_rest(m, 0);
  double low = std::numeric_limits<double>::infinity();
  for (std::size_t i = m; i-- > 0;) {
    below_rest[i] = y[i] < low;
    low = std::min(low, y[i]);
  }
  double high = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < m; ++i) {
    if (i == 0 || i == m - 1 || (y[i] > high && below_rest[i])) {
      table.x.push_back(x[i]);
      table.y.push_back(y[i]);
    }
    high = std::max(high, y[i]);
  }
  return table;
}

// The slope of the knots across the outermost gap of distinct source values
// at one end: from knot `end` inwards by `step` (+1 from the front, -1 from
// the back). The caller's source is not constant, so such a gap exists.
double end_slope(const std::vector<double>& source, const std::vector<double>& target, std::size_t end, int step) {
  std::size_t k = end;
  while (source[k] == source[end]) k = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(k) + step);
  return (target[end] - target[k]) / (source[end] - source[k]);
}

}  // namespace

std::vector<double> Isomorphism::forward(const std::vector<double>& u, int n_threads) const {
  return map_values(forward_proj, forward_tails, forward_table, u, n_threads);
}

std::vector<double> Isomorphism::backward(const std::vector<double>& u, int n_threads) const {
  return map_values(backward_proj, backward_tails, backward_table, u, n_threads);
}

void tabulate_rising(Isomorphism& iso, const std::vector<double>& source) {
  if (source.size() < 2 || !std::is_sorted(source.begin(), source.end()) || !(source.front() < source.back()))
    throw std::invalid_argument("tabulate_rising needs knots in ascending order, not all equal");
  constexpr std::size_t kPerGap = 16, kAtLeast = 1024;
  std::size_t gaps = 0;
  for (std::size_t k = 1; k < source.size(); ++k) gaps += source[k] > source[k - 1];
  const std::size_t per_gap = std::max(kPerGap, (kAtLeast + gaps - 1) / gaps);
  std::vector<double> points;
  points.reserve(gaps * per_gap + 1);
  points.push_back(source.front());
  for (std::size_t k = 1; k < source.size(); ++k) {
    if (!(source[k] > source[k - 1])) continue;
    for (std::size_t s = 1; s < per_gap; ++s)
      points.push_back(source[k - 1] + (source[k] - source[k - 1]) * (static_cast<double>(s) / per_gap));
    points.push_back(source[k]);
  }
  std::vector<double> mapped(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) mapped[i] = iso.forward_proj.forward(points[i]);
  iso.forward_table = rising_table(points, mapped);
  iso.backward_table = RisingTable();
  if (iso.forward_table.x.empty()) return;
  // The backward map is read where the forward table sends every point: those
  // values rise, since the table does.
  for (std::size_t i = 0; i < points.size(); ++i) iso.forward_table.inside(points[i], mapped[i]);
  std::vector<double> back(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) back[i] = iso.backward_proj.forward(mapped[i]);
  iso.backward_table = rising_table(mapped, back);
}

void continue_beyond_knots(Isomorphism& iso, const std::vector<double>& source, const std::vector<double>& target,
                           double backward_reach) {
  require_same_length(source, target, "source", "target");
  if (source.size() < 2 || !(source.front() < source.back()) || !(target.front() <= target.back()))
    throw std::invalid_argument("continue_beyond_knots needs increasing knots, not all equal");
  if (!(backward_reach >= 0.0))
    throw std::invalid_argument("the backward reach must be at least 0, got " + std::to_string(backward_reach));
  const std::size_t last = source.size() - 1;
  // The ends are read from the map inside its range (its table if any).
  iso.forward_tails = Tails();
  iso.backward_tails = Tails();
  Tails forward;
  forward.lo = source.front();
  forward.hi = source.back();
  forward.at_lo = iso.forward(forward.lo);
  forward.at_hi = iso.forward(forward.hi);
  forward.slope_lo = end_slope(source, target, 0, 1);
  forward.slope_hi = end_slope(source, target, last, -1);
  iso.forward_tails = forward;
  // A map that does not send the lowest knot below the highest has no
  // increasing inverse to continue; slopes of 0 (equal targets) neither.
  if (!(forward.at_lo < forward.at_hi && forward.slope_lo > 0.0 && forward.slope_hi > 0.0)) return;
  Tails backward;
  backward.lo = forward.at_lo;
  backward.hi = forward.at_hi;
  backward.at_lo = iso.backward(backward.lo);
  backward.at_hi = iso.backward(backward.hi);
  backward.slope_lo = 1.0 / forward.slope_lo;
  backward.slope_hi = 1.0 / forward.slope_hi;
  backward.reach = backward_reach * (source.back() - source.front());
  iso.backward_tails = backward;
}

std::pair<std::vector<double>, std::vector<double>> Isomorphism::serialize() const {
  return {forward_proj.serialize(), backward_proj.serialize()};
}

ProjectionFitSettings backward_fit_settings(const ProjectionFitSettings& forward, int kernel, int n_centers,
                                            double min_beta, double max_beta) {
  ProjectionFitSettings backward = forward;
  backward.kernel = kernel;
  backward.n_centers = n_centers;
  backward.min_beta = min_beta;
  backward.max_beta = max_beta;
  backward.min_weight = forward.min_center;
  backward.max_weight = forward.max_center;
  backward.min_center = forward.min_weight;
  backward.max_center = forward.max_weight;
  return backward;
}

Isomorphism optimize_isomorphism(const std::vector<double>& source, const std::vector<double>& target,
                                 const ProjectionFitSettings& forward, const ProjectionFitSettings& backward) {
  Projection<double> forward_proj = optimize_projection(source, target, forward);
  const std::vector<double> mapped = project_forward_parallel(forward_proj, source, forward.n_threads);
  // The backward fit's source is the map's output: a constant when the map
  // collapsed, not finite when its weights overflowed. Neither is the caller's
  // input.
  for (std::size_t i = 0; i < mapped.size(); ++i)
    if (!std::isfinite(mapped[i]))
      throw std::runtime_error("the fitted forward projection maps source value " + std::to_string(source[i]) +
                               " (index " + std::to_string(i) + ") to " + std::to_string(mapped[i]) +
                               ", so no backward projection can be fitted");
  if (std::all_of(mapped.begin(), mapped.end(), [&](double v) { return v == mapped.front(); }))
    throw std::runtime_error("the fitted forward projection maps every source value to " +
                             std::to_string(mapped.front()) + ", so no backward projection can be fitted");
  // The mapped values may lie beyond the reach of every node drawn from them
  // (a forward map that sends the outermost knot far out): the fit starts
  // from nodes that reach them all.
  Projection<double> backward_proj = optimize_projection(mapped, source, backward, FitStart::reaching);
  return Isomorphism(std::move(forward_proj), std::move(backward_proj));
}

Isomorphism optimize_isomorphism(const std::vector<double>& source_data, const std::vector<double>& target_data,
                                 const IsomorphismParameters& p) {
  if (source_data.size() < 2)
    throw std::invalid_argument("the number of source values must be at least 2, got " +
                                std::to_string(source_data.size()));
  require_same_length(source_data, target_data, "source_data", "target_data");
  p.check();
  const auto [s_lo, s_hi] = data_range(source_data, "source_data");
  const auto [t_lo, t_hi] = data_range(target_data, "target_data");
  const double r_s = s_hi - s_lo;
  const double r_t = t_hi - t_lo;
  const std::size_t n = source_data.size();
  // Of two sizes that give no partition, the larger one is reported.
  const int max_size = partition_size(n, p.max_partition_size, p.n_partitions, "max_partition_size");
  const int min_size = partition_size(n, p.min_partition_size, p.n_partitions, "min_partition_size");

  ProjectionFitSettings forward;
  forward.kernel = p.kernel_forward;
  forward.n_centers = p.n_centers_forward;
  forward.min_weight = t_lo - r_t * p.weight_tol;
  forward.max_weight = t_hi + r_t * p.weight_tol;
  forward.min_beta = p.min_beta / r_s;
  forward.max_beta = p.max_beta / r_s;
  forward.min_center = s_lo - r_s * p.center_tol;
  forward.max_center = s_hi + r_s * p.center_tol;
  forward.n_partitions = p.n_partitions;
  forward.min_partition_size = min_size;
  forward.max_partition_size = max_size;
  forward.cauchy_loss = p.cauchy_loss;
  forward.n_iterations = p.n_iterations;
  forward.n_threads = p.n_threads;
  forward.seed = p.seed;
  forward.debug = p.debug;
  return optimize_isomorphism(
      source_data, target_data, forward,
      backward_fit_settings(forward, p.kernel_backward, p.n_centers_backward, p.min_beta / r_t, p.max_beta / r_t));
}

}  // namespace kestrune
