// K-fold cross-validation of a covariance model: every datum is estimated
// again from random partitions of its neighbours (itself left out) by
// inverse-distance weighting in covariance distance, simple kriging (mean 0)
// or ordinary kriging, on standardised values. Each thread draws from its own
// engine, seeded in thread order from the master seed, so the partitions
// repeat for a given seed and thread count, and change with the count.
#pragma once

#include <tuple>
#include <vector>

#include "core/covariance.hpp"
#include "core/types.hpp"

namespace kestrune {

// (values standardised to mean 0 and population deviation 1, mean, standard
// deviation). An empty list gives NaN for both statistics.
std::tuple<std::vector<double>, double, double> standardize_values(std::vector<double> values);

// Throws std::invalid_argument unless 1 <= min_partition_size <=
// max_partition_size and the count of partitions (named count_name in the
// message) is not negative.
void check_partitions(int min_partition_size, int max_partition_size, int count, const char* count_name);

// One row of n_partition_size errors (estimate minus standardised datum) per
// datum. A datum with fewer than three neighbours strictly within
// max_distance, or an estimate that cannot be formed, keeps NaN. The
// neighbours are the max_size nearest when 1 <= max_size < n, all data
// within max_distance when max_size is 0, all data otherwise. Throws
// std::invalid_argument when data_values does not correspond to data_locs,
// when min_partition_size is below 1 or above max_partition_size, or when
// n_partition_size is negative, or when a data value or a coordinate is not
// finite (its index is named); the kriging forms also refuse a model that is empty or not
// positive at the zero lag.
std::vector<std::vector<double>> kfold_cross_validation_using_idw(
    const Points& data_locs, std::vector<double> data_values, const std::vector<Covariance>& covs,
    double max_distance, int max_size, double power_a, int min_partition_size, int max_partition_size,
    int n_partition_size, int n_threads, int seed);

// kfold_cross_validation_using_idw without the refusal of non-finite data
// values, for the error functions: there a fold holding such a value gets
// non-finite errors only, which they leave out of their mean.
std::vector<std::vector<double>> idw_fold_errors(const Points& data_locs, std::vector<double> data_values,
                                                 const std::vector<Covariance>& covs, double max_distance,
                                                 int max_size, double power_a, int min_partition_size,
                                                 int max_partition_size, int n_partition_size, int n_threads,
                                                 int seed);

std::vector<std::vector<double>> kfold_cross_validation_using_sk(
    const Points& data_locs, std::vector<double> data_values, const std::vector<Covariance>& covs,
    double max_distance, int max_size, int min_partition_size, int max_partition_size, int n_partition_size,
    int n_threads, int seed);

std::vector<std::vector<double>> kfold_cross_validation_using_ok(
    const Points& data_locs, std::vector<double> data_values, const std::vector<Covariance>& covs,
    double max_distance, int max_size, int min_partition_size, int max_partition_size, int n_partition_size,
    int n_threads, int seed);

}  // namespace kestrune
