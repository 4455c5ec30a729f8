// The ranking of data by value that picks the centres of variograms and
// folds: highest value first, equal values by ascending index. NaN values
// have no place in that order, so they are ranked last (by index); without
// that rule the sort's comparison would be no strict weak order.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <vector>

namespace kestrune {

inline std::vector<std::size_t> rank_by_value_descending(const std::vector<double>& values) {
  std::vector<std::size_t> ranking(values.size());
  std::iota(ranking.begin(), ranking.end(), std::size_t{0});
  std::sort(ranking.begin(), ranking.end(), [&](std::size_t a, std::size_t b) {
    const double va = values[a], vb = values[b];
    const bool nan_a = std::isnan(va), nan_b = std::isnan(vb);
    if (nan_a != nan_b) return nan_b;
    if (!nan_a && va != vb) return va > vb;
    return a < b;
  });
  return ranking;
}

}  // namespace kestrune
