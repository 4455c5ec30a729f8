// The one place where the JetMatrix operations over double are compiled.
#include "algebra/jet_matrix_impl.hpp"

namespace kestrune {

KESTRUNE_JET_MATRIX_TEMPLATES(template, double)

}  // namespace kestrune
