// The jet.ast submodule (ceres::Jet<double, 7>): register_ast_module compiled
// for Jets alone, apart from ast.
#include "ast_module.hpp"

namespace kestrune {

template void register_ast_module<Jet, JetList<Jet>, JetList<JetList<Jet>>>(pybind11::module_&);

}  // namespace kestrune
