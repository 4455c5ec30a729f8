// The geometry group: clustering, the SpatialFunction class, ellipsoids,
// rotations, directions, random direction sets, neighbourhoods and extreme
// points. Registration order is part of the interface: overloads are tried
// in the order they are defined. An Ellipsoid built from ranges and angles
// refuses NaN and infinite ones by name: a NaN range would count as 1 (the
// rule for ranges of 0 or less), an infinite one would give a singular
// matrix, and a NaN or infinite angle a matrix of NaN.
#include "convert_eigen.hpp"

#include "core/axes.hpp"
#include "core/checks.hpp"
#include "core/directions.hpp"
#include "core/ellipsoid.hpp"
#include "core/extreme_points.hpp"
#include "core/spatial_function.hpp"
#include "registration.hpp"
#include "simulation/simulators.hpp"

namespace py = pybind11;

namespace kestrune {

namespace {

// Covariance computers and simulators reach Python as this one class.
void register_spatial_function(py::module_& m) {
  py::class_<SpatialFunction>(m, "SpatialFunction", py::module_local())
      .def(
          "__call__", [](const SpatialFunction& f, const Vector3d& u) { return f(u); }, py::arg("u"))
      // A simulator reads a NaN point as some finite node or line value:
      // refused here, where callers hand points in (the library's own calls
      // evaluate points it has checked or made).
      .def(
          "simulate",
          [](const SpatialFunction& f, const Points& locs, int n_threads) {
            require_finite_points(locs, "locs");
            return evaluate_simulator(f, locs, n_threads);
          },
          py::arg("locs"), py::arg("n_threads") = 0);
}

void register_ellipsoid_classes(py::module_& m) {
  py::class_<EllipsoidInfo>(m, "EllipsoidInfo", py::module_local())
      .def("r1", [](const EllipsoidInfo& i) { return i.r1; })
      .def("r2", [](const EllipsoidInfo& i) { return i.r2; })
      .def("r3", [](const EllipsoidInfo& i) { return i.r3; })
      .def("azimuth", [](const EllipsoidInfo& i) { return i.azimuth; })
      .def("dip", [](const EllipsoidInfo& i) { return i.dip; })
      .def("rake", [](const EllipsoidInfo& i) { return i.rake; });

  py::class_<Ellipsoid>(m, "Ellipsoid", py::module_local())
      .def(py::init<const Matrix3d&>(), py::arg("anisotropy_matrix"))
      .def(py::init([](double r1, double r2, double r3, double azimuth, double dip, double rake) {
             const double values[6] = {r1, r2, r3, azimuth, dip, rake};
             const char* const names[6] = {"r1", "r2", "r3", "azimuth", "dip", "rake"};
             for (int i = 0; i < 6; ++i) require_finite_setting(values[i], names[i]);
             return Ellipsoid(r1, r2, r3, azimuth, dip, rake);
           }),
           py::arg("r1"), py::arg("r2"), py::arg("r3"), py::arg("azimuth"), py::arg("dip"), py::arg("rake"))
      .def(py::init([](const Vector3d& length, const Vector3d& rotation) {
             require_finite(length, "length");
             require_finite(rotation, "rotation");
             return Ellipsoid(length[0], length[1], length[2], rotation[0], rotation[1], rotation[2]);
           }),
           py::arg("length"), py::arg("rotation"))
      .def(py::init<const EllipsoidInfo&>(), py::arg("ellipsoid_info"))
      .def("info", &Ellipsoid::info)
      .def(
          "forward", [](const Ellipsoid& e, const Vector3d& p) { return e.forward(p); }, py::arg("location"))
      .def(
          "backward", [](const Ellipsoid& e, const Vector3d& p) { return e.backward(p); }, py::arg("location"))
      .def(
          "forward", [](const Ellipsoid& e, const Points& locs, int n) { return e.forward(locs, n); },
          py::arg("locs"), py::arg("n_threads") = 0)
      .def(
          "backward", [](const Ellipsoid& e, const Points& locs, int n) { return e.backward(locs, n); },
          py::arg("locs"), py::arg("n_threads") = 0)
      .def("matrix", [](const Ellipsoid& e) -> Matrix3d { return e.matrix(); })
      .def("inv_matrix", [](const Ellipsoid& e) -> Matrix3d { return e.inv_matrix(); })
      .def("surface", &Ellipsoid::surface, py::arg("n_points") = 600, py::arg("seed") = 12546)
      .def("volume", &Ellipsoid::volume, py::arg("n_points") = 600, py::arg("n_lags") = 300,
           py::arg("seed") = 12356)
      .def("directions", &Ellipsoid::directions, py::arg("n_directions") = 600, py::arg("n_lags") = 300,
           py::arg("seed") = 12356)
      .def("major_axis", &Ellipsoid::major_axis)
      .def("mid_axis", &Ellipsoid::mid_axis)
      .def("minor_axis", &Ellipsoid::minor_axis)
      .def("__str__", &Ellipsoid::to_string);

  m.def("Rotation", &Rotation, py::arg("azimuth"), py::arg("dip"), py::arg("rake") = 0);
}

void register_random_spheres(py::module_& m) {
  m.def("generate_random_semisphere", &generate_random_semisphere, py::arg("size"), py::arg("seed") = 0);
  m.def("generate_random_sphere", &generate_random_sphere, py::arg("size"), py::arg("seed") = 0);
}

void register_axis_utilities(py::module_& m) {
  m.def("extract_ellipsoid_info", &extract_ellipsoid_info, py::arg("T"));
  m.def("sort_matrix3d", &sort_matrix3d, py::arg("T"), py::arg("orthogonalize") = true);
  m.def("orthogonolize_axes", &orthogonolize_axes, py::arg("T"), py::arg("sort") = true);
  m.def("Direction", &Direction, py::arg("azimuth"), py::arg("dip"));
}

// Extreme points and the random rotation search come first, then random rotations and ellipsoids.
void register_random_models(py::module_& m) {
  m.def("optimize_rotation", &optimize_rotation, py::arg("locations"), py::arg("sample_size") = 30000,
        py::arg("n_iterations") = 20000, py::arg("n_threads") = 0, py::arg("seed") = 12356,
        py::arg("use_fixed_samples") = true, py::arg("n_rays") = 600);
  m.def("extreme_points", &extreme_points, py::arg("locations"), py::arg("n_rays") = 600, py::arg("seed") = 121315,
        py::arg("n_threads") = 0);
  m.def("generate_rotations", &generate_rotations, py::arg("n_rays"), py::arg("seed"), py::arg("tol"));
  m.def("generate_ellipsoids", &generate_ellipsoids, py::arg("min_range"), py::arg("max_range"), py::arg("n_rays"),
        py::arg("n_scales"), py::arg("seed"), py::arg("tol"));
}

}  // namespace

void register_geometry_module(py::module_& m) {
  register_clustering_module(m);
  register_spatial_function(m);
  register_ellipsoid_classes(m);
  register_random_spheres(m);
  register_axis_utilities(m);
  register_neighborhood_module(m);
  register_random_models(m);
}

}  // namespace kestrune
