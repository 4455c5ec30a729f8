// The algebra group: the submodules jet and algebra, then the scalar, vector
// and matrix classes, "Real" before "Jet". The expression submodules, which
// name these classes in their signatures, are registered after them here,
// jet.ast before ast.
#include "convert.hpp"

#include "algebra_types.hpp"
#include "ast_module.hpp"
#include "registration.hpp"

namespace py = pybind11;

namespace kestrune {

void register_algebra_module(py::module_& m) {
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
