// The transiogram.jet and markov_chain.jet submodules (Jet), compiled apart
// from the double ones.
#include "categorical.hpp"

namespace kestrune {

KESTRUNE_CATEGORICAL_MODULE_TEMPLATES(template, Jet)

}  // namespace kestrune
