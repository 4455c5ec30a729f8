// Both forms share one loop and differ only in how a neighbour's weight is
// found and which side of the 1e-30 test a non-finite distance falls on
// (the covariance form treats it as coincident, the Euclidean form does not).
#include "core/idw.hpp"

#include <cmath>
#include <limits>

#include "core/nei_getter.hpp"
#include "core/parallel.hpp"

namespace kestrune {

namespace {

constexpr double kTiny = 1e-30;

// The sums of one target: ordinary data (w) and data at the target (c).
struct WeightSums {
  double sw = 0.0, swz = 0.0, sc = 0.0, scz = 0.0;

  double estimate(double max_weight) const {
    if (std::abs(sw) > kTiny && std::abs(sc) < kTiny) return swz / sw;
    if (!(std::abs(sc) > kTiny)) return std::numeric_limits<double>::quiet_NaN();
    if (std::abs(sw) < kTiny) return scz / sc;
    return (1.0 - max_weight) * (swz / sw) + max_weight * (scz / sc);
  }
};

// `weigh(lag, w)` returns true for a datum at the target, otherwise sets its
// weight w.
template <class Weigh>
std::vector<double> idw_loop(const Points& target_locs, const Points& data_locs, const std::vector<double>& data,
                             double max_weight, const NeiGetter& getter, int n_threads, const Weigh& weigh) {
  std::vector<double> estimates(target_locs.size(), 0.0);
  parallel_for(static_cast<std::int64_t>(target_locs.size()), n_threads, [&](std::int64_t i) {
    const Vector3d& x0 = target_locs[i];
    const std::vector<std::size_t> neis = getter(x0);
    if (neis.empty()) {
      estimates[i] = std::numeric_limits<double>::quiet_NaN();
      return;
    }
    if (neis.size() == 1) {
      estimates[i] = data[neis[0]];
      return;
    }
    WeightSums sums;
    for (std::size_t j : neis) {
      double w = 0.0;
      if (weigh(Vector3d(data_locs[j] - x0), w)) {
        sums.sc += max_weight;
        sums.scz += max_weight * data[j];
      } else {
        sums.sw += w;
        sums.swz += w * data[j];
      }
    }
    estimates[i] = sums.estimate(max_weight);
  });
  return estimates;
}

}  // namespace

std::vector<double> idw_estimation(const Points& target_locs, const Points& data_locs,
                                   const std::vector<double>& data, const std::vector<Covariance>& covs,
                                   double power_a, double max_weight, const Neighborhood& neighborhood,
                                   const SearchSettings& search, int n_threads) {
  check_estimation_inputs(target_locs, data_locs, data, neighborhood, search);
  const NeiGetter getter = create_nei_getter(data_locs, neighborhood, search);
  const SpatialFunction cov = create_cov_computer(covs, -1);
  // Exact small powers are chosen once per call; any other goes through pow.
  // The distance 1 - C(h) is neither normalised by C(0) nor clamped.
  const int exponent = std::abs(power_a - 3.0) < 1e-6   ? 3
                       : std::abs(power_a - 2.0) < 1e-6 ? 2
                       : std::abs(power_a - 1.0) < 1e-6 ? 1
                                                        : 0;
  const auto power = [exponent, power_a](double d) {
    switch (exponent) {
      case 3:
        return d * d * d;
      case 2:
        return d * d;
      case 1:
        return d;
      default:
        return std::pow(d, power_a);
    }
  };
  return idw_loop(target_locs, data_locs, data, max_weight, getter, n_threads,
                  [&](const Vector3d& lag, double& w) {
                    if (!(lag.norm() > kTiny)) return true;
                    w = 1.0 / power(1.0 - cov(lag));
                    return false;
                  });
}

std::vector<double> idw_estimation(const Points& target_locs, const Points& data_locs,
                                   const std::vector<double>& data, double power_a, double max_weight,
                                   const Neighborhood& neighborhood, const SearchSettings& search,
                                   int n_threads) {
  check_estimation_inputs(target_locs, data_locs, data, neighborhood, search);
  const NeiGetter getter = create_nei_getter(data_locs, neighborhood, search);
  return idw_loop(target_locs, data_locs, data, max_weight, getter, n_threads,
                  [power_a](const Vector3d& lag, double& w) {
                    const double r = lag.norm();
                    if (r < kTiny) return true;
                    w = 1.0 / std::pow(r, power_a);
                    return false;
                  });
}

Estimator create_idw_estimator(const std::vector<Covariance>& covs, double power_a, double max_weight,
                               const SearchSettings& search) {
  return [=](const Points& target_locs, const Neighborhood& neighborhood, const Points& data_locs,
             const std::vector<double>& data, int n_threads) {
    return idw_estimation(target_locs, data_locs, data, covs, power_a, max_weight, neighborhood, search, n_threads);
  };
}

Estimator create_idw_estimator(double power_a, double max_weight, const SearchSettings& search) {
  return [=](const Points& target_locs, const Neighborhood& neighborhood, const Points& data_locs,
             const std::vector<double>& data, int n_threads) {
    return idw_estimation(target_locs, data_locs, data, power_a, max_weight, neighborhood, search, n_threads);
  };
}

}  // namespace kestrune
