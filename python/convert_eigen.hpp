// pybind11's Eigen caster and the point-list caster built on it, for the
// binding sources whose entries take or return Eigen types (matrices,
// 3-vectors, point lists). The others include convert.hpp alone and never
// parse either; the point-list caster's specialisation is declared there, so
// every source that converts point lists sees this one definition.
//
// A list of 3-vectors is read straight from the buffer of a float64 array of
// shape (n, 3) or (n, 3, 1) (a million points convert in milliseconds), and so
// is anything numpy turns into one (a DataFrame or xarray table of n rows and
// 3 columns is n points, see array_of in convert.hpp); other numbers are cast
// to float64 first when conversions are allowed. Any other sequence falls back
// to pybind11's element-by-element list conversion, in which each element
// follows the 3-vector rules (float64 array of shape (3,) or (3, 1), or
// anything numpy turns into one when conversions are allowed).
//
// An array or sequence that can never be a point list (an (n, 2) array, a
// 1-D array, a list of 2-vectors) is refused with a short ValueError instead
// of the TypeError that lists every overload with every array printed. The
// caster throws PointsShapeError, and only when conversions are allowed: in
// an overload set, pybind11 first tries every overload without conversions
// and only then, in registration order, with them, so an overload registered
// before the point-list one (a single 3-vector before a list of them, as in
// Ellipsoid.forward) still gets every argument it can take. Any overload
// registered after a point-list one must not accept, at that position, an
// array or sequence that is not a point list. A caster is never told which
// argument it loads: name_point_arguments (named_points.cpp) puts the keyword
// name in front of the message.
#pragma once

#include <pybind11/eigen.h>

#include "convert.hpp"

namespace pybind11::detail {

template <>
struct type_caster<std::vector<Eigen::Vector3d>> {
  using Points = std::vector<Eigen::Vector3d>;
  using Fallback = list_caster<Points, Eigen::Vector3d>;

 public:
  PYBIND11_TYPE_CASTER(Points, const_name("list[numpy.ndarray[numpy.float64[3, 1]]]"));

  bool load(handle src, bool convert) {
    // A table is read as the array numpy makes of it, never as a sequence.
    const array arr = kestrune::array_of(src);
    if (arr && rows(arr)) {
      if (isinstance<array_t<double>>(arr)) return load_rows(arr);
      if (convert) {
        auto cast = array_t<double, array::forcecast>::ensure(arr);
        if (!cast) return false;
        return load_rows(cast);
      }
    }
    const handle items = arr ? handle(arr) : src;
    Fallback fallback;
    if (fallback.load(items, convert)) {
      value = std::move(static_cast<Points&>(fallback));
      return true;
    }
    if (convert) {
      std::string got;
      // Named after the object the caller passed, found among the call's arguments.
      if (never_points(items, got)) throw kestrune::PointsShapeError(src.ptr(), got);
    }
    return false;
  }

  template <typename T>
  static handle cast(T&& src, return_value_policy policy, handle parent) {
    return Fallback::cast(std::forward<T>(src), policy, parent);
  }

 private:
  static std::string shape_text(const array& arr) {
    std::string text = "(";
    for (ssize_t d = 0; d < arr.ndim(); ++d) {
      if (d > 0) text += ", ";
      text += std::to_string(arr.shape(d));
    }
    return text + (arr.ndim() == 1 ? ",)" : ")");
  }

  // The shapes whose rows are points: (n, 3) and (n, 3, 1), a list of columns.
  static bool rows(const array& arr) {
    return (arr.ndim() == 2 && arr.shape(1) == 3) || (arr.ndim() == 3 && arr.shape(1) == 3 && arr.shape(2) == 1);
  }

  static bool is_text(handle h) { return isinstance<str>(h) || isinstance<bytes>(h); }

  // True, with what `src` was in `got`, when no conversion can make a point
  // list of it: an array of numbers not of shape (n, 3) (or (n, 3, 1), a list
  // of columns), or a sequence with an item that cannot be a 3-vector by its
  // shape alone (a length other than 3, a scalar, a text). Values of the
  // right shape that do not convert (an (n, 3) array of text) are left to the
  // usual TypeError.
  static bool never_points(handle src, std::string& got) {
    if (isinstance<array>(src) && reinterpret_borrow<array>(src).dtype().kind() != 'O') {
      auto arr = reinterpret_borrow<array>(src);
      if (rows(arr)) return false;
      got = "an array of shape " + shape_text(arr);
      return true;
    }
    if (!isinstance<sequence>(src) || is_text(src)) return false;
    const Py_ssize_t n_items = PySequence_Size(src.ptr());
    if (n_items < 0) {
      PyErr_Clear();
      return false;
    }
    const std::string container = "a " + std::string(Py_TYPE(src.ptr())->tp_name) + " whose item ";
    for (Py_ssize_t i = 0; i < n_items; ++i) {
      auto item = reinterpret_steal<object>(PySequence_GetItem(src.ptr(), i));
      if (!item) {
        PyErr_Clear();
        return false;
      }
      std::string what;
      if (isinstance<array>(item)) {
        auto arr = reinterpret_borrow<array>(item);
        const bool vector = (arr.ndim() == 1 && arr.shape(0) == 3) ||
                            (arr.ndim() == 2 && arr.shape(0) == 3 && arr.shape(1) == 1);
        if (!vector) what = "has shape " + shape_text(arr);
      } else if (isinstance<sequence>(item) && !is_text(item)) {
        const Py_ssize_t n = PyObject_Size(item.ptr());
        if (n < 0) {
          PyErr_Clear();  // a sequence without a length: leave it to the usual TypeError
          return false;
        }
        if (n != 3) what = "has length " + std::to_string(n);
      } else {
        what = "is a " + std::string(Py_TYPE(item.ptr())->tp_name);
      }
      if (!what.empty()) {
        got = container + std::to_string(i) + " " + what;
        return true;
      }
    }
    return false;
  }

  bool load_rows(const array& arr) {
    const ssize_t n = arr.shape(0);
    const ssize_t s0 = arr.strides(0), s1 = arr.strides(1);
    const char* base = static_cast<const char*>(arr.data());
    value.resize(static_cast<std::size_t>(n));
    for (ssize_t i = 0; i < n; ++i) {
      const char* row = base + i * s0;
      value[i] = Eigen::Vector3d(*reinterpret_cast<const double*>(row), *reinterpret_cast<const double*>(row + s1),
                                 *reinterpret_cast<const double*>(row + 2 * s1));
    }
    return true;
  }
};

}  // namespace pybind11::detail
