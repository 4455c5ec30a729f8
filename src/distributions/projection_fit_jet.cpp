// The one place where the projection cost functor over Jet, as Ceres'
// automatic differentiation evaluates it, is compiled.
#include "distributions/projection_fit_impl.hpp"

namespace kestrune {

KESTRUNE_PROJECTION_FIT_TEMPLATES(template, Jet)

}  // namespace kestrune
