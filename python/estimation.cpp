// The estimators group: the Estimator class, inverse-distance weighting and
// simple and ordinary kriging, as functions and as Estimator factories. The
// int defaults of float parameters (power_a = 2, max_radius = -1) are kept as
// ints: they load only in the pass with conversions, which decides which IDW
// overload a call selects. Every call holds the interpreter lock.
#include "convert.hpp"

#include "core/estimator.hpp"
#include "core/idw.hpp"
#include "core/kriging.hpp"
#include "registration.hpp"

namespace py = pybind11;

namespace kestrune {

namespace {

using IdwEuclidean = Estimator (*)(double, double, int, double, int, const std::vector<int>&, int);
using IdwCovariance = Estimator (*)(const std::vector<Covariance>&, double, double, int, double, int,
                                    const std::vector<int>&, int);

}  // namespace

void register_estimation_module(py::module_& m) {
  py::class_<Estimator>(m, "Estimator", py::module_local())
      .def(
          "__call__",
          [](const Estimator& estimator, const Points& target_locs, const Neighborhood& neighborhood,
             const Points& data_locs, const std::vector<double>& data, int n_threads) {
            return estimator(target_locs, neighborhood, data_locs, data, n_threads);
          },
          py::arg("target_locs"), py::arg("neighborhood"), py::arg("data_locs"), py::arg("data"),
          py::arg("n_threads") = 0);

  m.def("IDW", static_cast<IdwEuclidean>(&create_idw_estimator), py::arg("power_a") = 2,
        py::arg("max_weight") = 0.9, py::arg("max_neighbors") = -1, py::arg("max_radius") = -1,
        py::arg("max_neighbors_octant") = -1, py::arg("dhids") = py::list(), py::arg("max_neis_by_dhid") = -1);
  m.def("IDW", static_cast<IdwCovariance>(&create_idw_estimator), py::arg("covs"), py::arg("power_a") = 2,
        py::arg("max_weight") = 0.9, py::arg("max_neighbors") = -1, py::arg("max_radius") = -1,
        py::arg("max_neighbors_octant") = -1, py::arg("dhids") = py::list(), py::arg("max_neis_by_dhid") = -1);

  m.def("compute_simple_kriging", &compute_simple_kriging, py::arg("target_locs"), py::arg("data_locs"),
        py::arg("data"), py::arg("covs"), py::arg("mean"), py::arg("neighborhood"), py::arg("max_neighbors"),
        py::arg("max_radius") = -1, py::arg("max_neighbors_octant") = -1, py::arg("n_threads") = 0,
        py::arg("dhids") = py::list(), py::arg("max_neis_by_dhid") = -1);
  m.def("compute_ordinary_kriging", &compute_ordinary_kriging, py::arg("target_locs"), py::arg("data_locs"),
        py::arg("data"), py::arg("covs"), py::arg("neighborhood"), py::arg("max_neighbors"),
        py::arg("max_radius") = -1, py::arg("max_neighbors_octant") = -1, py::arg("n_threads") = 0,
        py::arg("dhids") = py::list(), py::arg("max_neis_by_dhid") = -1);
  m.def("OrdinaryKriging", &create_ok_estimator, py::arg("covs"), py::arg("max_neighbors"),
        py::arg("max_radius") = -1, py::arg("max_neighbors_octant") = -1, py::arg("dhids") = py::list(),
        py::arg("max_neis_by_dhid") = -1);
  m.def("SimpleKriging", &create_sk_estimator, py::arg("covs"), py::arg("mean"), py::arg("max_neighbors"),
        py::arg("max_radius") = -1, py::arg("max_neighbors_octant") = -1, py::arg("dhids") = py::list(),
        py::arg("max_neis_by_dhid") = -1);
}

}  // namespace kestrune
