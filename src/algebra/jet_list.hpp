// JetList<T>: the vector of the expression toolkit, over double and over
// Jet, whose operations carry the derivative lanes by Ceres' Jet rules. The
// arithmetic is compiled once per scalar type, in jet_list.cpp and
// jet_list_jet.cpp; JetList<JetList<T>> is a type only.
#pragma once

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "core/checks.hpp"
#include "fit/jet.hpp"

namespace kestrune {

template <typename T>
struct JetList;

template <typename T>
JetList<T> jetlist_plus_jetlist(const JetList<T>& left, const JetList<T>& right);
template <typename T>
JetList<T> jetlist_minus_jetlist(const JetList<T>& left, const JetList<T>& right);
template <typename T>
JetList<T> jetlist_times_scalar(const JetList<T>& list, const T& s);
template <typename T>
JetList<T> jetlist_div_scalar(const JetList<T>& list, const T& s);
template <typename T>
T jetlist_dot(const JetList<T>& left, const JetList<T>& right);
template <typename T>
T jetlist_norm(const JetList<T>& list);
template <typename T>
JetList<T> jetlist_from_vector3(const Eigen::Vector3d& v);

// A plain value: the elements in order, any length. Elements are read and
// written through `values` (or the index operator) in place.
template <typename T>
struct JetList {
  JetList() = default;
  // n zeros: 0.0, or a Jet whose value and lanes are 0 (an empty list for
  // a list of lists).
  explicit JetList(std::size_t n) : values(n) {}
  explicit JetList(std::vector<T> elements) : values(std::move(elements)) {}

  std::size_t size() const { return values.size(); }
  T& operator[](std::size_t i) { return values[i]; }
  const T& operator[](std::size_t i) const { return values[i]; }

  JetList operator+(const JetList& right) const { return jetlist_plus_jetlist(*this, right); }
  JetList operator-(const JetList& right) const { return jetlist_minus_jetlist(*this, right); }
  JetList operator*(const T& s) const { return jetlist_times_scalar(*this, s); }
  JetList operator/(const T& s) const { return jetlist_div_scalar(*this, s); }

  std::vector<T> values;
};

// Constant Jets (value x, lanes 0), one per value in order.
JetList<Jet> jetlist_from_real_values(const std::vector<double>& values);

namespace detail {

// "1 element", "3 elements": counts in error texts.
inline std::string count_of(std::size_t n, const char* noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

}  // namespace detail

// The sum, the difference and the dot product pair elements of equal index:
// operands of unequal length are refused (std::invalid_argument naming both
// lengths), as numpy refuses shapes that do not broadcast, rather than cut to
// one operand's length. Only a scalar scales a whole list.
template <typename T>
JetList<T> jetlist_plus_jetlist(const JetList<T>& left, const JetList<T>& right) {
  require_same_length(left, right, "the left operand of a vector sum", "its right operand");
  JetList<T> out(left);
  for (std::size_t i = 0; i < out.size(); ++i) out.values[i] += right.values[i];
  return out;
}

template <typename T>
JetList<T> jetlist_minus_jetlist(const JetList<T>& left, const JetList<T>& right) {
  require_same_length(left, right, "the left operand of a vector difference", "its right operand");
  JetList<T> out(left);
  for (std::size_t i = 0; i < out.size(); ++i) out.values[i] -= right.values[i];
  return out;
}

template <typename T>
JetList<T> jetlist_times_scalar(const JetList<T>& list, const T& s) {
  JetList<T> out(list);
  for (T& x : out.values) x = x * s;
  return out;
}

template <typename T>
JetList<T> jetlist_div_scalar(const JetList<T>& list, const T& s) {
  JetList<T> out(list);
  for (T& x : out.values) x = x / s;
  return out;
}

template <typename T>
T jetlist_dot(const JetList<T>& left, const JetList<T>& right) {
  require_same_length(left, right, "the left operand of a dot product", "its right operand");
  T sum(0.0);
  for (std::size_t i = 0; i < left.size(); ++i) sum += left.values[i] * right.values[i];
  return sum;
}

// For Jets the lanes are those of the squared sum over twice the root: NaN
// for a zero list, which the expression toolkit relies on as the Jet norm.
template <typename T>
T jetlist_norm(const JetList<T>& list) {
  using std::sqrt;
  return sqrt(jetlist_dot(list, list));
}

template <typename T>
JetList<T> jetlist_from_vector3(const Eigen::Vector3d& v) {
  return JetList<T>(std::vector<T>{T(v[0]), T(v[1]), T(v[2])});
}

#define KESTRUNE_JET_LIST_TEMPLATES(PREFIX, T)                                         \
  PREFIX struct JetList<T>;                                                            \
  PREFIX JetList<T> jetlist_plus_jetlist<T>(const JetList<T>&, const JetList<T>&);     \
  PREFIX JetList<T> jetlist_minus_jetlist<T>(const JetList<T>&, const JetList<T>&);    \
  PREFIX JetList<T> jetlist_times_scalar<T>(const JetList<T>&, const T&);              \
  PREFIX JetList<T> jetlist_div_scalar<T>(const JetList<T>&, const T&);                \
  PREFIX T jetlist_dot<T>(const JetList<T>&, const JetList<T>&);                       \
  PREFIX T jetlist_norm<T>(const JetList<T>&);                                         \
  PREFIX JetList<T> jetlist_from_vector3<T>(const Eigen::Vector3d&);

KESTRUNE_JET_LIST_TEMPLATES(extern template, double)
KESTRUNE_JET_LIST_TEMPLATES(extern template, Jet)

}  // namespace kestrune
