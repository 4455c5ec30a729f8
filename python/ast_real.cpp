// The ast submodule (double): register_ast_module compiled for double alone,
// apart from jet.ast, so that the two heavy instances build in parallel.
#include "ast_module.hpp"

namespace kestrune {

KESTRUNE_AST_MODULE_TEMPLATES(template, double)

}  // namespace kestrune
