// The one place where the differentiable covariance builders over double are
// compiled; every other file links to these.
#include "fit/cov_jet.hpp"

namespace kestrune {

KESTRUNE_COV_JET_TEMPLATES(template, double)

}  // namespace kestrune
