// The projection cost functor over Jets, as Ceres' automatic differentiation
// evaluates it; compiled once here.
#include "distributions/projection_fit_impl.hpp"

namespace kestrune {

template bool ProjectionResidual::operator()<Jet>(Jet const* const*, Jet*) const;

}  // namespace kestrune
