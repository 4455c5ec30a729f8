// The Python face of clustering by angular distance, registered first in the
// geometry group. The functions are bound directly: labels cross as lists of int and
// the angular distance table as a dict of dicts.
#include "convert_eigen.hpp"

#include "core/clustering.hpp"
#include "registration.hpp"

namespace py = pybind11;

namespace kestrune {

void register_clustering_module(py::module_& m) {
  m.def("compute_angular_distance", &compute_angular_distance, py::arg("A"), py::arg("B"), py::arg("C"));
  m.def("find_clusters", &find_clusters, py::arg("locs"), py::arg("anisotropy"), py::arg("r_tol"),
        py::arg("angular_tol"), py::arg("support_threshold"), py::arg("min_support_size"), py::arg("n_threads") = 0);
  m.def("compute_angular_distance_between_clusters", &compute_angular_distance_between_clusters,
        py::arg("anisotropy"), py::arg("locs"), py::arg("clusters"), py::arg("r_tol"));
  m.def("merge_clusters", &merge_clusters, py::arg("D"), py::arg("locs"), py::arg("clusters"), py::arg("ignored_ids"),
        py::arg("angular_tol"), py::arg("r_tol"), py::arg("ani"));
}

}  // namespace kestrune
