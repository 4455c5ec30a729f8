// The one place where the differentiable covariance builders are compiled, for
// double and for ceres::Jet<double, 7>; every other file links to these.
#include "core/cov_jet.hpp"

namespace kestrune {

KESTRUNE_COV_JET_TEMPLATES(template, double)
KESTRUNE_COV_JET_TEMPLATES(template, Jet)

}  // namespace kestrune
