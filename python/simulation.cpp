// The simulators group: the sum of simulators, conditional simulation, and
// the SimulatorGenerator and SimulatorFactory classes with their static
// makers. Registration order is part of the interface; each family of static
// makers has its own small function so that it can take its row in the order.
#include "convert.hpp"

#include "core/covariance.hpp"
#include "core/estimator.hpp"
#include "core/neighborhood.hpp"
#include "registration.hpp"
#include "simulation/simulators.hpp"

namespace py = pybind11;

namespace kestrune {

namespace {

using GeneratorClass = py::class_<SimulatorGenerator>;
using FactoryClass = py::class_<SimulatorFactory>;

void register_simulator_functions(py::module_& m) {
  // The list is positional only: no keyword name.
  m.def("simulator", &create_simulator);
  m.def("simulate", &simulate, py::arg("simulator"), py::arg("estimator"), py::arg("target_locs"),
        py::arg("neighborhood"), py::arg("data_locs"), py::arg("data"), py::arg("n_threads") = 0);
}

void register_generator_pool(GeneratorClass& cls) {
  cls.def_static("Pool", &create_simulator_pool, py::arg("simulators"));
}

}  // namespace

void register_simulation_module(py::module_& m) {
  register_simulator_functions(m);

  GeneratorClass generator(m, "SimulatorGenerator", py::module_local());
  // The seed is positional only.
  generator.def("__call__", [](const SimulatorGenerator& g, int seed) { return g(seed); });
  // Rows still to come, in this order: Ensemble, the four FIM overloads and
  // the two TBSIM overloads, each as its own register_generator_*(generator).
  register_generator_pool(generator);

  FactoryClass factory(m, "SimulatorFactory", py::module_local());
  // Rows still to come, in this order: the two FIM overloads, then TBSIM,
  // each as its own register_factory_*(factory).
  factory.def(
      "__call__", [](const SimulatorFactory& f, const std::vector<Covariance>& cov, int seed) { return f(cov, seed); },
      py::arg("cov"), py::arg("seed"));
  // unconditional_ensemble_simulation comes last.
}

}  // namespace kestrune
