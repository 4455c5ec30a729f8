/*
 * Holds the single definition behind the header's extern declaration of pi.
 */
#include "core/globals.hpp"

#include <cmath>

namespace kestrune {

const double PI = std::acos(-1.0);

}  // namespace kestrune
