// The one place where the expression nodes over Jet are compiled, apart from
// the double ones so that the two build in parallel.
#include "ast/ast_impl.hpp"

namespace kestrune {

KESTRUNE_AST_TEMPLATES(template, Jet)

}  // namespace kestrune
