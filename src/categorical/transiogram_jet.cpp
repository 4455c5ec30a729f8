// The one place where the transiograms over Jet are compiled, apart from the
// double ones so that the two build in parallel.
#include "categorical/transiogram.hpp"

namespace kestrune {

KESTRUNE_TRANSIOGRAM_TEMPLATES(template, Jet)

}  // namespace kestrune
