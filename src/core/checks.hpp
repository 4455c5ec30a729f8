// Argument checks shared by every entry point that takes lists from callers:
// corresponding lists must have equal lengths, and a mismatch names both;
// data values and locations that every estimate they reach would carry must
// be finite, and the first that is not is named by its index.
#pragma once

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <tuple>

namespace kestrune {

template <typename A, typename B>
void require_same_length(const A& a, const B& b, const char* name_a, const char* name_b) {
  if (a.size() != b.size())
    throw std::invalid_argument(std::string(name_a) + " and " + name_b + " must have the same length, got " +
                                std::to_string(a.size()) + " and " + std::to_string(b.size()));
}

// One NaN or infinity among the data would turn every estimate whose
// neighbourhood holds it into NaN without a word, so it is refused up front.
template <typename A>
void require_finite(const A& values, const std::string& name) {
  // Eigen's sizes are signed, the standard containers' unsigned.
  const std::size_t n = static_cast<std::size_t>(values.size());
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(values[i]))
      throw std::invalid_argument(name + " must hold finite values, got " + std::to_string(values[i]) + " at index " +
                                  std::to_string(i));
}

// The same for a list of 3-vectors: a point with a NaN or infinite coordinate
// has no distance to anything, so a search around it or over it finds
// nothing or a wrong set without a word. The index is the point's.
template <typename P>
void require_finite_points(const P& points, const std::string& name) {
  for (std::size_t i = 0; i < points.size(); ++i)
    for (int d = 0; d < 3; ++d)
      if (!std::isfinite(points[i][d]))
        throw std::invalid_argument(name + " must hold finite values, got " + std::to_string(points[i][d]) +
                                    " at index " + std::to_string(i));
}

// Folds handed in by callers, each a (locations, values) pair: the first
// non-finite location is named by its place, "folds[2][0] ... at index 5" for
// the sixth point of the third fold, and so is the first non-finite value
// when `values_too` (a fit that every value reaches).
template <typename F>
void require_finite_folds(const F& folds, const std::string& name, bool values_too) {
  for (std::size_t f = 0; f < folds.size(); ++f) {
    const std::string fold = name + "[" + std::to_string(f) + "]";
    require_finite_points(std::get<0>(folds[f]), fold + "[0]");
    if (values_too) require_finite(std::get<1>(folds[f]), fold + "[1]");
  }
}

}  // namespace kestrune
