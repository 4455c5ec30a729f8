// The arithmetic records of the five classes of jet.ast (ceres::Jet<double, 7>),
// one registrar per ordered pair of classes. Those of ast compile beside them
// in real.cpp.
#include "convert.hpp"

#include "operators/operators.hpp"

namespace kestrune {

KESTRUNE_ALL_OPERATOR_RECORDS(template, Jet)

}  // namespace kestrune
