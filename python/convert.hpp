// Conversions shared by every binding source. Include this first in each
// python/*.cpp so that all translation units see the same casters.
//
// A list of 3-vectors is read straight from the buffer of a float64 array of
// shape (n, 3) (a million points convert in milliseconds); any other sequence
// falls back to pybind11's element-by-element list conversion, in which each
// element follows the 3-vector rules (float64 array of shape (3,) or (3, 1),
// or anything numpy turns into one when conversions are allowed).
#pragma once

#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <Eigen/Core>
#include <vector>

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

}  // namespace pybind11::detail
