// The k-fold frame shared by the three estimators: standardise, choose each
// datum's neighbours, then per datum and partition draw a size, reshuffle
// the neighbour list and estimate from its head. Engines are picked by
// thread number under parallel_for's static split, which is what makes a
// seed and thread count repeat; the kriging forms reuse the shared
// system fill and each thread's workspace.
#include "optimisation/cross_validation.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/checks.hpp"
#include "core/kriging_system.hpp"
#include "core/nei_getter.hpp"
#include "core/neighborhood.hpp"
#include "core/parallel.hpp"
#include "core/random.hpp"
#include "core/threads.hpp"
#include "optimisation/power_weight.hpp"

namespace kestrune {

// The partition sizes are drawn as min + u mod (max - min + 1), which has no
// meaning unless 1 <= min <= max; a negative count has none either.
void check_partitions(int min_partition_size, int max_partition_size, int count, const char* count_name) {
  if (min_partition_size < 1 || min_partition_size > max_partition_size)
    throw std::invalid_argument("partition sizes need 1 <= min_partition_size <= max_partition_size, got " +
                                std::to_string(min_partition_size) + " and " + std::to_string(max_partition_size));
  if (count < 0)
    throw std::invalid_argument(std::string(count_name) + " must not be negative, got " + std::to_string(count));
}

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A datum needs this many neighbours before it is cross-validated.
constexpr std::size_t kMinNeighbors = 3;

// Mean and variance accumulated term by term (v / n, (v - mean)^2 / n); the
// cross-validations standardise this way, standardize_values sums first.
void standardize_in_place(std::vector<double>& values) {
  const double n = static_cast<double>(values.size());
  double mean = 0.0;
  for (const double v : values) mean += v / n;
  double variance = 0.0;
  for (const double v : values) variance += (v - mean) * (v - mean) / n;
  const double sd = std::sqrt(variance);
  for (double& v : values) v = (v - mean) / sd;
}

struct ThreadState {
  RNG engine;
  std::vector<std::size_t> kept;
  KrigingWorkspace ws;
};

// Runs the frame; estimate(state, i, size) gives the estimate of datum i from
// the first `size` entries of state.kept (NaN when it forms none).
template <class Estimate>
std::vector<std::vector<double>> cross_validate(const Points& data_locs, const std::vector<double>& z,
                                                double max_distance, int max_size, int min_partition_size,
                                                int max_partition_size, int n_partition_size, int n_threads,
                                                int seed, Estimate&& estimate) {
  const int n_used = check_n_threads(n_threads);
  const std::size_t n = data_locs.size();
  std::vector<std::vector<double>> rows(n, std::vector<double>(static_cast<std::size_t>(n_partition_size), kNaN));

  // A negative max_size, or one that reaches every datum, takes all data in
  // index order, the same list for every datum.
  const bool all_data = max_size < 0 || static_cast<std::size_t>(max_size) >= n;
  std::unique_ptr<Neighborhood> neighborhood;
  NeiGetter getter;
  SearchSettings search;
  search.max_neighbors = max_size;
  search.max_radius = max_distance;
  if (!all_data) {
    neighborhood = std::make_unique<Neighborhood>(data_locs);
    getter = create_nei_getter(data_locs, *neighborhood, search);
  }

  RNG master = make_engine(seed);
  const std::vector<RNG> engines = draw_engines(master, static_cast<std::size_t>(n_used));

  const std::uint32_t size_range = static_cast<std::uint32_t>(max_partition_size - min_partition_size) + 1u;
  parallel_for(
      static_cast<std::int64_t>(n), n_used,
      [&](int thread) { return ThreadState{engines[static_cast<std::size_t>(thread)], {}, {}}; },
      [&](ThreadState& state, std::int64_t task) {
        const std::size_t i = static_cast<std::size_t>(task);
        const Vector3d& x0 = data_locs[i];
        std::vector<std::size_t>& kept = state.kept;
        kept.clear();
        auto keep = [&](std::size_t j) {
          if (j != i && (data_locs[j] - x0).norm() < max_distance) kept.push_back(j);
        };
        if (all_data) {
          for (std::size_t j = 0; j < n; ++j) keep(j);
        } else {
          for (const std::size_t j : getter(x0)) keep(j);
        }
        if (kept.size() < kMinNeighbors) return;

        std::vector<double>& row = rows[i];
        for (double& entry : row) {
          std::size_t size = static_cast<std::uint32_t>(min_partition_size) + raw_draw(state.engine) % size_range;
          if (size > kept.size()) size = kept.size();
          // Each partition reshuffles the order the last one left.
          shuffle(kept, state.engine);
          entry = estimate(state, i, size) - z[i];  // no estimate: NaN stays
        }
      });
  return rows;
}

std::vector<std::vector<double>> kriging_cross_validation(const Points& data_locs, std::vector<double> data_values,
                                                          const std::vector<Covariance>& covs, double max_distance,
                                                          int max_size, int min_partition_size,
                                                          int max_partition_size, int n_partition_size,
                                                          int n_threads, int seed, bool ordinary) {
  require_same_length(data_values, data_locs, "data_values", "data_locs");
  // Standardising would spread a single non-finite value over every row; a
  // point with a NaN coordinate has no neighbours and is no one's neighbour.
  require_finite_points(data_locs, "data_locs");
  require_finite(data_values, "data_values");
  // No distance is below NaN: every row would be NaN (or 0) without a word.
  require_not_nan(max_distance, "max_distance");
  check_partitions(min_partition_size, max_partition_size, n_partition_size, "n_partition_size");
  const CovarianceModel model(covs);
  standardize_in_place(data_values);
  const std::vector<double>& z = data_values;
  // Singular systems (two partition points at one location) are not
  // detected: the factorisation's result is stored as it comes.
  return cross_validate(data_locs, z, max_distance, max_size, min_partition_size, max_partition_size,
                        n_partition_size, n_threads, seed, [&](ThreadState& state, std::size_t i, std::size_t size) {
                          state.ws.neis.assign(state.kept.begin(), state.kept.begin() + size);
                          return solve_kriging_system(model, data_locs, z, data_locs[i], ordinary, 0.0, state.ws)
                              .first;
                        });
}

}  // namespace

std::tuple<std::vector<double>, double, double> standardize_values(std::vector<double> values) {
  const double n = static_cast<double>(values.size());
  double sum = 0.0;
  for (const double v : values) sum += v;
  const double mean = sum / n;
  double squares = 0.0;
  for (const double v : values) squares += (v - mean) * (v - mean);
  const double sd = std::sqrt(squares / n);
  for (double& v : values) v = (v - mean) / sd;
  return {std::move(values), mean, sd};
}

std::vector<std::vector<double>> kfold_cross_validation_using_idw(
    const Points& data_locs, std::vector<double> data_values, const std::vector<Covariance>& covs,
    double max_distance, int max_size, double power_a, int min_partition_size, int max_partition_size,
    int n_partition_size, int n_threads, int seed) {
  require_same_length(data_values, data_locs, "data_values", "data_locs");
  // Standardising would spread a single non-finite value over every row; a
  // point with a NaN coordinate has no neighbours and is no one's neighbour.
  require_finite_points(data_locs, "data_locs");
  require_finite(data_values, "data_values");
  // No distance is below NaN, and a NaN or infinite power gives no weight:
  // every row would be NaN without a word.
  require_not_nan(max_distance, "max_distance");
  require_finite_setting(power_a, "power_a");
  return idw_fold_errors(data_locs, std::move(data_values), covs, max_distance, max_size, power_a,
                         min_partition_size, max_partition_size, n_partition_size, n_threads, seed);
}

std::vector<std::vector<double>> idw_fold_errors(const Points& data_locs, std::vector<double> data_values,
                                                 const std::vector<Covariance>& covs, double max_distance,
                                                 int max_size, double power_a, int min_partition_size,
                                                 int max_partition_size, int n_partition_size, int n_threads,
                                                 int seed) {
  require_same_length(data_values, data_locs, "data_values", "data_locs");
  check_partitions(min_partition_size, max_partition_size, n_partition_size, "n_partition_size");
  standardize_in_place(data_values);
  const std::vector<double>& z = data_values;
  const SpatialFunction cov = create_cov_computer(covs, -1);
  const InverseDistanceWeight weight(power_a);
  return cross_validate(data_locs, z, max_distance, max_size, min_partition_size, max_partition_size,
                        n_partition_size, n_threads, seed, [&](ThreadState& state, std::size_t i, std::size_t size) {
                          const Vector3d& x0 = data_locs[i];
                          double numerator = 0.0, denominator = 0.0;
                          for (std::size_t a = 0; a < size; ++a) {
                            const std::size_t j = state.kept[a];
                            // 1 - C(h) is the distance; a datum at (nearly) no
                            // distance would take every weight.
                            const double d = 1.0 - cov(data_locs[j] - x0);
                            if (d <= 1e-10) continue;
                            const double w = weight(1.0 / d);
                            numerator += w * z[j];
                            denominator += w;
                          }
                          return denominator > 1e-10 ? numerator / denominator : kNaN;
                        });
}

std::vector<std::vector<double>> kfold_cross_validation_using_sk(
    const Points& data_locs, std::vector<double> data_values, const std::vector<Covariance>& covs,
    double max_distance, int max_size, int min_partition_size, int max_partition_size, int n_partition_size,
    int n_threads, int seed) {
  return kriging_cross_validation(data_locs, std::move(data_values), covs, max_distance, max_size,
                                  min_partition_size, max_partition_size, n_partition_size, n_threads, seed, false);
}

// Rows start at NaN here too: a datum without an estimate must not report a
// perfect error.
std::vector<std::vector<double>> kfold_cross_validation_using_ok(
    const Points& data_locs, std::vector<double> data_values, const std::vector<Covariance>& covs,
    double max_distance, int max_size, int min_partition_size, int max_partition_size, int n_partition_size,
    int n_threads, int seed) {
  return kriging_cross_validation(data_locs, std::move(data_values), covs, max_distance, max_size,
                                  min_partition_size, max_partition_size, n_partition_size, n_threads, seed, true);
}

}  // namespace kestrune
