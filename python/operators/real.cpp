// The arithmetic records of the five classes of ast (double), one registrar
// per ordered pair of classes. Those of jet.ast compile beside them in jet.cpp.
#include "convert.hpp"

#include "operators/operators.hpp"

namespace kestrune {

KESTRUNE_ALL_OPERATOR_RECORDS(template, double)

}  // namespace kestrune
