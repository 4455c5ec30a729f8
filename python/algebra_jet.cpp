// The "Jet" classes (ceres::Jet<double, 7>): register_jet_types compiled for
// Jets alone, apart from the Real classes.
#include "algebra_types.hpp"

namespace kestrune {

template void register_jet_types<Jet>(pybind11::module_&, const std::string&);

}  // namespace kestrune
