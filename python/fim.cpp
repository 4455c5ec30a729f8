// The module-level FIM overloads: a Fourier-integral simulator of one
// structure or of a list of structures, with per-axis counts or one count for
// all three. The generator and factory forms belong to the simulators group.
#include "convert.hpp"

#include "core/covariance.hpp"
#include "registration.hpp"
#include "simulation/fim.hpp"

namespace py = pybind11;

namespace kestrune {

void register_fim_module(py::module_& m) {
  using Covs = std::vector<Covariance>;
  m.def(
      "FIM",
      [](const Points& corners, const Covariance& cov, int seed, int nx, int ny, int nz, int n_threads) {
        return create_fim_simulator(corners, cov, seed, nx, ny, nz, n_threads);
      },
      py::arg("corners"), py::arg("cov"), py::arg("seed"), py::arg("nx"), py::arg("ny"), py::arg("nz"),
      py::arg("n_threads") = 0);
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
  m.def(
      "FIM",
      [](const Points& corners, const Covs& covs, int seed, int n, int n_threads) {
        return create_fim_simulator(corners, covs, seed, n, n, n, n_threads);
      },
      py::arg("corners"), py::arg("covs"), py::arg("seed"), py::arg("n") = 128, py::arg("n_threads") = 0);
}

}  // namespace kestrune
