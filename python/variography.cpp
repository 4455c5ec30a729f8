// The variogram group: the variogram computer, the ExperimentalVariogram
// record, the FFT variograms, the pairwise variogram and the smoothing.
// Registration order is part of the interface (overloads are tried in it:
// get_variogram by angles before by vector, compute_variogram by points, grid,
// block model). The pairwise variogram and the smoothing release the
// interpreter lock; the FFT variograms and the record's queries hold it.
#include "convert_eigen.hpp"

#include "registration.hpp"
#include "variography/exp_variogram.hpp"
#include "variography/experimental_variogram.hpp"
#include "variography/smoothing.hpp"
#include "variography/varmap.hpp"

namespace py = pybind11;

namespace kestrune {

namespace {

// How the three compute_variogram overloads read the map, filled by member
// name from their keywords.
VarmapSampling varmap_sampling(int n_directions, int n_lags, double bandwidth, int seed) {
  VarmapSampling sampling;
  sampling.n_directions = n_directions;
  sampling.n_lags = n_lags;
  sampling.bandwidth = bandwidth;
  sampling.seed = seed;
  return sampling;
}

}  // namespace

void register_variogram_module(py::module_& m) {
  m.def("variogram_computer", &create_variogram_computer, py::arg("cov"), py::arg("data_var"));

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

  // The data are a FloatList: a float64 array is copied from its buffer, not
  // read element by element (a 63^3 grid's data took 20 ms that way).
  m.def("compute_variogram",
        [](const Points& corners, const Points& locations, const FloatList& data, int nx, int ny, int nz,
           int n_directions, int n_lags, double bandwidth, int n_threads, int seed, const Vector3d& origin,
           const Vector3d& rotation) {
          return compute_variogram(corners, locations, data.values, nx, ny, nz,
                                   varmap_sampling(n_directions, n_lags, bandwidth, seed), n_threads, origin, rotation);
        },
        py::arg("corners"), py::arg("locations"), py::arg("data"), py::arg("nx"), py::arg("ny"), py::arg("nz"),
        py::arg("n_directions"), py::arg("n_lags"), py::arg("bandwidth"), py::arg("n_threads") = 0,
        py::arg("seed") = 12415, py::arg("origin") = Vector3d(0.0, 0.0, 0.0),
        py::arg("rotation") = Vector3d(90.0, 0.0, 0.0));
  m.def("compute_variogram",
        [](const CartesianGrid& grid, const FloatList& data, int n_directions, int n_lags, double bandwidth,
           int n_threads, int seed, int nx, int ny, int nz) {
          return compute_variogram(grid, data.values, varmap_sampling(n_directions, n_lags, bandwidth, seed), n_threads,
                                   nx, ny, nz);
        },
        py::arg("cartesian_grid"), py::arg("data"), py::arg("n_directions"), py::arg("n_lags"), py::arg("bandwidth"),
        py::arg("n_threads") = 0, py::arg("seed") = 12415, py::arg("nx") = 200, py::arg("ny") = 200,
        py::arg("nz") = 200);
  m.def("compute_variogram",
        [](const BlockModel& block_model, const FloatList& data, int n_directions, int n_lags, double bandwidth,
           int n_threads, int seed, int nx, int ny, int nz) {
          return compute_variogram(block_model, data.values, varmap_sampling(n_directions, n_lags, bandwidth, seed),
                                   n_threads, nx, ny, nz);
        },
        py::arg("block_model"), py::arg("data"), py::arg("n_directions"), py::arg("n_lags"), py::arg("bandwidth"),
        py::arg("n_threads") = 0, py::arg("seed") = 12415, py::arg("nx") = 200, py::arg("ny") = 200,
        py::arg("nz") = 200);

  // seed belongs to the Python signature only: the directions and lags are
  // drawn from a fixed seed, and the computation never read it.
  m.def(
      "compute_exp_variogram",
      [](const Points& data_locs, const std::vector<double>& data_values, int n_centers, double angle_tol, int n_lags,
         double lag_tol, double bandwidth, int window_size, int n_directions, double tol, int n_threads,
         int /*seed*/) {
        ExpVariogramSettings settings;
        settings.n_centers = n_centers;
        settings.angle_tol = angle_tol;
        settings.n_lags = n_lags;
        settings.lag_tol = lag_tol;
        settings.bandwidth = bandwidth;
        settings.window_size = window_size;
        settings.n_directions = n_directions;
        settings.tol = tol;
        return compute_exp_variogram(data_locs, data_values, settings, n_threads);
      },
      py::arg("data_locs"), py::arg("data_values"), py::arg("n_centers") = 60, py::arg("angle_tol") = 5,
      py::arg("n_lags") = 75, py::arg("lag_tol") = 0.001, py::arg("bandwidth") = 0.02, py::arg("window_size") = 2,
      py::arg("n_directions") = 300, py::arg("tol") = 0.01, py::arg("n_threads") = 0, py::arg("seed") = 12415,
      py::call_guard<py::gil_scoped_release>());
  m.def("smooth_variogram", &smooth_variogram, py::arg("vario"), py::arg("n_lags"), py::arg("max_n_neis"),
        py::arg("max_r"), py::arg("bandwidth"), py::arg("power_a"), py::arg("max_weight"), py::arg("sampling_size"),
        py::arg("n_threads") = 0, py::arg("seed") = 123151, py::call_guard<py::gil_scoped_release>());
}

}  // namespace kestrune
