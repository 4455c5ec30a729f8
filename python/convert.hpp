// Conversions shared by every binding source. Include this first in each
// python/*.cpp so that all translation units see the same casters.
//
// A list of 3-vectors is read straight from the buffer of a float64 array of
// shape (n, 3) (a million points convert in milliseconds); any other sequence
// falls back to pybind11's element-by-element list conversion, in which each
// element follows the 3-vector rules (float64 array of shape (3,) or (3, 1),
// or anything numpy turns into one when conversions are allowed).
//
// A list of floats (FloatList) is read the same way from the buffer of a
// one-dimensional float64 array (ten million values copy in milliseconds) and
// otherwise element by element from any sequence of numbers. It is a type of
// its own so that its caster cannot differ from the std::vector<double>
// caster that other entries see.
#pragma once

#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <Eigen/Core>
#include <cstddef>
#include <utility>
#include <vector>

namespace kestrune {

struct FloatList {
  std::vector<double> values;
};

}  // namespace kestrune

namespace pybind11::detail {

template <>
struct type_caster<std::vector<Eigen::Vector3d>> {
  using Points = std::vector<Eigen::Vector3d>;
  using Fallback = list_caster<Points, Eigen::Vector3d>;

 public:
  PYBIND11_TYPE_CASTER(Points, const_name("list[numpy.ndarray[numpy.float64[3, 1]]]"));

  bool load(handle src, bool convert) {
    if (isinstance<array>(src)) {
      auto arr = reinterpret_borrow<array>(src);
      if (arr.ndim() == 2 && arr.shape(1) == 3) {
        if (arr.dtype().is(pybind11::dtype::of<double>())) return load_rows(arr);
        if (convert) {
          auto cast = array_t<double, array::forcecast>::ensure(src);
          if (!cast) {
            PyErr_Clear();
            return false;
          }
          return load_rows(cast);
        }
      }
    }
    Fallback fallback;
    if (!fallback.load(src, convert)) return false;
    value = std::move(static_cast<Points&>(fallback));
    return true;
  }

  template <typename T>
  static handle cast(T&& src, return_value_policy policy, handle parent) {
    return Fallback::cast(std::forward<T>(src), policy, parent);
  }

 private:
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

template <>
struct type_caster<kestrune::FloatList> {
  using Values = std::vector<double>;
  using Fallback = list_caster<Values, double>;

 public:
  PYBIND11_TYPE_CASTER(kestrune::FloatList, const_name("list[float]"));

  bool load(handle src, bool convert) {
    if (isinstance<array>(src)) {
      auto arr = reinterpret_borrow<array>(src);
      if (arr.ndim() == 1 && arr.dtype().is(pybind11::dtype::of<double>())) {
        const ssize_t n = arr.shape(0);
        const ssize_t stride = arr.strides(0);
        const char* base = static_cast<const char*>(arr.data());
        if (stride == static_cast<ssize_t>(sizeof(double))) {
          // Copied as the vector is made: no zero fill to write over first.
          const double* first = reinterpret_cast<const double*>(base);
          value.values.assign(first, first + n);
        } else {
          value.values.resize(static_cast<std::size_t>(n));
          for (ssize_t i = 0; i < n; ++i) value.values[i] = *reinterpret_cast<const double*>(base + i * stride);
        }
        return true;
      }
    }
    Fallback fallback;
    if (!fallback.load(src, convert)) return false;
    value.values = std::move(static_cast<Values&>(fallback));
    return true;
  }
};

}  // namespace pybind11::detail
