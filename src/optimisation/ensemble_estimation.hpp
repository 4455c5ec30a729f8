// Estimation with an ensemble of local models: each target's data are found
// once and kriged with each of its nearest local models, and the estimates
// are blended by inverse weighted distance to the models' centres (the
// distance times the model's error), models on the target blended apart
// with a fixed weight.
#pragma once

#include <tuple>
#include <vector>

#include "core/ellipsoid.hpp"
#include "core/estimator.hpp"
#include "core/nei_getter.hpp"
#include "core/neighborhood.hpp"
#include "core/types.hpp"
#include "optimisation/local_covariances.hpp"

namespace kestrune {

// (working values, mean m, standard deviation s) of the data: the values
// standardised by their mean and population deviation; constant data, which
// have no spread to divide by, become zeros with m their value and s = 1.
std::tuple<std::vector<double>, double, double> standardize_ensemble_data(const std::vector<double>& data);

// One estimate per target, NaN where the data search finds nothing or where
// neither blend sum exceeds 1e-10. `search` chooses each target's data in
// data_nei, or, when data_nei is null, in a neighbourhood built over
// data_locs with search_ellipsoid; the max_cov_neis nearest centres (all when
// below 1) are searched with search_ellipsoid too. With run_normalization the
// data are standardised (standardize_ensemble_data) and the estimates turned
// back; sk_mean is in the working units and used only with use_sk. Throws
// std::invalid_argument when the ensemble is empty, when data, data_nei or
// dhids do not correspond to data_locs, when a datum is not finite, and for a
// local model that kriging cannot use (empty, or not positive at the zero lag).
std::vector<double> ensemble_estimation(const Points& target_locs, const Points& data_locs,
                                        const std::vector<double>& data, const LocalCovariances& local_covs,
                                        const Ellipsoid& search_ellipsoid, const SearchSettings& search,
                                        int max_cov_neis, double power_a, double max_weight, int n_threads,
                                        bool run_normalization, const Neighborhood* data_nei, bool use_sk,
                                        double sk_mean);

// The same as an Estimator owning copies of the settings; the call's
// neighbourhood is the data neighbourhood.
Estimator create_ensemble_estimator(const LocalCovariances& local_covs, const Ellipsoid& ellipsoid_search,
                                    const SearchSettings& search, int max_cov_neis, double power_a,
                                    double max_weight, bool run_normalization, bool use_sk, double sk_mean);

}  // namespace kestrune
