// register_jet_types<T>: the scalar, vector and matrix classes of one scalar
// type (double as "Real", Jet as "Jet") in the algebra submodule. Overloads
// answer in registration order, so the whole sequence lives here in one
// piece; each scalar type is compiled once, in algebra_real.cpp and
// algebra_jet.cpp.
#pragma once

#include "convert_eigen.hpp"

#include <string>
#include <type_traits>
#include <vector>

#include "algebra/jet_list.hpp"
#include "algebra/jet_matrix.hpp"
#include "algebra/text.hpp"

namespace kestrune {

template <typename T>
void register_jet_types(pybind11::module_& m, const std::string& prefix) {
  namespace py = pybind11;
  using List = JetList<T>;
  using Matrix = JetMatrix<T>;
  constexpr bool is_real = std::is_same_v<T, double>;

  const std::string vector_name = prefix + "Vector";
  const std::string matrix_name = prefix + "Matrix";
  py::class_<T> scalar(m, prefix.c_str(), py::module_local());
  py::class_<List> vector(m, vector_name.c_str(), py::module_local());
  py::class_<Matrix> matrix(m, matrix_name.c_str(), py::module_local());

  // Plain values become lists of T: constant Jets for the Jet classes.
  const auto list_from_reals = [](const std::vector<double>& values) -> List {
    if constexpr (is_real)
      return List(values);
    else
      return jetlist_from_real_values(values);
  };
  const auto matrix_from_reals = [](const std::vector<std::vector<double>>& rows) -> Matrix {
    if constexpr (is_real)
      return jetmatrix_from_rows(rows);
    else
      return jetmatrix_from_real_rows(rows);
  };

  // The scalar class. For "Real" the receiver itself goes through the float
  // conversion: these are functions of two floats.
  scalar.def(py::init([](double value) { return T(value); }), py::arg("value"));
  scalar.def("__add__", [](const T& a, const T& b) -> T { return a + b; });
  scalar.def("__radd__", [](const T& a, const T& b) -> T { return a + b; });
  scalar.def("__mul__", [](const T& a, const T& b) -> T { return a * b; });
  scalar.def("__rmul__", [](const T& a, const T& b) -> T { return a * b; });
  scalar.def("__sub__", [](const T& a, const T& b) -> T { return a - b; });
  scalar.def("__rsub__", [](const T& a, const T& b) -> T { return b - a; });
  scalar.def("__truediv__", [](const T& a, const T& b) -> T { return a / b; });
  scalar.def("__rtruediv__", [](const T& a, const T& b) -> T { return b / a; });

  // The vector class.
  vector.def(py::init(list_from_reals), py::arg("vector"));
  vector.def(py::init([](const List& v) { return v; }), py::arg("vector"));
  vector.def("__add__", [](const List& a, const List& b) { return a + b; });
  vector.def("__radd__", [](const List& a, const List& b) { return a + b; });
  vector.def("__mul__", [](const List& a, const List& b) { return jetlist_dot(a, b); });
  vector.def("__rmul__", [](const List& a, const List& b) { return jetlist_dot(a, b); });
  vector.def("__mul__", [](const List& a, const T& s) { return a * s; });
  vector.def("__rmul__", [](const List& a, const T& s) { return a * s; });
  vector.def("__sub__", [](const List& a, const List& b) { return a - b; });
  vector.def("__rsub__", [](const List& a, const List& b) { return b - a; });
  vector.def("__truediv__", [](const List& a, const T& s) { return a / s; });
  vector.def("norm", [](const List& a) { return jetlist_norm(a); });
  vector.def("dot", [](const List& a, const List& b) { return jetlist_dot(a, b); });

  // The matrix class; reflected forms keep self on the left, except __rsub__.
  matrix.def("__add__", [](const Matrix& a, const Matrix& b) { return a + b; });
  matrix.def("__radd__", [](const Matrix& a, const Matrix& b) { return a + b; });
  matrix.def("__mul__", [](const Matrix& a, const Matrix& b) { return a * b; });
  matrix.def("__rmul__", [](const Matrix& a, const Matrix& b) { return a * b; });
  matrix.def("__mul__", [](const Matrix& a, const T& s) { return a * s; });
  matrix.def("__rmul__", [](const Matrix& a, const T& s) { return a * s; });
  matrix.def("__mul__", [](const Matrix& a, const List& v) { return a * v; });
  matrix.def("__rmul__", [](const Matrix& a, const List& v) { return a * v; });
  matrix.def("__sub__", [](const Matrix& a, const Matrix& b) { return a - b; });
  matrix.def("__rsub__", [](const Matrix& a, const Matrix& b) { return b - a; });
  matrix.def("__truediv__", [](const Matrix& a, const T& s) { return a / s; });
  matrix.def("__truediv__", [](const Matrix& a, const Matrix& b) { return a / b; });
  matrix.def("__truediv__", [](const Matrix& a, const List& v) { return a / v; });
  matrix.def("inverse", [](const Matrix& a) { return a.inverse(); });
  matrix.def("norm", [](const Matrix& a) { return a.norm(); });

  // The later constructors: those identical to an earlier one never answer
  // (the first registered wins) but stay in the overload listing.
  matrix.def(py::init(matrix_from_reals), py::arg("matrix"));
  vector.def(py::init([](const std::vector<T>& values) { return List(values); }), py::arg("vector"));
  matrix.def(py::init(matrix_from_reals), py::arg("matrix"));
  vector.def(py::init(list_from_reals), py::arg("vector"));
  matrix.def(py::init([](const std::vector<std::vector<T>>& rows) { return jetmatrix_from_rows(rows); }),
             py::arg("matrix"));

  // Conversions, tried only in the second overload pass, each from its source
  // loaded as is (an int is not a float here) through the class's own call.
  py::implicitly_convertible<double, T>();
  py::implicitly_convertible<Eigen::MatrixXd, Matrix>();
  py::implicitly_convertible<Eigen::VectorXd, List>();
  py::implicitly_convertible<std::vector<std::vector<double>>, Matrix>();
  py::implicitly_convertible<std::vector<double>, List>();

  scalar.def("__str__", [](const T& x) { return scalar_text(x); });
  scalar.def("__repr__", [](const T& x) { return scalar_text(x); });
  // The Jet vector's plain text leaves out the commas between its elements.
  vector.def("__str__", [](const List& v) { return list_text(v, is_real); });
  vector.def("__repr__", [](const List& v) { return list_text(v, true); });
  matrix.def("__str__", [](const Matrix& a) { return matrix_text(a); });
  matrix.def("__repr__", [](const Matrix& a) { return matrix_text(a); });
}

#define KESTRUNE_ALGEBRA_TYPES_TEMPLATES(PREFIX, T) \
  PREFIX void register_jet_types<T>(pybind11::module_&, const std::string&);

KESTRUNE_ALGEBRA_TYPES_TEMPLATES(extern template, double)
KESTRUNE_ALGEBRA_TYPES_TEMPLATES(extern template, Jet)

}  // namespace kestrune
