// The one place where the transiograms over ceres::Jet<double, 7> are
// compiled, apart from the double ones so that the two build in parallel.
#include "categorical/transiogram.hpp"

namespace kestrune {

template struct AbstractTransiogram<Jet>;

}  // namespace kestrune
