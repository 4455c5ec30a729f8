// The one place where the Markov-chain simulation over Jet is compiled, apart
// from the double one so that the two build in parallel.
#include "categorical/markov_chain_impl.hpp"

namespace kestrune {

KESTRUNE_MARKOV_TEMPLATES(template, Jet)

}  // namespace kestrune
