// The "Jet" classes: register_jet_types compiled for Jets alone, apart from
// the Real classes.
#include "algebra_types.hpp"

namespace kestrune {

KESTRUNE_ALGEBRA_TYPES_TEMPLATES(template, Jet)

}  // namespace kestrune
