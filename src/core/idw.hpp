// Inverse-distance weighting, with Euclidean distances or with the distance
// 1 - C(h) of a covariance model. Data at the target itself take the fixed
// share max_weight of the estimate; the data of a target are chosen by the
// shared neighbour getter.
#pragma once

#include <vector>

#include "core/covariance.hpp"
#include "core/estimator.hpp"
#include "core/nei_getter.hpp"
#include "core/neighborhood.hpp"
#include "core/types.hpp"

namespace kestrune {

// Covariance form: weight 1 / (1 - C(h))^power_a. One estimate per target;
// NaN without neighbours, the datum itself with exactly one. Throws
// std::invalid_argument when data, the neighbourhood or a non-empty dhids do
// not correspond to data_locs, or when a datum or a coordinate of a target or
// data location is not finite.
std::vector<double> idw_estimation(const Points& target_locs, const Points& data_locs,
                                   const std::vector<double>& data, const std::vector<Covariance>& covs,
                                   double power_a, double max_weight, const Neighborhood& neighborhood,
                                   const SearchSettings& search, int n_threads);

// Euclidean form: weight 1 / |h|^power_a.
std::vector<double> idw_estimation(const Points& target_locs, const Points& data_locs,
                                   const std::vector<double>& data, double power_a, double max_weight,
                                   const Neighborhood& neighborhood, const SearchSettings& search, int n_threads);

// Estimators that own copies of their settings and run idw_estimation.
Estimator create_idw_estimator(const std::vector<Covariance>& covs, double power_a, double max_weight,
                               const SearchSettings& search);
Estimator create_idw_estimator(double power_a, double max_weight, const SearchSettings& search);

}  // namespace kestrune
