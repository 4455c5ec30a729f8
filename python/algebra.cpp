// The algebra group: the submodules jet and algebra, then the scalar, vector
// and matrix classes, "Real" before "Jet". The expression submodules, which
// name these classes in their signatures, are registered after them here.
#include "convert.hpp"

#include "algebra_types.hpp"
#include "registration.hpp"

namespace py = pybind11;

namespace kestrune {

void register_algebra_module(py::module_& m) {
  py::module_ jet = m.def_submodule("jet");
  py::module_ algebra = m.def_submodule("algebra");
  register_jet_types<double>(algebra, "Real");
  register_jet_types<Jet>(algebra, "Jet");
  // jet.ast and ast are filled into `jet` and `m` after this point.
  static_cast<void>(jet);
}

}  // namespace kestrune
