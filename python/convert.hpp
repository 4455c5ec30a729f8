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
// What would be read as numbers it does not hold is refused, where the list
// would otherwise load (so that overload resolution stays as it was): a
// masked entry of a numpy.ma.MaskedArray is a missing value, which the buffer
// would hand over as whatever the mask hides (ValueError naming the first);
// complex numbers, which numpy would cut to their real part with no more than
// a warning, are refused as float() refuses them (TypeError); text is never a
// number, for points as for values (the usual TypeError of no matching
// signature); a 0-d array is no list (TypeError saying so, where it gave
// "len() of unsized object").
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

#include <pybind11/gil_safe_call_once.h>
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

// A list argument refused with a message of its own. A caster is never told
// which argument it loads, so the error carries the refused object (borrowed
// from the call that is being dispatched, compared by identity only) and its
// message without the subject; name_list_arguments puts the keyword name in
// front. Outside a call (a callback's result) what() speaks of `subject`.
class NamedListError {
 public:
  NamedListError(PyObject* source, std::string predicate) : source_(source), predicate_(std::move(predicate)) {}

  PyObject* source() const { return source_; }
  std::string message(const std::string& subject) const { return subject + " " + predicate_; }

 private:
  PyObject* source_;
  std::string predicate_;
};

// ValueError.
class ListValueError : public std::invalid_argument, public NamedListError {
 public:
  ListValueError(PyObject* source, const std::string& subject, const std::string& predicate)
      : std::invalid_argument(subject + " " + predicate), NamedListError(source, predicate) {}
};

// TypeError.
class ListTypeError : public pybind11::type_error, public NamedListError {
 public:
  ListTypeError(PyObject* source, const std::string& subject, const std::string& predicate)
      : pybind11::type_error(subject + " " + predicate), NamedListError(source, predicate) {}
};

// A point-list argument of the wrong shape; `got` says what it was ("an array
// of shape (155, 2)").
class PointsShapeError : public ListValueError {
 public:
  PointsShapeError(PyObject* source, const std::string& got) : ListValueError(source, "a point list", rule(got)) {}

  static std::string rule(const std::string& got) {
    return "must be an (n, 3) float array or a list of 3-vectors, got " + got;
  }
};

// Wraps every bound function under `scope` (its classes and submodules
// included) that takes a point list or a list of floats or ints, so that the
// errors above reach Python naming the argument. Called once, after every
// registration.
void name_list_arguments(pybind11::module_& scope);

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

// numpy.complexfloating and numpy.ma.MaskedArray, looked up once.
inline pybind11::handle numpy_complex_type() {
  PYBIND11_CONSTINIT static pybind11::gil_safe_call_once_and_store<pybind11::object> type;
  return type.call_once_and_store_result([] { return pybind11::module_::import("numpy").attr("complexfloating"); })
      .get_stored();
}

inline pybind11::handle masked_array_type() {
  PYBIND11_CONSTINIT static pybind11::gil_safe_call_once_and_store<pybind11::object> type;
  return type.call_once_and_store_result([] { return pybind11::module_::import("numpy.ma").attr("MaskedArray"); })
      .get_stored();
}

// What numpy would read as numbers that an object does not hold: text (which
// it parses) or complex numbers (which it cuts to their real part). `index`
// is the flat index of the first such item in an array of objects, and
// `what` says what it was ("a complex", "an array of complex128").
struct Misread {
  enum Kind { none, text, complex } kind = none;
  Py_ssize_t index = 0;
  std::string what;
};

inline Misread misread_scalar(pybind11::handle x) {
  PyObject* p = x.ptr();
  // Floats and ints (numpy's float64 and bool among them) first: the common case.
  if (PyFloat_Check(p) || PyLong_Check(p)) return {};
  const auto what = [p] { return std::string("a ") + Py_TYPE(p)->tp_name; };
  if (PyUnicode_Check(p) || PyBytes_Check(p)) return {Misread::text, 0, what()};
  int complex = PyComplex_Check(p) ? 1 : PyObject_IsInstance(p, numpy_complex_type().ptr());
  if (complex < 0) {
    PyErr_Clear();
    complex = 0;
  }
  return complex ? Misread{Misread::complex, 0, what()} : Misread{};
}

// By the array's type, and for an array of objects by its items.
inline Misread misread_array(const pybind11::array& arr) {
  const pybind11::dtype type = arr.dtype();
  switch (type.kind()) {
    case 'U':
    case 'S':
      return {Misread::text, 0, "an array of text"};
    case 'c':
      return {Misread::complex, 0, "an array of " + std::string(pybind11::str(type.attr("name")))};
    case 'O': {
      Py_ssize_t i = 0;
      for (pybind11::handle item : arr.attr("flat")) {
        Misread m = misread_scalar(item);
        if (m.kind != Misread::none) {
          m.index = i;
          return m;
        }
        ++i;
      }
      return {};
    }
    default:
      return {};
  }
}

// The predicate of the TypeError for complex numbers; `at` says where ("at
// index 3"), empty for a whole array.
inline std::string complex_rule(const Misread& m, const std::string& at) {
  return "must hold real numbers, got " + m.what + (at.empty() ? "" : " " + at);
}

// Refuses, as ListValueError, a numpy.ma.MaskedArray with a masked entry: the
// index is that of the first masked item along the first axis (the point, for
// a table of points). Any other object passes at the cost of a type check.
inline void refuse_masked(pybind11::handle src, const std::string& subject) {
  namespace py = pybind11;
  PyObject* p = src.ptr();
  if (Py_TYPE(p) == py::detail::npy_api::get().PyArray_Type_ || !py::isinstance<py::array>(src)) return;
  const int masked_array = PyObject_IsInstance(p, masked_array_type().ptr());
  if (masked_array <= 0) {
    if (masked_array < 0) throw py::error_already_set();
    return;
  }
  // numpy.ma.nomask (a 0-d False) when nothing was ever masked, else one flag per entry.
  const auto mask = py::array_t<bool, py::array::c_style | py::array::forcecast>::ensure(
      py::module_::import("numpy.ma").attr("getmask")(src));
  if (!mask) throw py::error_already_set();
  const py::ssize_t n = mask.size();
  if (n == 0) return;
  const py::ssize_t per_item = mask.ndim() == 0 ? 1 : n / mask.shape(0);
  const bool* flags = mask.data();
  for (py::ssize_t i = 0; i < n; ++i)
    if (flags[i])
      throw ListValueError(p, subject,
                           "must hold no masked values, got a masked value at index " + std::to_string(i / per_item));
}

// Reads a sequence item by item as pybind11's list caster does, except that
// in the pass with conversions an item that would be misread is refused
// before it is converted: text as no number (false), a complex number with
// ListTypeError naming `source`, the object the caller passed.
template <typename T>
bool load_items(std::vector<T>& value, pybind11::handle items, pybind11::handle source, bool convert) {
  namespace py = pybind11;
  if (!py::isinstance<py::sequence>(items) || py::isinstance<py::bytes>(items) || py::isinstance<py::str>(items))
    return false;
  const auto sequence = py::reinterpret_borrow<py::sequence>(items);
  value.clear();
  value.reserve(sequence.size());
  std::size_t i = 0;
  for (const auto& item : sequence) {
    if (convert && !PyFloat_Check(item.ptr()) && !PyLong_Check(item.ptr())) {
      const Misread m = misread_scalar(item);
      if (m.kind == Misread::text) return false;
      if (m.kind == Misread::complex)
        throw ListTypeError(source.ptr(), "a list", complex_rule(m, "at index " + std::to_string(i)));
    }
    py::detail::make_caster<T> caster;
    if (!caster.load(item, convert)) return false;
    value.push_back(py::detail::cast_op<T&&>(std::move(caster)));
    ++i;
  }
  return true;
}

// True when a list of numbers must not take `arr` as it is: a 0-d array is
// no list (it gave "len() of unsized object"), and a one-dimensional complex
// array would lose its imaginary parts. Such an array loads nowhere in the
// pass without conversions, so that an overload taking a number may still
// take a 0-d one; in the pass with conversions this throws, saying which.
inline bool refuses_array(pybind11::handle source, const pybind11::array& arr, bool convert) {
  std::string rule;
  if (arr.ndim() == 0)
    rule = "must be a list or a 1-D array, got a 0-d array";
  else if (arr.ndim() == 1 && arr.dtype().kind() == 'c')
    rule = complex_rule(misread_array(arr), "");
  else
    return false;
  if (convert) throw ListTypeError(source.ptr(), "a list", rule);
  return true;
}

}  // namespace kestrune

namespace pybind11::detail {

// Defined in convert_eigen.hpp.
template <>
struct type_caster<std::vector<Eigen::Vector3d>>;

template <>
struct type_caster<std::vector<double>> : list_caster<std::vector<double>, double> {
  bool load(handle src, bool convert) {
    if (!load_numbers(src, convert)) return false;
    kestrune::refuse_masked(src, "a list");
    return true;
  }

 private:
  bool load_numbers(handle src, bool convert) {
    const array arr = kestrune::array_of(src);
    if (!arr) return kestrune::load_items(value, src, src, convert);
    if (kestrune::refuses_array(src, arr, convert)) return false;
    if (arr.ndim() == 1) {
      const char kind = arr.dtype().kind();
      // Items of a float64 array are Python floats in either byte order.
      if (kind == 'f' && arr.dtype().itemsize() == 8) return copy(arr);
      if (kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f') return convert && copy(arr);
    }
    return kestrune::load_items(value, arr, src, convert);
  }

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
  bool load(handle src, bool convert) {
    if (!load_numbers(src, convert)) return false;
    kestrune::refuse_masked(src, "a list");
    return true;
  }

 private:
  bool load_numbers(handle src, bool convert) {
    const array arr = kestrune::array_of(src);
    if (!arr) return kestrune::load_items(value, src, src, convert);
    if (kestrune::refuses_array(src, arr, convert)) return false;
    const char kind = arr.dtype().kind();
    // An unsigned 64-bit array does not fit the 64-bit read: its items go one
    // by one, as any other array's.
    const bool integers = kind == 'i' || (kind == 'u' && arr.dtype().itemsize() < 8);
    if (arr.ndim() == 1 && integers) return copy(arr);
    return kestrune::load_items(value, arr, src, convert);
  }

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
