// Resampling of a one-dimensional signal between irregular sample positions
// and a line of regularly spaced positions, by kernel-weighted means over a
// window of neighbouring samples in position order.
#pragma once

#include <utility>
#include <vector>

namespace kestrune {

// (positions, values): n_points positions from min(x) in steps of
// (max(x) - min(x)) / n_points, each valued by the weighted mean of the
// window_size samples on either side of the first sample at or after it, with
// weights exp(-(|x_j - e| * b / step)^power_a).
std::pair<std::vector<double>, std::vector<double>> project_to_line(const std::vector<double>& x,
                                                                    const std::vector<double>& data, double b,
                                                                    double power_a, int n_points, int window_size);

// For each target c, the weighted mean of the sources from the first at or
// beyond c - dr to the first at or beyond c + dr (or the last), with weights
// exp(-(|source_x_j - c| * b / dr)^power_a).
std::vector<double> project_back_to_source(const std::vector<double>& target_x,
                                           const std::vector<double>& source_x,
                                           const std::vector<double>& source_data, double dr, double b,
                                           double power_a);

}  // namespace kestrune
