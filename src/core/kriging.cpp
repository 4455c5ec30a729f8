// The hot loop of the library: per target, the shared neighbour search, then
// the system fill and solve of kriging_system.hpp. Each thread keeps its
// matrices and its LDLT across targets, so that beyond the neighbour list of
// the search a system of the same order as the last one allocates nothing.
// Targets are visited along a space-filling curve and written back to their
// own slots: a target's result depends on its neighbours alone (the reused
// workspace is overwritten before it is read), so the order changes nothing
// but the cache misses of the search, which dominate once the data's tree
// outgrows the cache. Where every target takes all the data, the one system
// they share is factored once (AllDataSystem).
#include "core/kriging.hpp"

#include <algorithm>
#include <limits>

#include "core/kriging_system.hpp"
#include "core/nei_getter.hpp"
#include "core/parallel.hpp"

namespace kestrune {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double floored(double variance) { return variance > kKrigingVarianceFloor ? variance : kKrigingVarianceFloor; }

// Every target through the system shared by all of them, a block at a time;
// false (nothing written) when that system is singular.
bool krige_with_all_data(const Points& target_locs, const Points& data_locs, const std::vector<double>& data,
                         const CovarianceModel& model, bool ordinary, double mean, int n_threads,
                         std::vector<double>& estimates, std::vector<double>& variances) {
  const AllDataSystem system(model, data_locs, data, ordinary, mean);
  if (!system.usable()) return false;
  const std::int64_t n_targets = static_cast<std::int64_t>(target_locs.size());
  const std::int64_t block = AllDataSystem::kBlock;
  parallel_for(
      (n_targets + block - 1) / block, n_threads, [] { return AllDataSystem::Workspace(); },
      [&](AllDataSystem::Workspace& ws, std::int64_t b) {
        const std::int64_t first = b * block, count = std::min(block, n_targets - first);
        system.solve(target_locs, static_cast<std::size_t>(first), static_cast<std::size_t>(count), ws, estimates,
                     variances);
        for (std::int64_t i = first; i < first + count; ++i) variances[i] = floored(variances[i]);
      });
  return true;
}

std::tuple<std::vector<double>, std::vector<double>> kriging(const Points& target_locs, const Points& data_locs,
                                                             const std::vector<double>& data,
                                                             const std::vector<Covariance>& covs, bool ordinary,
                                                             double mean, const Neighborhood& neighborhood,
                                                             const SearchSettings& search, int n_threads) {
  check_estimation_inputs(target_locs, data_locs, data, neighborhood, search);
  const CovarianceModel model(covs);
  std::vector<double> estimates(target_locs.size(), 0.0);
  std::vector<double> variances(target_locs.size(), 0.0);
  if (data_locs.size() >= 2 && returns_all_data(target_locs, data_locs, neighborhood, search) &&
      krige_with_all_data(target_locs, data_locs, data, model, ordinary, mean, n_threads, estimates, variances))
    return {std::move(estimates), std::move(variances)};

  const NeiGetter getter = create_nei_getter(data_locs, neighborhood, search);
  const std::vector<std::size_t> order = spatial_order(target_locs);
  parallel_for(
      static_cast<std::int64_t>(target_locs.size()), n_threads, [] { return KrigingWorkspace(); },
      [&](KrigingWorkspace& ws, std::int64_t visit) {
        const std::size_t i = order[static_cast<std::size_t>(visit)];
        const Vector3d& x0 = target_locs[i];
        ws.neis = getter(x0);
        if (ws.neis.empty()) {
          estimates[i] = kNaN;
          variances[i] = kNaN;
        } else if (ws.neis.size() == 1) {
          // The datum itself, whose error is Z(x_1) - Z(x0).
          estimates[i] = data[ws.neis[0]];
          variances[i] = floored(single_neighbor_variance(model, data_locs, x0, ws));
        } else {
          const auto [estimate, variance] = solve_kriging_system(model, data_locs, data, x0, ordinary, mean, ws);
          estimates[i] = estimate;
          variances[i] = floored(variance);  // NaN takes the floor too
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
