// The one place where the operators on expression nodes over double are
// compiled.
#include "ast/operators_impl.hpp"

namespace kestrune {

KESTRUNE_AST_OPERATORS(template, double)

}  // namespace kestrune
