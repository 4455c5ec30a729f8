// Everything turning-bands simulation exposes: the module-level TBSIM
// overloads (registered right after the Fourier-integral group) and the TBSIM
// makers of SimulatorGenerator and SimulatorFactory, which the simulators
// group calls at their place in its order.
#include "convert_eigen.hpp"

#include <vector>

#include "core/covariance.hpp"
#include "registration.hpp"
#include "simulation_classes.hpp"
#include "simulation/tbsim.hpp"

namespace py = pybind11;

namespace kestrune {

void register_tbsim_module(py::module_& m) {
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

// The single-structure overload comes first; a Covariance never converts to
// a list, so the argument's type picks the overload.
void register_tbsim_generator_makers(GeneratorClass& cls) {
  cls.def_static(
      "TBSIM",
      [](const Points& corners, const Covariance& cov, int seed, int n, int n_threads, int n_base_simulation_points) {
        return create_tbsim_simulator_generator(corners, cov, seed, n, n_threads, n_base_simulation_points);
      },
      py::arg("corners"), py::arg("cov"), py::arg("seed"), py::arg("n") = 600, py::arg("n_threads") = 0,
      py::arg("n_base_simulation_points") = 100);
  cls.def_static(
      "TBSIM",
      [](const Points& corners, const std::vector<Covariance>& covs, int seed, int n, int n_threads,
         int n_base_simulation_points) {
        return create_tbsim_simulator_generator(corners, covs, seed, n, n_threads, n_base_simulation_points);
      },
      py::arg("corners"), py::arg("covs"), py::arg("seed"), py::arg("n") = 600, py::arg("n_threads") = 0,
      py::arg("n_base_simulation_points") = 100);
}

void register_tbsim_factory_makers(FactoryClass& cls) {
  cls.def_static("TBSIM", &create_tbsim_factory, py::arg("corners"), py::arg("n") = 600);
}

}  // namespace kestrune
