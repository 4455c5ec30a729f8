// The simulators group: the sum of simulators, conditional simulation, and
// the SimulatorGenerator and SimulatorFactory classes with their static
// makers. Registration order is part of the interface; each family of static
// makers has its own small function so that it can take its row in the order.
#include "convert.hpp"

#include "core/covariance.hpp"
#include "core/estimator.hpp"
#include "core/neighborhood.hpp"
#include "registration.hpp"
#include "simulation/fim.hpp"
#include "simulation/simulators.hpp"
#include "simulation/tbsim.hpp"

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

// Per-axis counts first, then one count for all three; one structure before a list.
void register_generator_fim(GeneratorClass& cls) {
  using Covs = std::vector<Covariance>;
  cls.def_static(
      "FIM",
      [](const Points& corners, const Covariance& cov, int seed, int nx, int ny, int nz, int n_threads,
         int n_base_simulation_points) {
        return create_fim_simulator_generator(corners, cov, seed, nx, ny, nz, n_threads, n_base_simulation_points);
      },
      py::arg("corners"), py::arg("cov"), py::arg("seed"), py::arg("nx"), py::arg("ny"), py::arg("nz"),
      py::arg("n_threads") = 0, py::arg("n_base_simulation_points") = 100);
  cls.def_static(
      "FIM",
      [](const Points& corners, const Covs& covs, int seed, int nx, int ny, int nz, int n_threads,
         int n_base_simulation_points) {
        return create_fim_simulator_generator(corners, covs, seed, nx, ny, nz, n_threads, n_base_simulation_points);
      },
      py::arg("corners"), py::arg("covs"), py::arg("seed"), py::arg("nx"), py::arg("ny"), py::arg("nz"),
      py::arg("n_threads") = 0, py::arg("n_base_simulation_points") = 100);
  cls.def_static(
      "FIM",
      [](const Points& corners, const Covariance& cov, int seed, int n, int n_threads, int n_base_simulation_points) {
        return create_fim_simulator_generator(corners, cov, seed, n, n, n, n_threads, n_base_simulation_points);
      },
      py::arg("corners"), py::arg("cov"), py::arg("seed"), py::arg("n") = 128, py::arg("n_threads") = 0,
      py::arg("n_base_simulation_points") = 100);
  cls.def_static(
      "FIM",
      [](const Points& corners, const Covs& covs, int seed, int n, int n_threads, int n_base_simulation_points) {
        return create_fim_simulator_generator(corners, covs, seed, n, n, n, n_threads, n_base_simulation_points);
      },
      py::arg("corners"), py::arg("covs"), py::arg("seed"), py::arg("n") = 128, py::arg("n_threads") = 0,
      py::arg("n_base_simulation_points") = 100);
}

void register_factory_fim(FactoryClass& cls) {
  cls.def_static("FIM", &create_fim_factory, py::arg("corners"), py::arg("nx"), py::arg("ny"), py::arg("nz"),
                 py::arg("n_threads") = 0);
  cls.def_static(
      "FIM",
      [](const Points& corners, int n, int n_threads) { return create_fim_factory(corners, n, n, n, n_threads); },
      py::arg("corners"), py::arg("n") = 128, py::arg("n_threads") = 0);
}

// The single-structure overload comes first; a Covariance never converts to
// a list, so the argument's type picks the overload.
void register_generator_tbsim(GeneratorClass& cls) {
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

void register_factory_tbsim(FactoryClass& cls) {
  cls.def_static("TBSIM", &create_tbsim_factory, py::arg("corners"), py::arg("n") = 600);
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
  // Ensemble, still to come, takes its row before FIM.
  register_generator_fim(generator);
  register_generator_tbsim(generator);
  register_generator_pool(generator);

  FactoryClass factory(m, "SimulatorFactory", py::module_local());
  register_factory_fim(factory);
  register_factory_tbsim(factory);
  factory.def(
      "__call__", [](const SimulatorFactory& f, const std::vector<Covariance>& cov, int seed) { return f(cov, seed); },
      py::arg("cov"), py::arg("seed"));
  // unconditional_ensemble_simulation comes last.
}

}  // namespace kestrune
