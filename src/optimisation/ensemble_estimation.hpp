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

// How the ensembles choose and blend their local models: each target's data
// by `search`, in a neighbourhood over the data built with search_ellipsoid
// (unless the caller gives one); the max_cov_neis models with the nearest
// centres (all when below 1), also searched with search_ellipsoid; their
// estimates weighted by (1 / (distance to the centre times the model's
// error))^power_a, models centred on the target taking max_weight of the
// blend apart. None has a default in Python; here the search defaults as
// SearchSettings does, every model is blended, and the power and the weight
// apart default as those of IDW.
struct EnsembleSettings {
  Ellipsoid search_ellipsoid;
  SearchSettings search;
  int max_cov_neis = -1;
  double power_a = 2.0;
  double max_weight = 0.9;

  // The search's check (SearchSettings::check) against the data.
  void check(const Points& data_locs) const { search.check(data_locs, "max_distance"); }
};

// One estimate per target, NaN where the data search finds nothing or where
// neither blend sum exceeds 1e-10. The data are searched in data_nei, or,
// when data_nei is null, in a neighbourhood built over data_locs. With
// run_normalization the data are standardised (standardize_ensemble_data)
// and the estimates turned back; sk_mean is in the working units and used
// only with use_sk. Throws std::invalid_argument when the ensemble is empty,
// when data, data_nei or dhids do not correspond to data_locs, when a datum
// or a coordinate of a target or data location is not finite, and for a local model that kriging cannot use (empty, or
// not positive at the zero lag).
std::vector<double> ensemble_estimation(const Points& target_locs, const Points& data_locs,
                                        const std::vector<double>& data, const LocalCovariances& local_covs,
                                        const EnsembleSettings& settings, int n_threads, bool run_normalization,
                                        const Neighborhood* data_nei, bool use_sk, double sk_mean);

// The same as an Estimator owning copies of the settings; the call's
// neighbourhood is the data neighbourhood.
Estimator create_ensemble_estimator(const LocalCovariances& local_covs, const EnsembleSettings& settings,
                                    bool run_normalization, bool use_sk, double sk_mean);

}  // namespace kestrune
