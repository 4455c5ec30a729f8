// The one place where the k-fold residual over Jet is compiled, apart from
// the double one so that the two build in parallel.
#include "optimisation/kfold_fit_impl.hpp"

namespace kestrune {

KESTRUNE_KFOLD_FIT_TEMPLATES(template, Jet)

}  // namespace kestrune
