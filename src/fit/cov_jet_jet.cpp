// The one place where the differentiable covariance builders over Jet are
// compiled, apart from the double ones so that the two build in parallel.
#include "fit/cov_jet.hpp"

namespace kestrune {

KESTRUNE_COV_JET_TEMPLATES(template, Jet)

}  // namespace kestrune
