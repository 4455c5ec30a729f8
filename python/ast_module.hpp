// register_ast_module: the classes of one expression submodule, jet.ast for
// Jet and ast for double, with the same names and order in both. Overloads
// answer in registration order, so the whole sequence lives here in one
// piece, with the places of the parts registered elsewhere marked; each
// scalar type is compiled once, in ast_real.cpp and ast_jet.cpp.
#pragma once

#include "convert.hpp"

#include <iostream>
#include <memory>
#include <string>

#include "algebra/jet_list.hpp"
#include "algebra/jet_matrix.hpp"
#include "ast/ast.hpp"
#include "ast/cost.hpp"
#include "node_arg.hpp"
#include "operators/operators.hpp"

namespace kestrune {

// eval and eval_vector on one node class. Every form is registered twice: the
// second copy never answers (the first accepts whatever it accepts) but shows
// in the overload listings. A vector result is the node's result copied once,
// into the list that Python then owns.
template <typename T, typename TList, typename Node, typename Class>
void register_eval_methods(Class& cls) {
  namespace py = pybind11;
  for (int copy = 0; copy < 2; ++copy) {
    cls.def("eval", [](Node& self) -> T { return self.eval(); });
    cls.def("eval_vector", [](Node& self) -> TList { return copy_of_eval_vector<T>(self); });
    cls.def("eval", [](Node& self, T scalar) -> T { return self.eval(scalar); }, py::arg("scalar"));
    cls.def(
        "eval", [](Node& self, const TList& vector) -> TList { return copy_of_eval_vector<T>(self, vector); },
        py::arg("vector"));
  }
}

template <typename T, typename TList, typename TListList>
void register_ast_module(pybind11::module_& m) {
  namespace py = pybind11;
  using Ast = ast<T, TList, TListList>;
  using Expression = typename Ast::Expression;
  using Value = typename Ast::Value;
  using Variable = typename Ast::Variable;
  using Transformation = typename Ast::Transformation;
  using Kernel = typename Ast::Kernel;
  using Function = typename Ast::Function;

  // The function wrappers, each class with its __call__.
  py::class_<typename Ast::ScalarFunction>(m, "ScalarFunction", py::module_local())
      .def(
          "__call__", [](const typename Ast::ScalarFunction& f, const TList& args) -> T { return f(args); },
          py::arg("args"));
  py::class_<typename Ast::TransFunction>(m, "TransFunction", py::module_local())
      .def(
          "__call__", [](const typename Ast::TransFunction& f, const JetMatrix<T>& args) -> TList { return f(args); },
          py::arg("args"));
  py::class_<typename Ast::KernelFunction>(m, "KernelFunction", py::module_local())
      .def(
          "__call__", [](const typename Ast::KernelFunction& f, const JetMatrix<T>& args) -> T { return f(args); },
          py::arg("args"));

  py::class_<std::shared_ptr<Expression>>(m, "ExpressionPtr", py::module_local());
  py::class_<Expression, std::shared_ptr<Expression>> expression(m, "Expression", py::module_local());
  expression.def("type", [](const Expression& e) { return e.variable_type; });
  expression.def("variable_type_name", [](const Expression& e) { return e.variable_type_name(); });
  expression.def("object_type_name", [](const Expression& e) { return e.object_type_name(); });
  expression.def("vec", [](const Expression& e) -> TList { return *e.vector_value; });
  expression.def("scalar", [](const Expression& e) -> T { return *e.scalar_value; });
  // Straight to the C++ stream, not through sys.stdout, and not flushed.
  expression.def("print", [](const Expression& e) { e.print(std::cout); });

  py::class_<std::shared_ptr<Variable>>(m, "VariablePtr", py::module_local());
  py::class_<Variable, Expression, std::shared_ptr<Variable>> variable(m, "Variable", py::module_local());
  const auto vector_variable = [](const std::string& name, const TList& vector) {
    return std::make_shared<Variable>(name, vector);
  };
  variable.def(py::init([](const std::string& name, T scalar) { return std::make_shared<Variable>(name, scalar); }),
               py::arg("name"), py::arg("scalar"));
  // The (name, vector) form twice: the listing shows both.
  variable.def(py::init(vector_variable), py::arg("name"), py::arg("vector"));
  variable.def(py::init(vector_variable), py::arg("name"), py::arg("vector"));
  variable.def("type", [](const Variable& v) { return v.variable_type; });
  variable.def("type_name", [](const Variable& v) { return v.variable_type_name(); });

  py::class_<std::shared_ptr<Value>>(m, "ValuePtr", py::module_local());
  py::class_<Value, Expression, std::shared_ptr<Value>> value(m, "Value", py::module_local());
  py::class_<std::shared_ptr<Transformation>>(m, "TransformationPtr", py::module_local());
  py::class_<Transformation, Expression, std::shared_ptr<Transformation>> transformation(m, "Transformation",
                                                                                         py::module_local());
  py::class_<std::shared_ptr<Kernel>>(m, "KernelPtr", py::module_local());
  py::class_<Kernel, Expression, std::shared_ptr<Kernel>> kernel(m, "Kernel", py::module_local());
  py::class_<std::shared_ptr<Function>>(m, "FunctionPtr", py::module_local());
  py::class_<Function, Expression, std::shared_ptr<Function>> function(m, "Function", py::module_local());

  value.def(py::init([](T scalar) { return std::make_shared<Value>(scalar); }), py::arg("scalar"));
  value.def(py::init([](const TList& vector) { return std::make_shared<Value>(vector); }), py::arg("vector"));

  // Scalar and Vector are one operation: the body's kind decides.
  const auto make_function = [](const std::vector<NodeArg<Variable>>& args, const NodeArg<Expression>& l) {
    return std::make_shared<Function>(nodes_of(args), l.node);
  };
  function.def_static("Vector", make_function, py::arg("args"), py::arg("l"));
  function.def_static("Scalar", make_function, py::arg("args"), py::arg("l"));
  function.def("ScalarFunction", [](const Function& f) { return f.scalar_function(); });
  function.def("Transformation", [](const Function& f) { return f.transformation_function(); });
  function.def("Kernel", [](const Function& f) { return f.kernel_function(); });
  function.def(
      "__call__", [](const Function& f, const std::vector<NodeArg<Expression>>& args) { return f(nodes_of(args)); },
      py::arg("args"));
  function.def("__call__", [](const Function& f, const TList& x) { return f(x); }, py::arg("x"));
  // No Python value converts to a list of lists of T: this form is never
  // selected.
  function.def("__call__", [](const Function& f, const TListList& x) { return f(x); }, py::arg("x"));

  // The arithmetic operators: fifty registrar runs, before the evaluation
  // methods.
  register_operator_pairs<T>(m, expression, variable, transformation, kernel, function);

  register_eval_methods<T, TList, Expression>(expression);
  register_eval_methods<T, TList, Variable>(variable);
  register_eval_methods<T, TList, Transformation>(transformation);
  register_eval_methods<T, TList, Kernel>(kernel);
  register_eval_methods<T, TList, Function>(function);

  // Evaluates only: the solve builds cost objects of its own. The cost has a
  // mutex of its own, which __call__ does not take (the interpreter lock
  // serialises Python callers).
  py::class_<AbstractScalarCost<T>>(m, "ScalarCost", py::module_local())
      .def(py::init([](const NodeArg<Function>& cost) { return std::make_unique<AbstractScalarCost<T>>(cost.node); }),
           py::arg("cost"))
      .def(
          "__call__", [](const AbstractScalarCost<T>& cost, const TList& args) -> T { return cost.scalar_fn(args); },
          py::arg("args"));
}

#define KESTRUNE_AST_MODULE_TEMPLATES(PREFIX, T) \
  PREFIX void register_ast_module<T, JetList<T>, JetList<JetList<T>>>(pybind11::module_&);

KESTRUNE_AST_MODULE_TEMPLATES(extern template, double)
KESTRUNE_AST_MODULE_TEMPLATES(extern template, Jet)

}  // namespace kestrune
