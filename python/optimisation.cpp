// The optimisation group: the IDW error functions and optimisers, the random
// search and the error-function class with its Python-callable form. The
// searches release the interpreter lock for the whole call, since their
// workers take it to run a Python error function; the factories of Python
// objects and __call__ keep it (the bridge lets go of it while it waits).
#include "convert.hpp"

#include "callback_bridge.hpp"
#include "core/globals.hpp"
#include "optimisation/error_functions.hpp"
#include "optimisation/idw_optimisers.hpp"
#include "optimisation/random_search.hpp"
#include "registration.hpp"

namespace py = pybind11;

namespace kestrune {

namespace {

// A Python callable (model as a list of new Covariance objects, thread count)
// -> float, behind the process-wide callback mutex. Not checked here: a
// callable that does not fit fails when it is first evaluated.
CovarianceErrorFunction custom_error_function(py::object python_callback) {
  return python_function<double, const std::vector<Covariance>&, int>(std::move(python_callback),
                                                                      *callback_mutex_holder());
}

}  // namespace

void register_optimization_module(py::module_& m) {
  using Release = py::call_guard<py::gil_scoped_release>;

  // Created before the functions that take it, so that their signatures name
  // the class; its methods follow in their place below.
  py::class_<CovarianceErrorFunction> error_function(m, "CovarianceErrorFunction", py::module_local());

  m.def("optimize_ellipsoid_using_idw", &optimize_ellipsoid_using_idw, py::arg("data_locs"), py::arg("data"),
        py::arg("cov_kernel"), py::arg("min_range"), py::arg("max_range"), py::arg("power_a"),
        py::arg("max_distance"), py::arg("max_nei_size"), py::arg("min_partition_size"),
        py::arg("max_partition_size"), py::arg("n_partitions"), py::arg("regularization_const"),
        py::arg("n_centers"), py::arg("n_rays"), py::arg("n_scales"), py::arg("n_iterations"),
        py::arg("n_iterations_without_upgrade"), py::arg("tol"), py::arg("seed") = 12315, py::arg("n_threads") = 0,
        py::arg("debug") = true, Release());
  m.def("optimize_covariance_using_idw", &optimize_covariance_using_idw, py::arg("data_locs"), py::arg("data"),
        py::arg("ellipsoid"), py::arg("cov_kernel"), py::arg("n_kernels"), py::arg("n_covs"),
        py::arg("delta_angle"), py::arg("min_str_range"), py::arg("max_str_range"), py::arg("min_sill"),
        py::arg("max_sill"), py::arg("min_range"), py::arg("max_range"), py::arg("power_a"),
        py::arg("max_distance"), py::arg("max_nei_size"), py::arg("min_partition_size"),
        py::arg("max_partition_size"), py::arg("n_partitions"), py::arg("regularization_const"),
        py::arg("n_centers"), py::arg("n_rays"), py::arg("n_scales"), py::arg("n_iterations"),
        py::arg("n_iterations_without_upgrade"), py::arg("tol"), py::arg("seed") = 12315, py::arg("n_threads") = 0,
        py::arg("debug") = true, Release());
  m.def("compute_ellipsoid_error_idw", &compute_ellipsoid_error_idw, py::arg("ellipsoid"), py::arg("cov_kernel"),
        py::arg("folds"), py::arg("max_distance"), py::arg("max_size"), py::arg("power_a"),
        py::arg("min_partition_size"), py::arg("max_partition_size"), py::arg("n_partitions"),
        py::arg("regularization_const"), py::arg("n_threads") = 0, py::arg("seed") = 2131, Release());
  m.def("compute_covariance_error_idw", &compute_covariance_error_idw, py::arg("cov"), py::arg("folds"),
        py::arg("max_distance"), py::arg("max_size"), py::arg("power_a"), py::arg("min_partition_size"),
        py::arg("max_partition_size"), py::arg("n_partitions"), py::arg("regularization_const"),
        py::arg("n_threads") = 0, py::arg("seed") = 2131, Release());
  m.def("optimize_covariance", &optimize_covariance, py::arg("covs"), py::arg("error_function"),
        py::arg("n_iterations") = 8000, py::arg("n_iterations_without_upgrade") = 8000, py::arg("n_threads") = 0,
        py::arg("debug") = false, Release());

  error_function.def_static("IDW", &create_covariance_idw_error, py::arg("folds"), py::arg("max_distance"),
                            py::arg("power_a") = 3, py::arg("min_partition_size") = 15,
                            py::arg("max_partition_size") = 25, py::arg("n_partitions") = 5,
                            py::arg("regularization_const") = 0.001, py::arg("seed") = 21314, Release());
  error_function.def_static("Custom", &custom_error_function, py::arg("python_callback"));
  error_function.def(
      "__call__",
      [](const CovarianceErrorFunction& f, const std::vector<Covariance>& covariance, int n_threads) {
        return f(covariance, n_threads);
      },
      py::arg("covariance"), py::arg("n_threads") = 0);

  py::class_<ellipsoid_optimization_parameters>(m, "EllipsoidOptimizationParameters", py::module_local())
      .def(py::init([](double power_a, int max_nei_size, int min_partition_size, int max_partitions_size,
                       int n_partitions, int n_centers, int n_rays, int n_scales, int n_iterations,
                       int n_iterations_without_upgrade, double tol, double regularization_const, int seed,
                       int n_threads, bool debug) {
             return ellipsoid_optimization_parameters{power_a,
                                                      max_nei_size,
                                                      min_partition_size,
                                                      max_partitions_size,
                                                      n_partitions,
                                                      n_centers,
                                                      n_rays,
                                                      n_scales,
                                                      n_iterations,
                                                      n_iterations_without_upgrade,
                                                      tol,
                                                      regularization_const,
                                                      seed,
                                                      n_threads,
                                                      debug};
           }),
           py::arg("power_a") = 3, py::arg("max_nei_size") = 400, py::arg("min_partition_size") = 15,
           py::arg("max_partitions_size") = 25, py::arg("n_partitions") = 4, py::arg("n_centers") = 10,
           py::arg("n_rays") = 400, py::arg("n_scales") = 8, py::arg("n_iterations") = 150,
           py::arg("n_iterations_without_upgrade") = 50, py::arg("tol") = 0.002,
           py::arg("regularization_const") = 0.025, py::arg("seed") = 1231, py::arg("n_threads") = 0,
           py::arg("debug") = false);

  // Local covariances, the k-fold ellipsoid fits and the ensembles join the
  // group here, before optimize_ellipsoid.

  m.def("optimize_ellipsoid", &optimize_ellipsoid, py::arg("data_locs"), py::arg("data"), py::arg("cov_kernel"),
        py::arg("min_range"), py::arg("max_range"), py::arg("parameters") = ellipsoid_optimization_parameters(),
        Release());

  // The projection family of the distributions subsystem closes the group.
  register_projection_entries(m);
}

}  // namespace kestrune
