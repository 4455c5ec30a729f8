// The transiogram.jet and markov_chain.jet submodules (ceres::Jet<double, 7>),
// compiled apart from the double ones.
#include "categorical.hpp"

namespace kestrune {

template void _register_transiogram<Jet>(pybind11::module_&);
template void _register_markov<Jet>(pybind11::module_&);

}  // namespace kestrune
