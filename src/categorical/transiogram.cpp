// The one place where the transiograms over double are compiled.
#include "categorical/transiogram.hpp"

namespace kestrune {

template struct AbstractTransiogram<double>;

}  // namespace kestrune
