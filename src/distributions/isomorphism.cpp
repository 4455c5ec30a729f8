// Isomorphisms and their two fits. Both fits of one isomorphism reuse the
// caller's seed, so the partitions of the backward fit are drawn like those of
// the forward fit; only the data differ.
#include "distributions/isomorphism.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/checks.hpp"
#include "core/covariance.hpp"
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

Isomorphism::Isomorphism(const std::pair<std::vector<double>, std::vector<double>>& parameters,
                         const std::string& kernel)
    : forward_proj(make_projection(parameters.first, kernel)),
      backward_proj(make_projection(parameters.second, kernel)) {}

std::vector<double> Isomorphism::forward(const std::vector<double>& u, int n_threads) const {
  return project_forward_parallel(forward_proj, u, n_threads);
}

std::vector<double> Isomorphism::backward(const std::vector<double>& u, int n_threads) const {
  return project_forward_parallel(backward_proj, u, n_threads);
}

std::pair<std::vector<double>, std::vector<double>> Isomorphism::serialize() const {
  return {forward_proj.serialize(), backward_proj.serialize()};
}

IsomorphismParameters default_isomorphism_parameters() {
  return IsomorphismParameters(Covariance::EXPONENTIAL, 27, Covariance::SPHERICAL, 33, 10.0, 10.0, 1e-6, 4.0, 0.5,
                               2.0, 20, 0.0, 50, 0, 123154, false);
}

Isomorphism optimize_isomorphism(const std::vector<double>& source, const std::vector<double>& target,
                                 int kernel_type_forward, int n_centers_forward, double min_beta_forward,
                                 double max_beta_forward, int kernel_type_backward, int n_centers_backward,
                                 double min_beta_backward, double max_beta_backward, double min_weight,
                                 double max_weight, double min_center, double max_center, int n_partitions,
                                 int min_partition_size, int max_partition_size, double cauchy_loss, int n_iterations,
                                 int n_threads, int seed, bool debug) {
  Projection<double> forward_proj =
      optimize_projection(source, target, kernel_type_forward, n_centers_forward, min_weight, max_weight,
                          min_beta_forward, max_beta_forward, min_center, max_center, n_partitions,
                          min_partition_size, max_partition_size, cauchy_loss, n_iterations, n_threads, seed, debug);
  const std::vector<double> mapped = project_forward_parallel(forward_proj, source, n_threads);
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
  // Inputs and targets change places, and so do the centre and weight bounds.
  // The mapped values may lie beyond the reach of every node drawn from them
  // (a forward map that sends the outermost knot far out): the fit starts
  // from nodes that reach them all.
  Projection<double> backward_proj = optimize_projection(
      mapped, source, kernel_type_backward, n_centers_backward, min_center, max_center, min_beta_backward,
      max_beta_backward, min_weight, max_weight, n_partitions, min_partition_size, max_partition_size, cauchy_loss,
      n_iterations, n_threads, seed, debug, FitStart::reaching);
  return Isomorphism(std::move(forward_proj), std::move(backward_proj));
}

Isomorphism optimize_isomorphism(const std::vector<double>& source_data, const std::vector<double>& target_data,
                                 const IsomorphismParameters& p) {
  if (source_data.size() < 2)
    throw std::invalid_argument("the number of source values must be at least 2, got " +
                                std::to_string(source_data.size()));
  require_same_length(source_data, target_data, "source_data", "target_data");
  if (p.n_partitions < 1)
    throw std::invalid_argument("n_partitions must be at least 1, got " + std::to_string(p.n_partitions));
  const auto [s_lo, s_hi] = data_range(source_data, "source_data");
  const auto [t_lo, t_hi] = data_range(target_data, "target_data");
  const double r_s = s_hi - s_lo;
  const double r_t = t_hi - t_lo;
  const std::size_t n = source_data.size();
  return optimize_isomorphism(
      source_data, target_data, p.kernel_forward, p.n_centers_forward, p.min_beta / r_s, p.max_beta / r_s,
      p.kernel_backward, p.n_centers_backward, p.min_beta / r_t, p.max_beta / r_t, t_lo - r_t * p.weight_tol,
      t_hi + r_t * p.weight_tol, s_lo - r_s * p.center_tol, s_hi + r_s * p.center_tol, p.n_partitions,
      partition_size(n, p.min_partition_size, p.n_partitions, "min_partition_size"),
      partition_size(n, p.max_partition_size, p.n_partitions, "max_partition_size"), p.cauchy_loss, p.n_iterations,
      p.n_threads, p.seed, p.debug);
}

}  // namespace kestrune
