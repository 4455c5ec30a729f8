// The simulators group: the sum of simulators, conditional simulation, and
// the SimulatorGenerator and SimulatorFactory classes. Registration order is
// part of the interface: the static makers of each simulation method are
// registered by hooks that live with that method's bindings (ensemble.cpp,
// fim.cpp, tbsim.cpp), called here in their order.
#include "convert_eigen.hpp"

#include "core/covariance.hpp"
#include "core/estimator.hpp"
#include "core/neighborhood.hpp"
#include "registration.hpp"
#include "simulation/simulators.hpp"
#include "simulation_classes.hpp"

namespace py = pybind11;

namespace kestrune {

namespace {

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
  // The makers of each simulation method live with that method's bindings.
  register_ensemble_generator_makers(generator);
  register_fim_generator_makers(generator);
  register_tbsim_generator_makers(generator);
  register_generator_pool(generator);

  FactoryClass factory(m, "SimulatorFactory", py::module_local());
  register_fim_factory_makers(factory);
  register_tbsim_factory_makers(factory);
  factory.def(
      "__call__", [](const SimulatorFactory& f, const std::vector<Covariance>& cov, int seed) { return f(cov, seed); },
      py::arg("cov"), py::arg("seed"));
  register_ensemble_simulation_functions(m);
}

}  // namespace kestrune
