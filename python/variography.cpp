// The variogram group: the ExperimentalVariogram record and the pairwise
// variogram. Registration order is part of the interface (overloads are tried
// in it: get_variogram by angles before by vector). Only the computation
// releases the interpreter lock; the record's queries are cheap and hold it.
#include "convert.hpp"

#include "registration.hpp"
#include "variography/exp_variogram.hpp"
#include "variography/experimental_variogram.hpp"

namespace py = pybind11;

namespace kestrune {

void register_variogram_module(py::module_& m) {
  py::class_<experimental_variogram>(m, "ExperimentalVariogram", py::module_local())
      .def(py::init<Points, std::vector<double>, std::vector<int>, std::vector<int>, Points>(), py::arg("lags"),
           py::arg("variogram"), py::arg("npairs"), py::arg("direction_id"), py::arg("directions"))
      // Methods, not properties: each call returns a new list.
      .def("lags_by_dir", &experimental_variogram::lags_by_dir)
      .def("lags", &experimental_variogram::lags)
      .def("variogram", &experimental_variogram::variogram)
      .def("npairs", &experimental_variogram::npairs)
      .def("direction_ids", &experimental_variogram::direction_ids)
      .def("directions", &experimental_variogram::directions)
      .def("get_variogram", py::overload_cast<double, double>(&experimental_variogram::get_variogram, py::const_),
           py::arg("azimuth"), py::arg("dip"))
      .def("get_variogram", py::overload_cast<const Vector3d&>(&experimental_variogram::get_variogram, py::const_),
           py::arg("dir"))
      .def("get_variogram_by_direction_id", &experimental_variogram::get_variogram_by_direction_id,
           py::arg("direction_id"));

  m.def("compute_exp_variogram", &compute_exp_variogram, py::arg("data_locs"), py::arg("data_values"),
        py::arg("n_centers") = 60, py::arg("angle_tol") = 5, py::arg("n_lags") = 75, py::arg("lag_tol") = 0.001,
        py::arg("bandwidth") = 0.02, py::arg("window_size") = 2, py::arg("n_directions") = 300,
        py::arg("tol") = 0.01, py::arg("n_threads") = 0, py::arg("seed") = 12415,
        py::call_guard<py::gil_scoped_release>());
}

}  // namespace kestrune
