// The fft submodule: spectra of one-dimensional signals and the projection of
// signals onto a line. SpectralData1D is a global type, not local to this
// module, so that other extension modules can exchange its instances.
#include "convert.hpp"

#include "registration.hpp"
#include "simulation/projection_1d.hpp"
#include "simulation/spectral.hpp"

namespace py = pybind11;

namespace kestrune {

void register_fft_module(py::module_& m) {
  py::module_ fft = m.def_submodule("fft");

  py::class_<SpectralData1D>(fft, "SpectralData1D")
      .def(py::init<std::vector<double>, std::vector<double>>(), py::arg("magnitude"), py::arg("phase"))
      .def_static("forward", &SpectralData1D::forward, py::arg("data"))
      .def("backward", &SpectralData1D::backward)
      .def("filter_frequencies", &SpectralData1D::filter_frequencies, py::arg("frequencies"))
      .def("polar", &SpectralData1D::polar, py::arg("shift") = false)
      .def("cartesian", &SpectralData1D::cartesian, py::arg("shift") = false)
      .def("__len__", &SpectralData1D::size)
      .def("smooth_frequencies", &SpectralData1D::smooth_frequencies, py::arg("window_size"));

  fft.def("project_to_line", &project_to_line, py::arg("x"), py::arg("data"), py::arg("b"), py::arg("power_a"),
          py::arg("n_points"), py::arg("window_size"));
  fft.def("project_back_to_source", &project_back_to_source, py::arg("target_x"), py::arg("source_x"),
          py::arg("source_data"), py::arg("dr"), py::arg("b"), py::arg("power_a"));
}

}  // namespace kestrune
