// The arithmetic records of the class Kernel of jet.ast (ceres::Jet<double, 7>),
// one registrar per operand class.
#include "convert.hpp"

#include "operators/operators.hpp"

namespace kestrune {

KESTRUNE_OPERATOR_RECORDS(template, Jet, Kernel)

}  // namespace kestrune
