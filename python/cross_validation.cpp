// The folds group: create_folds and the three k-fold cross-validations. Each
// converts its arguments under the interpreter lock and releases it for the
// whole computation, which never calls into Python.
#include "convert_eigen.hpp"

#include "optimisation/cross_validation.hpp"
#include "optimisation/folds.hpp"
#include "registration.hpp"

namespace py = pybind11;

namespace kestrune {

// Binds four functions directly, with the same call guard on each. Since a function pointer
// carries no C++ default arguments, the defaults Python sees are the ones written here and must be
// changed here.
void register_cross_validation_module(py::module_& m) {
  using Release = py::call_guard<py::gil_scoped_release>;
  // Unlike in the cross-validations below, max_size has no default. The guard ends before the
  // result is converted, so building Python objects happens with the lock held again.
  m.def("create_folds", &create_folds, py::arg("data_locs"), py::arg("data"), py::arg("max_distance"),
        py::arg("max_size"), py::arg("n_centers"), py::arg("seed") = 21315, Release());
  // power_a exists only here and sits sixth, where the other two take min_partition_size; a
  // positional call cannot simply switch functions.
  m.def("kfold_cross_validation_using_idw", &kfold_cross_validation_using_idw, py::arg("data_locs"),
        py::arg("data_values"), py::arg("covs"), py::arg("max_distance"), py::arg("max_size") = -1,
        py::arg("power_a") = 3, py::arg("min_partition_size") = 10, py::arg("max_partition_size") = 40,
        py::arg("n_partition_size") = 15, py::arg("n_threads") = 0, py::arg("seed") = 123451, Release());
  m.def("kfold_cross_validation_using_sk", &kfold_cross_validation_using_sk, py::arg("data_locs"),
        py::arg("data_values"), py::arg("covs"), py::arg("max_distance"), py::arg("max_size") = -1,
        py::arg("min_partition_size") = 10, py::arg("max_partition_size") = 40, py::arg("n_partition_size") = 15,
        py::arg("n_threads") = 0, py::arg("seed") = 123451, Release());
  // Matches the sk binding in names, order and defaults, so callers can swap one for the other.
  m.def("kfold_cross_validation_using_ok", &kfold_cross_validation_using_ok, py::arg("data_locs"),
        py::arg("data_values"), py::arg("covs"), py::arg("max_distance"), py::arg("max_size") = -1,
        py::arg("min_partition_size") = 10, py::arg("max_partition_size") = 40, py::arg("n_partition_size") = 15,
        py::arg("n_threads") = 0, py::arg("seed") = 123451, Release());
}

}  // namespace kestrune
