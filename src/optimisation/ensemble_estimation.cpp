// Per target: one data search and one centre search, then one kriging system
// per nearby model through the shared fill and solve, in the thread's own
// workspace. Each model's covariance is taken apart once per call.
#include "optimisation/ensemble_estimation.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include "core/kriging_system.hpp"
#include "core/parallel.hpp"
#include "optimisation/cross_validation.hpp"
#include "optimisation/power_weight.hpp"

namespace kestrune {

// Kriges each target with several local models and blends the estimates. The data are standardised
// first if asked, with constant data mapped to zeros and a deviation of 1 so that turning back
// gives the constant again. For each target the neighbours are stored once in the workspace, every
// chosen model is solved on them, and the results gather in two pairs of sums, one weighted by
// distance and one for models on the target, which are then combined and turned back to data
// units. The estimator form runs the same path with captured settings.
std::tuple<std::vector<double>, double, double> standardize_ensemble_data(const std::vector<double>& data) {
  const bool constant =
      !data.empty() && std::all_of(data.begin(), data.end(), [&](double v) { return v == data.front(); });
  if (constant) return {std::vector<double>(data.size(), 0.0), data.front(), 1.0};
  return standardize_values(data);
}

std::vector<double> ensemble_estimation(const Points& target_locs, const Points& data_locs,
                                        const std::vector<double>& data, const LocalCovariances& local_covs,
                                        const EnsembleSettings& settings, int n_threads, bool run_normalization,
                                        const Neighborhood* data_nei, bool use_sk, double sk_mean) {
  const SearchSettings& search = settings.search;
  local_covs.require_models();
  require_same_length(data, data_locs, "data", "data_locs");
  settings.check(data_locs);

  // Declared at function scope because data_nei and the getter refer to the neighbourhood until
  // the last target is done.
  std::unique_ptr<Neighborhood> own_nei;
  if (data_nei == nullptr) {
    own_nei = std::make_unique<Neighborhood>(data_locs, settings.search_ellipsoid);
    data_nei = own_nei.get();
  }
  check_estimation_inputs(target_locs, data_locs, data, *data_nei, search);

  std::vector<double> z = data;
  // With these values the final blend * sd + mean leaves the estimates unchanged when the data are
  // not standardised.
  double mean = 0.0, sd = 1.0;
  if (run_normalization) std::tie(z, mean, sd) = standardize_ensemble_data(data);

  std::vector<CovarianceModel> models;
  models.reserve(local_covs.size());
  // Kept in the order of the centres and errors, so one index c from the centre search addresses
  // all three.
  for (const std::vector<Covariance>& covs : local_covs.covariances()) models.emplace_back(covs);

  const Neighborhood centre_nei(local_covs.centers(), settings.search_ellipsoid);
  const NeiGetter getter = create_nei_getter(data_locs, *data_nei, search);
  const int n_models = settings.max_cov_neis < 1 ? static_cast<int>(local_covs.size()) : settings.max_cov_neis;
  const InverseDistanceWeight weight_of(settings.power_a);
  const bool ordinary = !use_sk;
  const double mean_sk = use_sk ? sk_mean : 0.0;
  const Points& centers = local_covs.centers();
  const std::vector<double>& errors = local_covs.errors();

  std::vector<double> result(target_locs.size(), std::numeric_limits<double>::quiet_NaN());
  parallel_for(
      static_cast<std::int64_t>(target_locs.size()), n_threads, [] { return KrigingWorkspace(); },
      [&](KrigingWorkspace& ws, std::int64_t i) {
        const Vector3d& x0 = target_locs[static_cast<std::size_t>(i)];
        // Must be filled before the solves below, which read their data points from the workspace;
        // all models of a target share this one list.
        ws.neis = getter(x0);
        if (ws.neis.empty()) return;
        double sw = 0.0, swe = 0.0, sc = 0.0, sce = 0.0;
        for (const std::size_t c : centre_nei.find_neighbors(x0, n_models)) {
          // A centre 10 away with error 0.5 gives v = 5, and with power 2 a weight of 1 / 25 =
          // 0.04. An error of 0 also makes v zero, so such a model joins the group blended apart
          // at whatever distance.
          const double v = (centers[c] - x0).norm() * errors[c];
          const double e = solve_kriging_system(models[c], data_locs, z, x0, ordinary, mean_sk, ws).first;
          if (v > 1e-20) {
            const double w = weight_of(1.0 / v);
            sw += w;
            swe += w * e;
          } else {
            // Each model here adds the same weight, so sce / sc is their plain mean.
            sc += settings.max_weight;
            sce += settings.max_weight * e;
          }
        }
        if (sw > 1e-10) {
          double blend = swe / sw;
          // With max_weight 0.9, a distance blend of 1.0 and an apart mean of 2.0 give 0.1 + 1.8 =
          // 1.9. Without models apart the distance blend stands alone.
          if (sc > 1e-10) blend = blend * (1.0 - settings.max_weight) + (sce / sc) * settings.max_weight;
          result[i] = blend * sd + mean;
        } else if (sc > 1e-10) {
          // Only models on the target contributed, so their mean counts in full, not scaled by
          // max_weight.
          result[i] = (sce / sc) * sd + mean;
        }
      });
  return result;
}

Estimator create_ensemble_estimator(const LocalCovariances& local_covs, const EnsembleSettings& settings,
                                    bool run_normalization, bool use_sk, double sk_mean) {
  // An unusable ensemble is refused when the estimator is made, not at its first call.
  local_covs.require_models();
  // Each model is built and dropped just for its constructor's checks; ensemble_estimation builds
  // them again on every call.
  for (const std::vector<Covariance>& covs : local_covs.covariances()) static_cast<void>(CovarianceModel(covs));
  // Capturing by value lets the estimator outlive the arguments it was made from.
  return [=](const Points& target_locs, const Neighborhood& neighborhood, const Points& data_locs,
             const std::vector<double>& data, int n_threads) {
    return ensemble_estimation(target_locs, data_locs, data, local_covs, settings, n_threads, run_normalization,
                               &neighborhood, use_sk, sk_mean);
  };
}

}  // namespace kestrune
