// The transiogram and markov_chain submodules (double), compiled apart from
// their Jet twins.
#include "categorical.hpp"

namespace kestrune {

template void _register_transiogram<double>(pybind11::module_&);
template void _register_markov<double>(pybind11::module_&);

}  // namespace kestrune
