// The cost objects over Jet with the functors Ceres calls: doubles for
// residuals alone, Jets for Jacobians.
#include "ast/cost_impl.hpp"

namespace kestrune {

KESTRUNE_COST_TEMPLATES(template, Jet)
KESTRUNE_COST_JET_TEMPLATES(template)

}  // namespace kestrune
