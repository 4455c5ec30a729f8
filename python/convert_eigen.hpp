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
// to float64 first when conversions are allowed. Any other sequence is read
// item by item, each item following the 3-vector rules (float64 array of
// shape (3,) or (3, 1), or anything numpy turns into one when conversions are
// allowed). Text is no number here either, complex numbers raise TypeError and
// masked entries ValueError, as for lists of values (convert.hpp).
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
// argument it loads: name_list_arguments (named_points.cpp) puts the keyword
// name in front of the message.
#pragma once

#include <pybind11/eigen.h>

#include "convert.hpp"

namespace pybind11::detail {

template <>
struct type_caster<std::vector<Eigen::Vector3d>> {
  using Points = std::vector<Eigen::Vector3d>;

 public:
  PYBIND11_TYPE_CASTER(Points, const_name("list[numpy.ndarray[numpy.float64[3, 1]]]"));

  bool load(handle src, bool convert) {
    if (!load_points(src, convert)) return false;
    kestrune::refuse_masked(src, "a point list");
    return true;
  }

  template <typename T>
  static handle cast(T&& src, return_value_policy policy, handle parent) {
    return list_caster<Points, Eigen::Vector3d>::cast(std::forward<T>(src), policy, parent);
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

  bool load_points(handle src, bool convert) {
    // A table is read as the array numpy makes of it, never as a sequence.
    const array arr = kestrune::array_of(src);
    if (arr && arr.ndim() == 0) {
      // No list, but perhaps a number to another overload (see refuses_array in convert.hpp).
      if (!convert) return false;
      throw kestrune::ListTypeError(src.ptr(), "a point list", kestrune::PointsShapeError::rule("a 0-d array"));
    }
    if (arr && rows(arr)) {
      if (isinstance<array_t<double>>(arr)) return load_rows(arr);
      if (convert) {
        const kestrune::Misread m = kestrune::misread_array(arr);
        if (m.kind == kestrune::Misread::text) return false;
        // An array of objects names the point that holds the first complex item.
        if (m.kind == kestrune::Misread::complex)
          throw complex_error(src, m, arr.dtype().kind() == 'O' ? m.index / 3 : -1);
        auto cast = array_t<double, array::forcecast>::ensure(arr);
        if (!cast) return false;
        return load_rows(cast);
      }
    }
    const handle items = arr ? handle(arr) : src;
    if (load_items(items, src, convert)) return true;
    if (convert) {
      std::string got;
      // Named after the object the caller passed, found among the call's arguments.
      if (never_points(items, got)) throw kestrune::PointsShapeError(src.ptr(), got);
    }
    return false;
  }

  // Item by item, each a 3-vector by pybind11's Eigen caster; in the pass
  // with conversions an item that numpy would read as numbers it does not
  // hold is refused first: text as no number, complex numbers with a
  // TypeError (after the shape errors, which come first).
  bool load_items(handle items, handle src, bool convert) {
    if (!isinstance<sequence>(items) || is_text(items)) return false;
    const auto sequence = reinterpret_borrow<pybind11::sequence>(items);
    Points points;
    points.reserve(sequence.size());
    for (const auto& item : sequence) {
      if (convert && !isinstance<array_t<double>>(item)) {
        const kestrune::Misread m = misread_item(item, 2);
        if (m.kind == kestrune::Misread::text) return false;
        if (m.kind == kestrune::Misread::complex) {
          std::string got;
          if (never_points(items, got)) throw kestrune::PointsShapeError(src.ptr(), got);
          throw complex_error(src, m, static_cast<ssize_t>(points.size()));
        }
      }
      make_caster<Eigen::Vector3d> caster;
      if (!caster.load(item, convert)) return false;
      points.push_back(cast_op<Eigen::Vector3d&&>(std::move(caster)));
    }
    value = std::move(points);
    return true;
  }

  // An item's text or complex numbers: by the type of an array, by the
  // items of a list or tuple (nested `depth` levels, a (3, 1) list of
  // lists), by the array numpy makes of anything else.
  static kestrune::Misread misread_item(handle item, int depth) {
    if (isinstance<array>(item)) return kestrune::misread_array(reinterpret_borrow<array>(item));
    if (PyList_Check(item.ptr()) || PyTuple_Check(item.ptr())) {
      const Py_ssize_t n = PySequence_Fast_GET_SIZE(item.ptr());
      for (Py_ssize_t i = 0; i < n; ++i) {
        const handle x = PySequence_Fast_GET_ITEM(item.ptr(), i);
        if (PyFloat_Check(x.ptr()) || PyLong_Check(x.ptr())) continue;  // the common case
        const bool nested = PyList_Check(x.ptr()) || PyTuple_Check(x.ptr()) || isinstance<array>(x);
        const kestrune::Misread m = nested ? (depth > 1 ? misread_item(x, depth - 1) : kestrune::Misread{})
                                           : kestrune::misread_scalar(x);
        if (m.kind != kestrune::Misread::none) return m;
      }
      return {};
    }
    const kestrune::Misread m = kestrune::misread_scalar(item);
    if (m.kind != kestrune::Misread::none) return m;
    const array arr = array::ensure(item);
    return arr ? kestrune::misread_array(arr) : kestrune::Misread{};
  }

  // `point` is the index of the point that holds the complex number, -1 for a whole array.
  static kestrune::ListTypeError complex_error(handle src, const kestrune::Misread& m, ssize_t point) {
    return kestrune::ListTypeError(
        src.ptr(), "a point list",
        kestrune::complex_rule(m, point < 0 ? "" : "at index " + std::to_string(point)));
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
