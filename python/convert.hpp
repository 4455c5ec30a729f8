// Conversions shared by every binding source. Include this first in each
// python/*.cpp (or convert_eigen.hpp, which includes it, where Eigen types
// cross the boundary) so that all translation units see the same casters.
//
// Every list argument reads whatever numpy turns into an array (an ndarray, a
// pandas DataFrame or Series, an xarray DataArray, a memoryview) as that
// array, before any reading as a sequence: iterating a DataFrame gives its
// column labels and indexing it gives its columns, so a table read as a
// sequence is misread. A one-dimensional array of numbers fills a list of
// floats or ints straight from its buffer (ten million values copy in
// milliseconds); anything else (a list, a tuple, an array of objects) is read
// element by element as before. An array loads in the pass without implicit
// conversions exactly when the same items would: float64 into a list of
// floats, any integer type into a list of ints; other numbers into a list of
// floats only in the pass with conversions.
//
// The casters of std::vector<double> and std::vector<int> are specialised
// here, which is why this header must come first: a source that converted
// such a list without it would build pybind11's generic caster into the same
// module. FloatList is the same list of floats as a type of its own, for
// entries that name it.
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
#include <cstdint>
#include <limits>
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

// The array that numpy makes of a list argument: `src` itself when it is an
// ndarray; np.asarray(src) when `src` offers the array protocol (__array__,
// __array_interface__, __array_struct__ or a buffer) and numpy makes an array
// of at least one dimension of it; null otherwise (lists, tuples, text,
// scalars, objects that numpy cannot read), and those are read as sequences.
inline pybind11::array array_of(pybind11::handle src) {
  namespace py = pybind11;
  // A default-made py::array is an empty array, not a null one.
  const auto none = [] { return py::reinterpret_steal<py::array>(py::handle()); };
  if (py::isinstance<py::array>(src)) return py::reinterpret_borrow<py::array>(src);
  PyObject* p = src.ptr();
  // Lists and tuples are the common case and never hold an array of their
  // own; bytes offer a buffer but are text, never a list of numbers.
  if (PyList_Check(p) || PyTuple_Check(p) || PyUnicode_Check(p) || PyBytes_Check(p) || PyByteArray_Check(p))
    return none();
  const bool protocol = PyObject_CheckBuffer(p) != 0 || py::hasattr(src, "__array__") ||
                        py::hasattr(src, "__array_interface__") || py::hasattr(src, "__array_struct__");
  if (!protocol) return none();
  py::array arr = py::array::ensure(src);
  if (!arr || arr.ndim() == 0) return none();
  return arr;
}

}  // namespace kestrune

namespace pybind11::detail {

// Defined in convert_eigen.hpp.
template <>
struct type_caster<std::vector<Eigen::Vector3d>>;

template <>
struct type_caster<std::vector<double>> : list_caster<std::vector<double>, double> {
  using Sequence = list_caster<std::vector<double>, double>;

  bool load(handle src, bool convert) {
    const array arr = kestrune::array_of(src);
    if (!arr) return Sequence::load(src, convert);
    if (arr.ndim() == 1) {
      const char kind = arr.dtype().kind();
      // Items of a float64 array are Python floats in either byte order.
      if (kind == 'f' && arr.dtype().itemsize() == 8) return copy(arr);
      if (kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f') return convert && copy(arr);
    }
    return Sequence::load(arr, convert);
  }

 private:
  bool copy(const array& arr) {
    array doubles = arr;
    if (!isinstance<array_t<double>>(arr)) doubles = array_t<double, array::forcecast>::ensure(arr);
    if (!doubles) return false;
    const ssize_t n = doubles.shape(0);
    const ssize_t stride = doubles.strides(0);
    const char* base = static_cast<const char*>(doubles.data());
    if (stride == static_cast<ssize_t>(sizeof(double))) {
      // Copied as the vector is made: no zero fill to write over first.
      const double* first = reinterpret_cast<const double*>(base);
      value.assign(first, first + n);
    } else {
      value.resize(static_cast<std::size_t>(n));
      for (ssize_t i = 0; i < n; ++i) value[i] = *reinterpret_cast<const double*>(base + i * stride);
    }
    return true;
  }
};

template <>
struct type_caster<std::vector<int>> : list_caster<std::vector<int>, int> {
  using Sequence = list_caster<std::vector<int>, int>;

  bool load(handle src, bool convert) {
    const array arr = kestrune::array_of(src);
    if (!arr) return Sequence::load(src, convert);
    const char kind = arr.dtype().kind();
    // An unsigned 64-bit array does not fit the 64-bit read: its items go one
    // by one, as any other array's.
    const bool integers = kind == 'i' || (kind == 'u' && arr.dtype().itemsize() < 8);
    if (arr.ndim() == 1 && integers) return copy(arr);
    return Sequence::load(arr, convert);
  }

 private:
  // Like each item's own conversion, a value beyond 32 bits does not load.
  bool copy(const array& arr) {
    const auto wide = array_t<std::int64_t, array::forcecast>::ensure(arr);
    if (!wide) return false;
    const ssize_t n = wide.shape(0);
    const ssize_t stride = wide.strides(0);
    const char* base = reinterpret_cast<const char*>(wide.data());
    value.resize(static_cast<std::size_t>(n));
    for (ssize_t i = 0; i < n; ++i) {
      const std::int64_t v = *reinterpret_cast<const std::int64_t*>(base + i * stride);
      if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
      value[i] = static_cast<int>(v);
    }
    return true;
  }
};

template <>
struct type_caster<kestrune::FloatList> {
 public:
  PYBIND11_TYPE_CASTER(kestrune::FloatList, const_name("list[float]"));

  bool load(handle src, bool convert) {
    make_caster<std::vector<double>> values;
    if (!values.load(src, convert)) return false;
    value.values = cast_op<std::vector<double>&&>(std::move(values));
    return true;
  }
};

}  // namespace pybind11::detail
