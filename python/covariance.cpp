// The covariance group: the Kernel and Covariance classes and the module
// functions covariance_computer and generate_covariances. Neither class has a
// Python constructor; instances come from the makers and the functions here.
#include "convert_eigen.hpp"

#include "core/covariance.hpp"
#include "registration.hpp"

namespace py = pybind11;

namespace kestrune {

// Hands Python two callable value types and two functions that work with them. A Kernel maps a
// scalar distance to a number, a Covariance does so for a 3-vector. Each class is registered
// before the functions that use it, so that generated signatures show its Python name.
void register_covariance_module(py::module_& m) {
  py::class_<Kernel> kernel(m, "Kernel", py::module_local());
  kernel.def(
      "__call__", [](const Kernel& k, double h) { return k(h); }, py::arg("h"));
  // The getter runs on every access and builds a fresh Kernel, so Kernel.spherical is
  // Kernel.spherical gives False.
  kernel.def_property_readonly_static("spherical", [](const py::object&) { return Kernel(spherical_kernel); });
  kernel.def_property_readonly_static("gaussian", [](const py::object&) { return Kernel(gaussian_kernel); });
  kernel.def_property_readonly_static("exponential", [](const py::object&) { return Kernel(exponential_kernel); });

  py::class_<Covariance> covariance(m, "Covariance", py::module_local());
  covariance.def_static("spherical", &Covariance::spherical, py::arg("sill"), py::arg("ellipsoid"));
  covariance.def_static("gaussian", &Covariance::gaussian, py::arg("sill"), py::arg("ellipsoid"));
  covariance.def_static("exponential", &Covariance::exponential, py::arg("sill"), py::arg("ellipsoid"));
  covariance.def_static("nugget", &Covariance::nugget, py::arg("sill"));
  // This and the two accessors below are methods, not properties: Python must write c.sill(). Each
  // lambda returns by value.
  covariance.def("type", [](const Covariance& c) { return cov_type_name(c.type); });
  covariance.def("ellipsoid", [](const Covariance& c) { return c.anisotropy; });
  covariance.def("sill", [](const Covariance& c) { return c.sill; });
  covariance.def(
      "__call__", [](const Covariance& c, const Vector3d& h) { return c(h); }, py::arg("h"));

  // The lambda fixes the second argument at -1, which Python callers cannot change.
  m.def(
      "covariance_computer", [](const std::vector<Covariance>& covs) { return create_cov_computer(covs, -1); },
      py::arg("covs"));
  // All ten arguments are required. pybind11 checks how many names are given, not their order.
  m.def("generate_covariances", &generate_covariances, py::arg("ellipsoid"), py::arg("n_kernels"),
        py::arg("cov_kernel"), py::arg("n_covs"), py::arg("seed"), py::arg("delta_angle"), py::arg("min_str_range"),
        py::arg("max_str_range"), py::arg("min_sill"), py::arg("max_sill"));
}

}  // namespace kestrune
