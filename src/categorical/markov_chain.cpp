// The one place where the Markov-chain simulation over double is compiled.
#include "categorical/markov_chain_impl.hpp"

namespace kestrune {

KESTRUNE_MARKOV_TEMPLATES(template, double)

}  // namespace kestrune
