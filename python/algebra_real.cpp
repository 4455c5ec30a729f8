// The "Real" classes (double): register_jet_types compiled for double alone,
// apart from the Jet classes, so that the two heavy instances build in parallel.
#include "algebra_types.hpp"

namespace kestrune {

template void register_jet_types<double>(pybind11::module_&, const std::string&);

}  // namespace kestrune
