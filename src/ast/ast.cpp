// The one place where the expression nodes over double are compiled, with
// the makers of operator nodes.
#include "ast/ast_impl.hpp"

namespace kestrune {

KESTRUNE_AST_TEMPLATES(template, double)

}  // namespace kestrune
