// The grid group: CartesianGrid, BlockModel and BoundingBox, then
// create_random_drillholes. Every entry is a method (no properties). Cell
// indices arrive as 32-bit ints, so a Python int beyond 32 bits matches no
// overload; overloads are tried in the order they are defined here.
#include "convert_eigen.hpp"

#include "core/checks.hpp"
#include "core/drillholes.hpp"
#include "core/grid.hpp"
#include "registration.hpp"

namespace py = pybind11;

namespace kestrune {

namespace {

// origin and rotation become Python default values while the class is being registered, and all
// three constructors share them, so leaving them out means the same in each.
void register_cartesian_grid(py::module_& m, const Vector3d& origin, const Vector3d& rotation) {
  // Each constructor takes two of length, number_of_cells and cell_size. Keywords settle the
  // choice: with length and cell_size the first constructor is ruled out because it has no
  // cell_size, and the third because number_of_cells is absent. The trailing Vector3d on cell_size
  // gives Python a plain vector of its own. index has no named arguments, so it is called by
  // position only; grid(i, j, k) and grid(i) differ by their number of arguments.
  py::class_<CartesianGrid>(m, "CartesianGrid", py::module_local())
      .def(py::init<const Vector3d&, const IndexTriple&, const Vector3d&, const Vector3d&>(), py::arg("length"),
           py::arg("number_of_cells"), py::arg("origin") = origin, py::arg("rotation") = rotation)
      .def(py::init<const Vector3d&, const Vector3d&, const Vector3d&, const Vector3d&>(), py::arg("length"),
           py::arg("cell_size"), py::arg("origin") = origin, py::arg("rotation") = rotation)
      .def(py::init<const IndexTriple&, const Vector3d&, const Vector3d&, const Vector3d&>(),
           py::arg("number_of_cells"), py::arg("cell_size"), py::arg("origin") = origin,
           py::arg("rotation") = rotation)
      .def("cell_size", [](const CartesianGrid& g) -> Vector3d { return g.cell_size(); })
      .def("locations", &CartesianGrid::locations)
      .def("__len__", &CartesianGrid::size)
      .def("index", [](const CartesianGrid& g, int i, int j, int k) { return g.index(i, j, k); })
      .def(
          "__call__", [](const CartesianGrid& g, int i, int j, int k) { return g.coordinates_of_ijk(i, j, k); },
          py::arg("i"), py::arg("j"), py::arg("k"))
      .def(
          "__call__", [](const CartesianGrid& g, int i) { return g.coordinates_of_index(i); }, py::arg("i"))
      .def("number_of_cells", [](const CartesianGrid& g) { return g.number_of_cells(); })
      .def(
          "ijk", [](const CartesianGrid& g, int i) { return g.ijk(i); }, py::arg("i"))
      .def("transformation", [](const CartesianGrid& g) { return g.transformation(); })
      .def("corners", [](const CartesianGrid& g) { return g.corners(); })
      .def("bounding_box", &CartesianGrid::bounding_box);
}

// len() and full_size answer different questions: the first comes from number_of_active_cells, the
// second from the size of the base grid.
void register_block_model(py::module_& m) {
  // cell_size, number_of_cells and full_size are read from the base grid, so the mask plays no
  // part in them. The base_grid method returns by value: Python gets its own copy, which stays
  // valid after the model is gone. Because __len__ is defined, a model whose length is 0 counts as
  // false in a Python condition.
  py::class_<BlockModel>(m, "BlockModel", py::module_local())
      .def(py::init<const CartesianGrid&, const std::vector<bool>&>(), py::arg("base_grid"), py::arg("mask"))
      .def("cell_size", [](const BlockModel& b) -> Vector3d { return b.base_grid().cell_size(); })
      .def("base_grid", [](const BlockModel& b) { return b.base_grid(); })
      .def("locations", &BlockModel::locations)
      .def("__len__", &BlockModel::number_of_active_cells)
      .def("full_size", [](const BlockModel& b) { return b.base_grid().size(); })
      .def(
          "__call__", [](const BlockModel& b, int i, int j, int k) { return b.coordinates_of_ijk(i, j, k); },
          py::arg("i"), py::arg("j"), py::arg("k"))
      .def(
          "__call__", [](const BlockModel& b, int i) { return b.coordinates_of_index(i); }, py::arg("i"))
      .def("number_of_cells", [](const BlockModel& b) { return b.base_grid().number_of_cells(); })
      .def(
          "ijk", [](const BlockModel& b, int i) { return b.ijk(i); }, py::arg("i"))
      .def("bounding_box", &BlockModel::bounding_box);
}

void register_bounding_box(py::module_& m) {
  py::class_<BoundingBox>(m, "BoundingBox", py::module_local())
      // The library's own boxes pass over NaN coordinates; one of a caller's
      // points would then silently be left out of its box.
      .def(py::init([](const Points& corners) {
             // The check must come before the construction, as the box itself would not report
             // such a point. Boxes obtained from the bounding_box methods of the grid classes do
             // not pass through this constructor.
             require_finite_points(corners, "corners");
             return BoundingBox(corners);
           }),
           py::arg("corners"))
      .def("corners", [](const BoundingBox& b) { return b.corners(); })
      .def("lower", [](const BoundingBox& b) -> Vector3d { return b.lower(); })
      .def("upper", [](const BoundingBox& b) -> Vector3d { return b.upper(); })
      .def("length", [](const BoundingBox& b) -> Vector3d { return b.length(); });
}

}  // namespace

// Ellipsoid must already be registered when this runs, because create_random_drillholes has one as
// a default value and pybind11 converts defaults at definition time. Called before
// register_geometry_module, it would throw and the import would fail.
void register_grid_module(py::module_& m) {
  // A grid made without a rotation gets (90, 0, 0), not three zeros. Changing the values here
  // changes the default of all three constructors.
  register_cartesian_grid(m, Vector3d(0, 0, 0), Vector3d(90, 0, 0));
  register_block_model(m);
  register_bounding_box(m);

  // The default deformation is one Python object made at registration and used for each call that
  // omits it; the function takes it by const reference.
  m.def(
      "create_random_drillholes",
      [](double l1, double l2, int n_drillholes, double min_azimuth, double max_azimuth, double min_dip,
         double max_dip, double min_length, double max_length, double min_dist_to_bottom, double max_dist_to_bottom,
         int min_n_samples_by_dh, int max_n_samples_by_dh, const Ellipsoid& deformation, int seed) {
        // The thirteen values fill the layout by position. Braces refuse narrowing, so an int
        // variable in the place of a double, or the reverse, does not compile; two exchanged
        // doubles, such as max_azimuth and min_dip, would pass unnoticed.
        const DrillholeLayout layout{l1, l2, n_drillholes, min_azimuth, max_azimuth, min_dip, max_dip, min_length,
                                     max_length, min_dist_to_bottom, max_dist_to_bottom, min_n_samples_by_dh,
                                     max_n_samples_by_dh};
        // The deformation and the seed stay outside the layout. Without a seed each call passes
        // 121415, so pass different seeds to ask for different sets.
        return create_random_drillholes(layout, deformation, seed);
      },
      py::arg("l1"), py::arg("l2"), py::arg("n_drillholes"), py::arg("min_azimuth"), py::arg("max_azimuth"),
      py::arg("min_dip"), py::arg("max_dip"), py::arg("min_length"), py::arg("max_length"),
      py::arg("min_dist_to_bottom"), py::arg("max_dist_to_bottom"), py::arg("min_n_samples_by_dh"),
      py::arg("max_n_samples_by_dh"), py::arg("deformation") = Ellipsoid(1, 1, 1, 0, 0, 0), py::arg("seed") = 121415);
}

}  // namespace kestrune
