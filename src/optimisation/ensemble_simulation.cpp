// The blend at one location is computed in two passes over the models, the
// weights' sums from the distances alone and then the weighted member values,
// so that it allocates nothing; the members are still evaluated once each, in
// model order. The ensemble simulator calls it directly: a parallel region of
// its own, even of one thread, would report thread number 0 to white-noise
// members evaluated inside a caller's loop, so several threads would draw
// from one engine at once.
#include "optimisation/ensemble_simulation.hpp"

#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

#include "core/checks.hpp"
#include "core/parallel.hpp"
#include "core/random.hpp"
#include "core/threads.hpp"
#include "optimisation/ensemble_estimation.hpp"
#include "optimisation/power_weight.hpp"

namespace kestrune {

namespace {

// The shares of the models at one location; weight(c) is the distance weight
// of model c (0 when coincident), coincident(c) whether it is one.
class EnsembleBlend {
 public:
  EnsembleBlend(const LocalCovariances& local_covs, double max_weight, double power_a)
      : centers_(local_covs.centers()), errors_(local_covs.errors()), max_weight_(max_weight),
        weight_of_(power_a) {}

  double operator()(const std::vector<SpatialFunction>& simulators, const Vector3d& x) const {
    const std::size_t m = simulators.size();
    double sd = 0.0, sc = 0.0;
    for (std::size_t c = 0; c < m; ++c) {
      const auto [wd, wc] = weights(c, x);
      sd += wd;
      sc += wc;
    }
    const bool distant = sd > 1e-10, coincident = sc > 1e-10;
    double value = 0.0;
    for (std::size_t c = 0; c < m; ++c) {
      const double v = simulators[c](x);
      const auto [wd, wc] = weights(c, x);
      double g;
      if (distant && coincident)
        g = std::sqrt((wd / sd) * (1.0 - max_weight_) + (wc / sc) * max_weight_);
      else if (distant)
        g = std::sqrt(wd / sd);
      else if (coincident)
        g = std::sqrt(wc / sc);
      else
        g = wd;  // unnormalised: no weight exceeds 1e-10
      value += g * v;
    }
    return value;
  }

 private:
  // (distance weight, coincident weight) of model c at x.
  std::pair<double, double> weights(std::size_t c, const Vector3d& x) const {
    const double v = (centers_[c] - x).norm() * errors_[c];
    return v > 1e-20 ? std::make_pair(weight_of_(1.0 / v), 0.0) : std::make_pair(0.0, max_weight_);
  }

  const Points& centers_;
  const std::vector<double>& errors_;
  double max_weight_;
  InverseDistanceWeight weight_of_;
};

}  // namespace

std::vector<SpatialFunction> create_ensemble_members(const LocalCovariances& local_covs,
                                                     const SimulatorFactory& simulator_factory, int seed) {
  local_covs.require_models();
  RNG engine = make_engine(seed);
  std::vector<SpatialFunction> members;
  members.reserve(local_covs.size());
  for (const std::vector<Covariance>& covs : local_covs.covariances())
    members.push_back(simulator_factory(covs, draw_seed(engine)));
  return members;
}

std::vector<double> run_ensemble_simulation(const Points& locs, const std::vector<SpatialFunction>& simulators,
                                            double max_weight, double power_a, const LocalCovariances& local_covs,
                                            int n_threads) {
  require_same_length(simulators, local_covs.covariances(), "simulators", "local_covs.covariances");
  const EnsembleBlend blend(local_covs, max_weight, power_a);
  std::vector<double> result(locs.size(), 0.0);
  parallel_for(static_cast<std::int64_t>(locs.size()), n_threads,
               [&](std::int64_t i) { result[i] = blend(simulators, locs[static_cast<std::size_t>(i)]); });
  return result;
}

std::vector<double> unconditional_ensemble_simulation(const Points& locs, const LocalCovariances& local_covs,
                                                      const SimulatorFactory& simulator_factory, double max_weight,
                                                      double power_a, int seed, int n_threads) {
  const std::vector<SpatialFunction> members = create_ensemble_members(local_covs, simulator_factory, seed);
  return run_ensemble_simulation(locs, members, max_weight, power_a, local_covs, n_threads);
}

SpatialFunction create_ensemble_simulator(const LocalCovariances& local_covs, const SimulatorFactory& sim_factory,
                                          double max_weight, double power_a, int seed) {
  struct State {
    LocalCovariances local_covs;
    std::vector<SpatialFunction> members;
  };
  auto state = std::make_shared<const State>(State{local_covs, create_ensemble_members(local_covs, sim_factory, seed)});
  // The blend refers into the shared state, which the closure keeps alive.
  const EnsembleBlend blend(state->local_covs, max_weight, power_a);
  return [state, blend](const Vector3d& x) { return blend(state->members, x); };
}

std::vector<double> ensemble_simulation(const Points& target_locs, const Points& data_locs,
                                        const std::vector<double>& data, const LocalCovariances& local_covs,
                                        const SimulatorFactory& simulator_factory, const EnsembleSettings& settings,
                                        int seed, int n_threads) {
  // Checked before any simulator is made or evaluated.
  local_covs.require_models();
  require_same_length(data, data_locs, "data", "data_locs");
  require_finite_points(target_locs, "target_locs");
  require_finite_points(data_locs, "data_locs");
  require_finite(data, "data");
  settings.check(data_locs);

  const std::vector<double> z = std::get<0>(standardize_ensemble_data(data));
  const int t = check_n_threads(n_threads);
  const std::vector<SpatialFunction> members = create_ensemble_members(local_covs, simulator_factory, seed);
  const std::vector<double> at_data =
      run_ensemble_simulation(data_locs, members, settings.max_weight, settings.power_a, local_covs, t);
  // The residuals are conditioned by an estimator, which refuses non-finite
  // data: say which of the two it came from.
  require_finite(at_data, "the simulation at data_locs");
  const std::vector<double> at_targets =
      run_ensemble_simulation(target_locs, members, settings.max_weight, settings.power_a, local_covs, t);

  std::vector<double> residuals(data_locs.size());
  for (std::size_t j = 0; j < residuals.size(); ++j) residuals[j] = z[j] - at_data[j];
  const std::vector<double> estimates =
      ensemble_estimation(target_locs, data_locs, residuals, local_covs, settings, t, false, nullptr, true, 0.0);

  std::vector<double> result(target_locs.size());
  parallel_for(static_cast<std::int64_t>(target_locs.size()), t,
               [&](std::int64_t i) { result[i] = at_targets[i] + estimates[i]; });
  return result;
}

}  // namespace kestrune
