// Conversions shared by every binding source. Include this first in each
// python/*.cpp (or convert_eigen.hpp, which includes it, where Eigen types
// cross the boundary) so that all translation units see the same casters.
//
// A list of floats (FloatList) is read straight from the buffer of a
// one-dimensional float64 array (ten million values copy in milliseconds) and
// otherwise element by element from any sequence of numbers. It is a type of
// its own so that its caster cannot differ from the std::vector<double>
// caster that other entries see.
//
// The point-list caster needs pybind11's Eigen caster, which only the sources
// whose entries take or return Eigen types include (convert_eigen.hpp): its
// specialisation is declared here and defined there, so that a source which
// converts a point list without that header fails to compile instead of
// quietly taking pybind11's generic list caster (two casters for one type in
// one module).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <Eigen/Core>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kestrune {

struct FloatList {
  std::vector<double> values;
};

// A point-list argument of the wrong shape. `got` says what it was ("an array
// of shape (155, 2)"); `source` is the refused object, borrowed from the call
// that is being dispatched and compared by identity only, to find its name.
class PointsShapeError : public std::invalid_argument {
 public:
  PointsShapeError(PyObject* source, const std::string& got)
      : std::invalid_argument(message("a point list", got)), source_(source), got_(got) {}

  static std::string message(const std::string& subject, const std::string& got) {
    return subject + " must be an (n, 3) float array or a list of 3-vectors, got " + got;
  }

  PyObject* source() const { return source_; }
  const std::string& got() const { return got_; }

 private:
  PyObject* source_;
  std::string got_;
};

// Wraps every bound function under `scope` (its classes and submodules
// included) that takes a point list, so that PointsShapeError reaches Python
// as ValueError naming the argument. Called once, after every registration.
void name_point_arguments(pybind11::module_& scope);

}  // namespace kestrune

namespace pybind11::detail {

// Defined in convert_eigen.hpp.
template <>
struct type_caster<std::vector<Eigen::Vector3d>>;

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
