// The "Real" classes (double): register_jet_types compiled for double alone,
// apart from the Jet classes, so that the two heavy instances build in parallel.
#include "algebra_types.hpp"

namespace kestrune {

KESTRUNE_ALGEBRA_TYPES_TEMPLATES(template, double)

}  // namespace kestrune
