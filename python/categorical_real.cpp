// The transiogram and markov_chain submodules (double), compiled apart from
// their Jet twins.
#include "categorical.hpp"

namespace kestrune {

KESTRUNE_CATEGORICAL_MODULE_TEMPLATES(template, double)

}  // namespace kestrune
