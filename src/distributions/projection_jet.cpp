// Projection<Jet>: compiled once here, for the cost functor of the fit.
#include "distributions/projection_impl.hpp"

namespace kestrune {

template struct Projection<Jet>;

}  // namespace kestrune
