/*
 * Builds simulators as closures over their inputs, and conditions one of them on data. The
 * combined forms copy the list of functions they are given, so the caller's vector may go away
 * afterwards. A list of covariance structures is turned into one function per structure by a
 * single seeded engine, and these go through the same sum that joins any other simulators.
 * Conditioning runs a simulator at the data, hands the differences to an estimator, then runs the
 * simulator again at the targets.
 */
#include "simulation/simulators.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include "core/checks.hpp"
#include "core/parallel.hpp"
#include "core/random.hpp"
#include "core/threads.hpp"

namespace kestrune {

SpatialFunction create_nugget_simulator(double amplitude, int seed) {
  return [amplitude, seed](const Vector3d& x) { return amplitude * point_normal(seed, x.x(), x.y(), x.z()); };
}

SpatialFunction create_simulator(const std::vector<SpatialFunction>& simulators) {
  return [simulators](const Vector3d& x) {
    double value = 0.0;
    for (const SpatialFunction& f : simulators) value += f(x);
    return value;
  };
}

SpatialFunction sum_structure_simulators(const std::vector<Covariance>& covs, int seed,
                                         const StructureSimulatorMaker& make_one) {
  RNG master = make_engine(seed);
  std::vector<SpatialFunction> simulators;
  simulators.reserve(covs.size());
  for (const Covariance& cov : covs) {
    // Drawing ahead of the branch keeps the sub-seeds of later structures unchanged when an
    // earlier one becomes a nugget or stops being one.
    const int sub_seed = draw_seed(master);  // drawn for every structure, nugget or not
    if (cov.type == Covariance::NUGGET)
      simulators.push_back(create_nugget_simulator(std::sqrt(cov.sill), sub_seed));
    else
      simulators.push_back(make_one(cov, sub_seed));
  }
  return create_simulator(simulators);
}

SimulatorGenerator create_simulator_pool(const std::vector<SpatialFunction>& simulators) {
  return [simulators](int seed) -> SpatialFunction {
    RNG engine = make_engine(seed);
    std::vector<double> weights(simulators.size());
    for (double& u : weights) u = uniform01(engine);
    double total = 0.0;
    for (double u : weights) total += u;
    // Draws of 0.2 and 0.6 total 0.8 and give weights 0.5 and about 0.866, whose squares are 0.25
    // and 0.75. An empty pool never reaches this division and evaluates to 0.
    for (double& w : weights) w = std::sqrt(w / total);

    // The weights are fixed per seed, so every point is read with the same mix.
    return [weights = std::move(weights), simulators](const Vector3d& x) {
      double value = 0.0;
      for (std::size_t i = 0; i < simulators.size(); ++i) value += simulators[i](x) * weights[i];
      return value;
    };
  };
}

std::vector<double> evaluate_simulator(const SpatialFunction& f, const Points& locs, int n_threads) {
  const std::int64_t n = static_cast<std::int64_t>(locs.size());
  std::vector<double> out(locs.size(), std::numeric_limits<double>::quiet_NaN());
  // f is called from several threads at once and must allow it; each iteration writes only its own
  // slot.
  parallel_for(n, n_threads, [&](std::int64_t i) { out[i] = f(locs[i]); });
  return out;
}

std::vector<double> simulate(const SpatialFunction& simulator, const Estimator& estimator, const Points& target_locs,
                             const Neighborhood& neighborhood, const Points& data_locs,
                             const std::vector<double>& data, int n_threads) {
  // An estimator indexes the data through the neighbourhood's indices, so
  // lists of other lengths would be read out of bounds.
  require_same_length(data, data_locs, "data", "data_locs");
  require_same_length(neighborhood, data_locs, "neighborhood", "data_locs");
  // The estimator refuses these too, but only after the simulation has run.
  require_finite_points(target_locs, "target_locs");
  require_finite_points(data_locs, "data_locs");
  require_finite(data, "data");

  const int m = check_n_threads(n_threads);
  const std::int64_t n_data = static_cast<std::int64_t>(data_locs.size());
  const std::int64_t n_targets = static_cast<std::int64_t>(target_locs.size());

  std::vector<double> residuals(data_locs.size(), 0.0);
  const std::vector<double> at_data = evaluate_simulator(simulator, data_locs, m);
  // The estimator refuses non-finite residuals: say where they came from.
  require_finite(at_data, "the simulation at data_locs");
  // With data 5 and a simulated 3 the residual is 2; a target there, if the estimator returns 2,
  // gets 3 + 2 = 5 back.
  parallel_for(n_data, m, [&](std::int64_t i) { residuals[i] = data[i] - at_data[i]; });

  std::vector<double> result(target_locs.size(), 0.0);
  const std::vector<double> estimates = estimator(target_locs, neighborhood, data_locs, residuals, m);
  // The last loop indexes estimates by target, so a shorter list would be read past its end.
  require_same_length(estimates, target_locs, "estimates", "target_locs");
  const std::vector<double> at_targets = evaluate_simulator(simulator, target_locs, m);
  parallel_for(n_targets, m, [&](std::int64_t i) { result[i] = at_targets[i] + estimates[i]; });
  return result;
}

}  // namespace kestrune
