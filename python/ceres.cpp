// The ceres group: the submodule ceres with the scalar form of the expression
// solver and its child vec with the vector form, both over the node classes
// of jet.ast. The interpreter lock stays held for the whole solve: the costs
// are evaluated and the validation callable is called on the calling thread,
// which holds it.
#include "convert.hpp"

#include <memory>
#include <vector>

#include "ast/solver.hpp"
#include "callback_bridge.hpp"
#include "node_arg.hpp"
#include "registration.hpp"

namespace py = pybind11;

namespace kestrune {

namespace {

using JetAst = ast_of<Jet>;
using FunctionArgs = std::vector<NodeArg<JetAst::Function>>;
using VariableArgs = std::vector<NodeArg<JetAst::Variable>>;

// None accepts every iterate; any other object is called with a new list (a
// copy of the iterate) and its result taken as a bool the binding's way
// (None and numbers by their truth): a Python error, or a result with no
// truth value of its own (a str: TypeError naming validation_cb), is raised
// once Ceres has returned.
template <typename Validation, typename Storage>
Validation validation_of(const py::object& validation_cb) {
  if (validation_cb.is_none()) return accept_all;
  return [validation_cb](Storage& storage) {
    return callback_result<bool>(validation_cb(py::cast(storage)), "validation_cb", "a bool");
  };
}

}  // namespace

void register_ceres_module(py::module_& m) {
  py::module_ ceres = m.def_submodule("ceres");
  ceres.def(
      "solve",
      [](const FunctionArgs& costs, const VariableArgs& variables, const ScalarBounds& boundary, int n_iterations,
         double cauchy_loss, int n_threads, bool debug, const py::object& validation_cb) {
        JetFunctionList functions = nodes_of(costs);
        JetVariableList nodes = nodes_of(variables);
        return solve(functions, nodes, boundary, n_iterations, cauchy_loss, n_threads, debug,
                     validation_of<ScalarValidation, std::vector<double>>(validation_cb));
      },
      py::arg("costs"), py::arg("variables"), py::arg("boundary") = ScalarBounds{}, py::arg("n_iterations") = 1000,
      py::arg("cauchy_loss") = 0.0, py::arg("n_threads") = 0, py::arg("debug") = false,
      py::arg("validation_cb") = py::none());

  py::module_ vec = ceres.def_submodule("vec");
  vec.def(
      "solve",
      [](const FunctionArgs& costs, const VariableArgs& variables, const VectorBounds& boundary, int n_iterations,
         double cauchy_loss, int n_threads, bool debug, const py::object& validation_cb) {
        JetFunctionList functions = nodes_of(costs);
        JetVariableList nodes = nodes_of(variables);
        return solve(functions, nodes, boundary, n_iterations, cauchy_loss, n_threads, debug,
                     validation_of<VectorValidation, std::vector<std::vector<double>>>(validation_cb));
      },
      py::arg("costs"), py::arg("variables"), py::arg("boundary") = VectorBounds{}, py::arg("n_iterations") = 1000,
      py::arg("cauchy_loss") = 0.0, py::arg("n_threads") = 0, py::arg("debug") = false,
      py::arg("validation_cb") = py::none());
}

}  // namespace kestrune
