// The simulators group's entries of the ensembles of local models:
// SimulatorGenerator.Ensemble and unconditional_ensemble_simulation. Both
// hold the interpreter lock; their members are library simulators, which
// never call into Python.
#include "convert_eigen.hpp"

#include "optimisation/ensemble_simulation.hpp"
#include "optimisation/local_covariances.hpp"
#include "simulation_classes.hpp"

namespace py = pybind11;

namespace kestrune {

void register_ensemble_generator_makers(GeneratorClass& cls) {
  // A simulator, not a generator: the seed is given here.
  cls.def_static("Ensemble", &create_ensemble_simulator, py::arg("local_covs"), py::arg("sim_factory"),
                 py::arg("max_weight"), py::arg("power_a"), py::arg("seed"));
}

void register_ensemble_simulation_functions(py::module_& m) {
  m.def("unconditional_ensemble_simulation", &unconditional_ensemble_simulation, py::arg("locs"),
        py::arg("local_covs"), py::arg("simulator_factory"), py::arg("max_weight"), py::arg("power_a"),
        py::arg("seed"), py::arg("n_threads"));
}

}  // namespace kestrune
