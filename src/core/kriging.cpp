// The hot loop of the library: per target, the shared neighbour search, then
// the system fill and solve of kriging_system.hpp. Each thread keeps its
// matrices and its LDLT across targets, so that beyond the neighbour list of
// the search a system of the same order as the last one allocates nothing.
#include "core/kriging.hpp"

#include <limits>

#include "core/kriging_system.hpp"
#include "core/nei_getter.hpp"
#include "core/parallel.hpp"

namespace kestrune {

namespace {

std::tuple<std::vector<double>, std::vector<double>> kriging(const Points& target_locs, const Points& data_locs,
                                                             const std::vector<double>& data,
                                                             const std::vector<Covariance>& covs, bool ordinary,
                                                             double mean, const Neighborhood& neighborhood,
                                                             const SearchSettings& search, int n_threads) {
  check_estimation_inputs(target_locs, data_locs, data, neighborhood, search);
  const CovarianceModel model(covs);
  std::vector<double> estimates(target_locs.size(), 0.0);
  std::vector<double> variances(target_locs.size(), 0.0);
  const NeiGetter getter = create_nei_getter(data_locs, neighborhood, search);

  parallel_for(
      static_cast<std::int64_t>(target_locs.size()), n_threads, [] { return KrigingWorkspace(); },
      [&](KrigingWorkspace& ws, std::int64_t i) {
        const Vector3d& x0 = target_locs[static_cast<std::size_t>(i)];
        ws.neis = getter(x0);
        if (ws.neis.empty()) {
          estimates[i] = std::numeric_limits<double>::quiet_NaN();
        } else if (ws.neis.size() == 1) {
          estimates[i] = data[ws.neis[0]];
        } else {
          const auto [estimate, variance] = solve_kriging_system(model, data_locs, data, x0, ordinary, mean, ws);
          estimates[i] = estimate;
          // NaN takes the floor too
          variances[i] = variance > kKrigingVarianceFloor ? variance : kKrigingVarianceFloor;
        }
      });
  return {std::move(estimates), std::move(variances)};
}

}  // namespace

std::tuple<std::vector<double>, std::vector<double>> compute_ordinary_kriging(
    const Points& target_locs, const Points& data_locs, const std::vector<double>& data,
    const std::vector<Covariance>& covs, const Neighborhood& neighborhood, const SearchSettings& search,
    int n_threads) {
  return kriging(target_locs, data_locs, data, covs, true, 0.0, neighborhood, search, n_threads);
}

std::tuple<std::vector<double>, std::vector<double>> compute_simple_kriging(
    const Points& target_locs, const Points& data_locs, const std::vector<double>& data,
    const std::vector<Covariance>& covs, double mean, const Neighborhood& neighborhood,
    const SearchSettings& search, int n_threads) {
  return kriging(target_locs, data_locs, data, covs, false, mean, neighborhood, search, n_threads);
}

Estimator create_ok_estimator(const std::vector<Covariance>& covs, const SearchSettings& search) {
  // An unusable model is refused when the estimator is made, not at its first call.
  static_cast<void>(CovarianceModel(covs));
  return [=](const Points& target_locs, const Neighborhood& neighborhood, const Points& data_locs,
             const std::vector<double>& data, int n_threads) {
    return std::get<0>(compute_ordinary_kriging(target_locs, data_locs, data, covs, neighborhood, search, n_threads));
  };
}

Estimator create_sk_estimator(const std::vector<Covariance>& covs, double mean, const SearchSettings& search) {
  static_cast<void>(CovarianceModel(covs));
  return [=](const Points& target_locs, const Neighborhood& neighborhood, const Points& data_locs,
             const std::vector<double>& data, int n_threads) {
    return std::get<0>(
        compute_simple_kriging(target_locs, data_locs, data, covs, mean, neighborhood, search, n_threads));
  };
}

}  // namespace kestrune
