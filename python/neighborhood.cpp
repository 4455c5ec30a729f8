// The Python face of Neighborhood, registered among the geometry classes. The point
// list converted from Python is handed over to the neighbourhood, not copied
// again; the object is built once on the heap and never moves, as the tree
// refers to its points by address. The points and every centre must be
// finite: a NaN coordinate has no distance, and a search around or over it
// finds nothing or an arbitrary point.
#include "convert_eigen.hpp"

#include <memory>

#include "core/checks.hpp"
#include "core/neighborhood.hpp"
#include "registration.hpp"

namespace py = pybind11;

namespace kestrune {

void register_neighborhood_module(py::module_& m) {
  py::class_<Neighborhood>(m, "Neighborhood", py::module_local())
      .def(py::init([](Points locations, const Ellipsoid& ellipsoid) {
             require_finite_points(locations, "locations");
             return std::make_unique<Neighborhood>(std::move(locations), ellipsoid);
           }),
           py::arg("locations"), py::arg("ellipsoid"))
      .def(py::init([](Points locations) {
             require_finite_points(locations, "locations");
             return std::make_unique<Neighborhood>(std::move(locations));
           }),
           py::arg("locations"))
      .def(
          "find_neighbors",
          [](const Neighborhood& n, const Vector3d& center, int max_size) {
            require_finite(center, "center");
            return n.find_neighbors(center, max_size);
          },
          py::arg("center"), py::arg("max_size"))
      .def(
          "find_neighbors",
          [](const Neighborhood& n, const Vector3d& center, double max_radius) {
            require_finite(center, "center");
            return n.find_neighbors(center, max_radius);
          },
          py::arg("center"), py::arg("max_radius"))
      // Positional only, without a keyword name.
      .def("nearest_neighbor", [](const Neighborhood& n, const Vector3d& center) {
        require_finite(center, "center");
        return n.nearest_neighbor(center);
      });
}

}  // namespace kestrune
