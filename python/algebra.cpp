// The algebra group: the submodules jet and algebra, then the scalar, vector
// and matrix classes, "Real" before "Jet". The expression submodules, which
// name these classes in their signatures, are registered after them here,
// jet.ast before ast, with the translation of their one exception of their
// own.
#include "convert.hpp"

#include "algebra_types.hpp"
#include "ast/deep_trees.hpp"
#include "ast_module.hpp"
#include "registration.hpp"

namespace py = pybind11;

namespace kestrune {

void register_algebra_module(py::module_& m) {
  // A tree too deep for the stack of the thread that evaluates it (the
  // caller's or, inside ceres.solve, a solver worker's, whose error is raised
  // after the solve) ends in RecursionError, as a Python recursion does.
  py::register_local_exception_translator([](std::exception_ptr error) {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const ExpressionTooDeep& e) {
      PyErr_SetString(PyExc_RecursionError, e.what());
    }
  });
  py::module_ jet = m.def_submodule("jet");
  py::module_ algebra = m.def_submodule("algebra");
  register_jet_types<double>(algebra, "Real");
  register_jet_types<Jet>(algebra, "Jet");
  py::module_ jet_ast = jet.def_submodule("ast");
  register_ast_module<Jet, JetList<Jet>, JetList<JetList<Jet>>>(jet_ast);
  py::module_ real_ast = m.def_submodule("ast");
  register_ast_module<double, JetList<double>, JetList<JetList<double>>>(real_ast);
}

}  // namespace kestrune
