// Simple kriging (known mean) and ordinary kriging (weights summing to 1) of
// a data set at target locations, one dense system per target solved by a
// pivoted LDLT factorisation (one system factored once when every target
// takes all the data). A target without neighbours gets NaN with a NaN
// variance; one with a single neighbour gets that datum, whose variance is
// 2 (C0 - C(h)) for its distance h; kriging variances are floored at 1e-10.
// Singular systems are not detected; a model that is empty or not positive at
// the zero lag is refused (ValueError).
#pragma once

#include <tuple>
#include <vector>

#include "core/covariance.hpp"
#include "core/estimator.hpp"
#include "core/nei_getter.hpp"
#include "core/neighborhood.hpp"
#include "core/types.hpp"

namespace kestrune {

// (estimates, variances), one of each per target. Throws std::invalid_argument
// when data, the neighbourhood or a non-empty dhids do not correspond to
// data_locs, when a datum or a coordinate of a target or data location is not
// finite, or when the model is unusable (see CovarianceModel).
std::tuple<std::vector<double>, std::vector<double>> compute_ordinary_kriging(
    const Points& target_locs, const Points& data_locs, const std::vector<double>& data,
    const std::vector<Covariance>& covs, const Neighborhood& neighborhood, const SearchSettings& search,
    int n_threads);

std::tuple<std::vector<double>, std::vector<double>> compute_simple_kriging(
    const Points& target_locs, const Points& data_locs, const std::vector<double>& data,
    const std::vector<Covariance>& covs, double mean, const Neighborhood& neighborhood,
    const SearchSettings& search, int n_threads);

// Estimators that own copies of the model and the search settings and return
// the estimates alone; an unusable model is refused when they are made.
Estimator create_ok_estimator(const std::vector<Covariance>& covs, const SearchSettings& search);
Estimator create_sk_estimator(const std::vector<Covariance>& covs, double mean, const SearchSettings& search);

}  // namespace kestrune
