// Projection<Jet>: compiled once here, for the cost functor of the fit.
#include "distributions/projection_impl.hpp"

namespace kestrune {

KESTRUNE_PROJECTION_TEMPLATES(template, Jet)

double kernel_reach(const std::function<Jet(const Jet&)>& kernel) { return detail::kernel_reach(kernel); }

}  // namespace kestrune
