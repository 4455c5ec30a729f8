// The one place where the transiograms over double are compiled.
#include "categorical/transiogram.hpp"

namespace kestrune {

KESTRUNE_TRANSIOGRAM_TEMPLATES(template, double)

}  // namespace kestrune
