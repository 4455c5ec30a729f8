// JetList<T>: the vector of the expression toolkit, over double and over
// Jet, whose operations carry the derivative lanes by Ceres' Jet rules. The
// arithmetic is compiled once per scalar type, in jet_list.cpp and
// jet_list_jet.cpp; JetList<JetList<T>> is a type only.
#pragma once

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <type_traits>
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
// The same four operations writing into `out`, whose storage is reused when
// it is large enough: callers that keep a list from one evaluation to the
// next (the expression nodes' caches) then allocate nothing. `out` may be one
// of the operands.
template <typename T>
void jetlist_plus_jetlist(const JetList<T>& left, const JetList<T>& right, JetList<T>& out);
template <typename T>
void jetlist_minus_jetlist(const JetList<T>& left, const JetList<T>& right, JetList<T>& out);
template <typename T>
void jetlist_times_scalar(const JetList<T>& list, const T& s, JetList<T>& out);
template <typename T>
void jetlist_div_scalar(const JetList<T>& list, const T& s, JetList<T>& out);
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

namespace detail {

// Gives `out` n elements without copying what it held: the operations below
// overwrite every element. When `out` is one of the operands it already has
// n elements and is left alone.
template <typename T>
void resize_for_overwrite(JetList<T>& out, std::size_t n) {
  if (out.size() == n) return;
  out.values.clear();
  out.values.resize(n);
}

// The element-wise arithmetic of the list operators, over n elements from
// pointers: the lists' own operations and the expression trees' block-wise
// evaluation both call these, so that the two give the same bits. `o` may be
// `a` itself (an operation into one of its operands).
template <typename T>
void add_elements(const T* a, const T* b, T* o, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) o[i] = a[i] + b[i];
}
template <typename T>
void subtract_elements(const T* a, const T* b, T* o, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) o[i] = a[i] - b[i];
}
template <typename T>
void scale_elements(const T* a, const T& s, T* o, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) o[i] = a[i] * s;
}
template <typename T>
void divide_elements(const T* a, const T& s, T* o, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) o[i] = a[i] / s;
}

// Partial sums of a dot product. One accumulator makes every addition wait
// for the one before it; independent ones overlap and vectorise. Element i
// goes to partial sum i mod kDotPartialSums, and the partial sums are added in
// order at the end: the order is fixed, so the result depends on the operands
// alone, and a list of at most kDotPartialSums elements is summed exactly in
// index order.
constexpr std::size_t kDotPartialSums = 8;

template <typename T>
T dot_in_partial_sums(const T* a, const T* b, std::size_t n) {
  constexpr std::size_t k = kDotPartialSums;
  T partial[k];
  for (T& p : partial) p = T(0.0);
  std::size_t i = 0;
  for (; i + k <= n; i += k)
    for (std::size_t j = 0; j < k; ++j) partial[j] += a[i + j] * b[i + j];
  for (std::size_t j = 0; i + j < n; ++j) partial[j] += a[i + j] * b[i + j];
  T sum(0.0);
  for (const T& p : partial) sum += p;
  return sum;
}

// The same over plain numbers, compiled in jet_list.cpp, where a processor
// with AVX2 adds four of the partial sums per instruction: the same products
// and additions in the same order, so the same bits, at the speed of memory.
double dot_of_doubles(const double* a, const double* b, std::size_t n);

}  // namespace detail

// The sum, the difference and the dot product pair elements of equal index:
// operands of unequal length are refused (std::invalid_argument naming both
// lengths), as numpy refuses shapes that do not broadcast, rather than cut to
// one operand's length. Only a scalar scales a whole list.
template <typename T>
void jetlist_plus_jetlist(const JetList<T>& left, const JetList<T>& right, JetList<T>& out) {
  require_same_length(left, right, "the left operand of a vector sum", "its right operand");
  detail::resize_for_overwrite(out, left.size());
  detail::add_elements(left.values.data(), right.values.data(), out.values.data(), out.size());
}

template <typename T>
void jetlist_minus_jetlist(const JetList<T>& left, const JetList<T>& right, JetList<T>& out) {
  require_same_length(left, right, "the left operand of a vector difference", "its right operand");
  detail::resize_for_overwrite(out, left.size());
  detail::subtract_elements(left.values.data(), right.values.data(), out.values.data(), out.size());
}

template <typename T>
void jetlist_times_scalar(const JetList<T>& list, const T& s, JetList<T>& out) {
  detail::resize_for_overwrite(out, list.size());
  detail::scale_elements(list.values.data(), s, out.values.data(), out.size());
}

template <typename T>
void jetlist_div_scalar(const JetList<T>& list, const T& s, JetList<T>& out) {
  detail::resize_for_overwrite(out, list.size());
  detail::divide_elements(list.values.data(), s, out.values.data(), out.size());
}

template <typename T>
JetList<T> jetlist_plus_jetlist(const JetList<T>& left, const JetList<T>& right) {
  JetList<T> out;
  jetlist_plus_jetlist(left, right, out);
  return out;
}

template <typename T>
JetList<T> jetlist_minus_jetlist(const JetList<T>& left, const JetList<T>& right) {
  JetList<T> out;
  jetlist_minus_jetlist(left, right, out);
  return out;
}

template <typename T>
JetList<T> jetlist_times_scalar(const JetList<T>& list, const T& s) {
  JetList<T> out;
  jetlist_times_scalar(list, s, out);
  return out;
}

template <typename T>
JetList<T> jetlist_div_scalar(const JetList<T>& list, const T& s) {
  JetList<T> out;
  jetlist_div_scalar(list, s, out);
  return out;
}

template <typename T>
T jetlist_dot(const JetList<T>& left, const JetList<T>& right) {
  require_same_length(left, right, "the left operand of a dot product", "its right operand");
  if constexpr (std::is_same_v<T, double>)
    return detail::dot_of_doubles(left.values.data(), right.values.data(), left.size());
  else
    return detail::dot_in_partial_sums(left.values.data(), right.values.data(), left.size());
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
  PREFIX void jetlist_plus_jetlist<T>(const JetList<T>&, const JetList<T>&, JetList<T>&); \
  PREFIX void jetlist_minus_jetlist<T>(const JetList<T>&, const JetList<T>&, JetList<T>&); \
  PREFIX void jetlist_times_scalar<T>(const JetList<T>&, const T&, JetList<T>&);       \
  PREFIX void jetlist_div_scalar<T>(const JetList<T>&, const T&, JetList<T>&);         \
  PREFIX T jetlist_norm<T>(const JetList<T>&);                                         \
  PREFIX JetList<T> jetlist_from_vector3<T>(const Eigen::Vector3d&);

KESTRUNE_JET_LIST_TEMPLATES(extern template, double)
KESTRUNE_JET_LIST_TEMPLATES(extern template, Jet)

}  // namespace kestrune
