// The one place where the regularisation term over Jet is compiled, apart
// from the double one so that the two build in parallel.
#include "fit/regularization_impl.hpp"

namespace kestrune {

KESTRUNE_REGULARIZATION_TEMPLATES(template, Jet)

}  // namespace kestrune
