// The jet.ast submodule: register_ast_module compiled for Jets alone, apart
// from ast.
#include "ast_module.hpp"

namespace kestrune {

KESTRUNE_AST_MODULE_TEMPLATES(template, Jet)

}  // namespace kestrune
