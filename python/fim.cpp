// Everything Fourier-integral simulation exposes: the module-level FIM
// overloads (one structure or a list, per-axis counts or one count for all
// three) and the FIM makers of SimulatorGenerator and SimulatorFactory, which
// the simulators group calls at their place in its order.
#include "convert_eigen.hpp"

#include "core/covariance.hpp"
#include "registration.hpp"
#include "simulation_classes.hpp"
#include "simulation/fim.hpp"

namespace py = pybind11;

namespace kestrune {

// The second argument separates one structure from a list, and the number of arguments separates
// the two ways of giving counts. The per-axis forms need at least six arguments and the
// single-count forms take at most five, so no positional call fits both.
void register_fim_module(py::module_& m) {
  using Covs = std::vector<Covariance>;
  m.def(
      "FIM",
      [](const Points& corners, const Covariance& cov, int seed, int nx, int ny, int nz, int n_threads) {
        return create_fim_simulator(corners, cov, seed, nx, ny, nz, n_threads);
      },
      py::arg("corners"), py::arg("cov"), py::arg("seed"), py::arg("nx"), py::arg("ny"), py::arg("nz"),
      py::arg("n_threads") = 0);
  // FIM(corners, cov, 7, 64, 4) lands here because the form above would still lack nz: it means 64
  // along each axis and 4 threads. Without n the counts are 128, 128 and 128, a product of
  // 2,097,152, so the cost grows with the cube of n.
  m.def(
      "FIM",
      [](const Points& corners, const Covariance& cov, int seed, int n, int n_threads) {
        return create_fim_simulator(corners, cov, seed, n, n, n, n_threads);
      },
      py::arg("corners"), py::arg("cov"), py::arg("seed"), py::arg("n") = 128, py::arg("n_threads") = 0);
  m.def(
      "FIM",
      [](const Points& corners, const Covs& covs, int seed, int nx, int ny, int nz, int n_threads) {
        return create_fim_simulator(corners, covs, seed, nx, ny, nz, n_threads);
      },
      py::arg("corners"), py::arg("covs"), py::arg("seed"), py::arg("nx"), py::arg("ny"), py::arg("nz"),
      py::arg("n_threads") = 0);
  // The count is repeated for the three axes as in the single-structure form; the list selects the
  // library overload that takes several structures.
  m.def(
      "FIM",
      [](const Points& corners, const Covs& covs, int seed, int n, int n_threads) {
        return create_fim_simulator(corners, covs, seed, n, n, n, n_threads);
      },
      py::arg("corners"), py::arg("covs"), py::arg("seed"), py::arg("n") = 128, py::arg("n_threads") = 0);
}

// Per-axis counts first, then one count for all three; one structure before a list.
void register_fim_generator_makers(GeneratorClass& cls) {
  using Covs = std::vector<Covariance>;
  // The extra last argument makes positional calls overlap, unlike in the module-level FIM: this
  // form takes six to eight arguments and the single-count form three to six. Being defined first,
  // this one wins at six.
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
  // Name n_base_simulation_points when giving a single count. FIM(corners, cov, 7, 64, 4, 100) is
  // taken by the per-axis form as nx = 64, ny = 4 and nz = 100, not as 4 threads and 100 points.
  cls.def_static(
      "FIM",
      [](const Points& corners, const Covariance& cov, int seed, int n, int n_threads, int n_base_simulation_points) {
        return create_fim_simulator_generator(corners, cov, seed, n, n, n, n_threads, n_base_simulation_points);
      },
      py::arg("corners"), py::arg("cov"), py::arg("seed"), py::arg("n") = 128, py::arg("n_threads") = 0,
      py::arg("n_base_simulation_points") = 100);
  // The six-argument rule holds for lists too: by position, the per-axis list form above takes
  // such a call.
  cls.def_static(
      "FIM",
      [](const Points& corners, const Covs& covs, int seed, int n, int n_threads, int n_base_simulation_points) {
        return create_fim_simulator_generator(corners, covs, seed, n, n, n, n_threads, n_base_simulation_points);
      },
      py::arg("corners"), py::arg("covs"), py::arg("seed"), py::arg("n") = 128, py::arg("n_threads") = 0,
      py::arg("n_base_simulation_points") = 100);
}

// A factory is made from corners and counts alone, without covariance or seed. Four or five
// arguments mean per-axis counts and one to three a single count, so the two forms do not overlap
// by position.
void register_fim_factory_makers(FactoryClass& cls) {
  cls.def_static("FIM", &create_fim_factory, py::arg("corners"), py::arg("nx"), py::arg("ny"), py::arg("nz"),
                 py::arg("n_threads") = 0);
  // FIM(corners, 64, 4) means 64 along each axis and 4 threads.
  cls.def_static(
      "FIM",
      [](const Points& corners, int n, int n_threads) { return create_fim_factory(corners, n, n, n, n_threads); },
      py::arg("corners"), py::arg("n") = 128, py::arg("n_threads") = 0);
}

}  // namespace kestrune
