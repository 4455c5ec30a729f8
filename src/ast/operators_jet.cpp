// The one place where the operators on expression nodes over Jet are
// compiled, apart from the double ones so that the two build in parallel.
#include "ast/operators_impl.hpp"

namespace kestrune {

KESTRUNE_AST_OPERATORS(template, Jet)

}  // namespace kestrune
