// A list of floats crossing the boundary as std::vector<double>, read straight
// from the buffer of a one-dimensional float64 array (ten million values copy
// in milliseconds) and otherwise element by element from any sequence of
// numbers. Wrapped in its own type so that its caster cannot differ from the
// std::vector<double> caster other translation units see.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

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
