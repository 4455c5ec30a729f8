// The cost object over double, which only Python's ScalarCost of the ast
// submodule uses (it evaluates; it never meets the solver).
#include "ast/cost_impl.hpp"

namespace kestrune {

KESTRUNE_COST_TEMPLATES(template, double)

}  // namespace kestrune
