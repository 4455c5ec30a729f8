// The one place where the variogram-map residual over Jet is compiled, apart
// from the double one so that the two build in parallel.
#include "variography/varfit_impl.hpp"

namespace kestrune {

KESTRUNE_VARFIT_TEMPLATES(template, Jet)

}  // namespace kestrune
