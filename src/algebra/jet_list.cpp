// The one place where the JetList arithmetic over double is compiled.
#include "algebra/jet_list.hpp"

namespace kestrune {

KESTRUNE_JET_LIST_TEMPLATES(template, double)

}  // namespace kestrune
