// Argument checks shared by every entry point that takes lists from callers:
// corresponding lists must have equal lengths, and a mismatch names both;
// data values and locations that every estimate they reach would carry must
// be finite, and the first that is not is named by its index; numeric
// settings whose value would make the answer meaningless are refused by name.
#pragma once

#include <cmath>
#include <cstddef>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>

namespace kestrune {

// A number as a stream writes it by default: 1e+300, not 301 digits.
inline std::string number_text(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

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

// A numeric setting that is NaN or infinite fails (or passes) every
// comparison it meets, and the call answers as if it had been given some
// other value: refused by name.
inline void require_finite_setting(double value, const std::string& name) {
  if (!std::isfinite(value)) throw std::invalid_argument(name + " must be finite, got " + number_text(value));
}

// The same where an infinity has a meaning of its own (no limit) and only NaN
// has none.
inline void require_not_nan(double value, const std::string& name) {
  if (std::isnan(value)) throw std::invalid_argument(name + " must be a number, got nan");
}

// A finite setting with a lower end: `least` itself is allowed.
inline void require_finite_at_least(double value, double least, const std::string& name) {
  if (!(std::isfinite(value) && value >= least))
    throw std::invalid_argument(name + " must be a finite number of at least " + number_text(least) + ", got " +
                                number_text(value));
}

// A finite setting that must be positive (a scale or a width).
inline void require_finite_positive(double value, const std::string& name) {
  if (!(std::isfinite(value) && value > 0.0))
    throw std::invalid_argument(name + " must be a finite number above 0, got " + number_text(value));
}

// The weight of a term that a fit adds only when the weight is above 0: NaN
// would drop the term without a word, and an infinite weight leaves nothing
// else in the cost. 0 or less (down to -inf) means no such term.
inline void require_term_weight(double value, const std::string& name) {
  if (!(value < HUGE_VAL))
    throw std::invalid_argument(name + " must be a number below infinity (0 or less for none), got " +
                                number_text(value));
}

// A count that may be 0 and no less.
inline void require_not_negative(long long value, const std::string& name) {
  if (value < 0) throw std::invalid_argument(name + " must not be negative, got " + std::to_string(value));
}

// A count with a lower end.
inline void require_count_at_least(long long value, long long least, const std::string& name) {
  if (value < least)
    throw std::invalid_argument(name + " must be at least " + std::to_string(least) + ", got " +
                                std::to_string(value));
}

// A Cauchy loss of scale c adds rho(s) = c^2 log(1 + s / c^2) up: with c NaN,
// or with a c whose square overflows or underflows, every cost is NaN or 0
// and the fit returns its start. `attached` says whether the caller's rule
// gives this c a loss at all (scales below its threshold mean plain least
// squares, and stay so).
inline void require_cauchy_loss(double c, bool attached) {
  if (std::isnan(c) || (attached && !std::isnormal(c * c)))
    throw std::invalid_argument(
        "cauchy_loss must be a number whose square is a positive finite double (from about 1.5e-154 to 1.3e+154; 0 "
        "means no robust loss), got " +
        number_text(c));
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
