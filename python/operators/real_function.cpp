// The arithmetic records of the class Function of ast (double),
// one registrar per operand class.
#include "convert.hpp"

#include "operators/operators.hpp"

namespace kestrune {

KESTRUNE_OPERATOR_RECORDS(template, double, Function)

}  // namespace kestrune
