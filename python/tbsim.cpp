// The module-level TBSIM overloads, defined by the module body right after the
// Fourier-integral group; the static TBSIM makers of SimulatorGenerator and
// SimulatorFactory belong to the simulators group.
#include "convert.hpp"

#include <vector>

#include "core/covariance.hpp"
#include "registration.hpp"
#include "simulation/tbsim.hpp"

namespace py = pybind11;

namespace kestrune {

void register_tbsim_functions(py::module_& m) {
  // A single Covariance never converts to a list, so the argument's type
  // picks the overload.
  m.def(
      "TBSIM",
      [](const Points& corners, const Covariance& cov, int seed, int n) {
        return create_tbsim_simulator(corners, cov, seed, n);
      },
      py::arg("corners"), py::arg("cov"), py::arg("seed"), py::arg("n") = 600);
  m.def(
      "TBSIM",
      [](const Points& corners, const std::vector<Covariance>& covs, int seed, int n) {
        return create_tbsim_simulator(corners, covs, seed, n);
      },
      py::arg("corners"), py::arg("covs"), py::arg("seed"), py::arg("n") = 600);
}

}  // namespace kestrune
