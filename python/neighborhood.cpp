// The Python face of Neighborhood, registered among the geometry classes. The point
// list converted from Python is handed over to the neighbourhood, not copied
// again; the object is built once on the heap and never moves, as the tree
// refers to its points by address.
#include "convert_eigen.hpp"

#include <memory>

#include "core/neighborhood.hpp"
#include "registration.hpp"

namespace py = pybind11;

namespace kestrune {

void register_neighborhood_module(py::module_& m) {
  using Knn = std::vector<std::size_t> (Neighborhood::*)(const Vector3d&, int) const;
  using Radius = std::vector<std::size_t> (Neighborhood::*)(const Vector3d&, double) const;

  py::class_<Neighborhood>(m, "Neighborhood", py::module_local())
      .def(py::init([](Points locations, const Ellipsoid& ellipsoid) {
             return std::make_unique<Neighborhood>(std::move(locations), ellipsoid);
           }),
           py::arg("locations"), py::arg("ellipsoid"))
      .def(py::init([](Points locations) { return std::make_unique<Neighborhood>(std::move(locations)); }),
           py::arg("locations"))
      .def("find_neighbors", static_cast<Knn>(&Neighborhood::find_neighbors), py::arg("center"), py::arg("max_size"))
      .def("find_neighbors", static_cast<Radius>(&Neighborhood::find_neighbors), py::arg("center"),
           py::arg("max_radius"))
      .def("nearest_neighbor", &Neighborhood::nearest_neighbor);
}

}  // namespace kestrune
