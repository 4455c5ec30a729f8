// The one place where the regularisation term over double is compiled.
#include "fit/regularization_impl.hpp"

namespace kestrune {

KESTRUNE_REGULARIZATION_TEMPLATES(template, double)

}  // namespace kestrune
