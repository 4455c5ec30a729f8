// The ast submodule (double): register_ast_module compiled for double alone,
// apart from jet.ast, so that the two heavy instances build in parallel.
#include "ast_module.hpp"

namespace kestrune {

template void register_ast_module<double, JetList<double>, JetList<JetList<double>>>(pybind11::module_&);

}  // namespace kestrune
