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

std::vector<double> map_values(const Projection<double>& projection, const Tails& tails, const KnotTable& table,
                               const std::vector<double>& u, int n_threads) {
  if (!tails.continues() && table.x.empty()) return project_forward_parallel(projection, u, n_threads);
  std::vector<double> out(u.size(), 0.0);
  parallel_for(static_cast<std::int64_t>(u.size()), n_threads,
               [&](std::int64_t i) { out[i] = map_value(projection, tails, table, u[i]); });
  return out;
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

Isomorphism knot_isomorphism(const std::vector<double>& source, const std::vector<double>& target,
                             double backward_reach) {
  require_same_length(source, target, "source", "target");
  const std::size_t m = source.size();
  if (m < 2) throw std::invalid_argument("an isomorphism of knots needs at least 2 knots, got " + std::to_string(m));
  for (std::size_t k = 0; k < m; ++k)
    if (!std::isfinite(source[k]) || !std::isfinite(target[k]))
      throw std::invalid_argument("the knots must be finite, got (" + std::to_string(source[k]) + ", " +
                                  std::to_string(target[k]) + ") at index " + std::to_string(k));
  for (std::size_t k = 1; k < m; ++k)
    if (!(source[k] >= source[k - 1] && target[k] > target[k - 1]))
      throw std::invalid_argument("the source knots must never fall and the target knots must rise, got (" +
                                  std::to_string(source[k - 1]) + ", " + std::to_string(target[k - 1]) +
                                  ") then (" + std::to_string(source[k]) + ", " + std::to_string(target[k]) +
                                  ") at index " + std::to_string(k));
  if (!(source.front() < source.back()))
    throw std::invalid_argument("the source knots are all equal (" + std::to_string(source.front()) + ")");
  if (!(backward_reach >= 0.0))
    throw std::invalid_argument("the backward reach must be at least 0, got " + std::to_string(backward_reach));
  const std::size_t last = m - 1;
  Isomorphism iso;
  iso.forward_table = KnotTable{source, target};
  iso.backward_table = KnotTable{target, source};
  // The tails leave the tables at their ends, so that forward and backward
  // meet there: forward below the lowest source knot runs on from the lowest
  // target, whatever a run of equal lowest knots reads at its middle.
  Tails& forward = iso.forward_tails;
  forward.lo = source.front();
  forward.hi = source.back();
  forward.at_lo = target.front();
  forward.at_hi = target.back();
  forward.slope_lo = end_slope(source, target, 0, 1);
  forward.slope_hi = end_slope(source, target, last, -1);
  Tails& backward = iso.backward_tails;
  backward.lo = target.front();
  backward.hi = target.back();
  backward.at_lo = source.front();
  backward.at_hi = source.back();
  backward.slope_lo = 1.0 / forward.slope_lo;
  backward.slope_hi = 1.0 / forward.slope_hi;
  backward.reach = backward_reach * (source.back() - source.front());
  return iso;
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
