// The PPMT group: random orthogonal matrices, the SVD helpers and the class
// PPMT. The transform's construction and application release the interpreter
// lock; the matrix helpers keep it. PPMT takes `iso_params` and does not use
// it: its maps are knot tables, not fitted isomorphisms. The matrix forms of forward and backward
// take two-dimensional arrays only: Eigen's caster would read a 1-D array as
// a d x 1 matrix, and the vector forms behind them would never be reached.
#include "convert_eigen.hpp"

#include "core/random.hpp"
#include "distributions/isomorphism.hpp"
#include "distributions/ppmt.hpp"
#include "distributions/rotations.hpp"
#include "registration.hpp"

namespace py = pybind11;

namespace kestrune {

namespace {

// A matrix argument that only a two-dimensional array (or nested sequence)
// converts to.
struct DataMatrix {
  Eigen::MatrixXd values;
};

}  // namespace

}  // namespace kestrune

namespace pybind11::detail {

template <>
struct type_caster<kestrune::DataMatrix> {
  using Inner = type_caster<Eigen::MatrixXd>;

 public:
  PYBIND11_TYPE_CASTER(kestrune::DataMatrix, Inner::name);

  bool load(handle src, bool convert) {
    if (!convert && !isinstance<array_t<double>>(src)) return false;
    array arr = array::ensure(src);
    if (!arr || arr.ndim() != 2) return false;
    Inner inner;
    if (!inner.load(arr, convert)) return false;
    value.values = std::move(static_cast<Eigen::MatrixXd&>(inner));
    return true;
  }
};

}  // namespace pybind11::detail

namespace kestrune {

void register_ppmt_module(py::module_& m) {
  using Release = py::call_guard<py::gil_scoped_release>;

  m.def(
      "create_random_rotation",
      [](int N, double min_v, double max_v, int seed) {
        RNG engine = make_engine(seed);
        return create_random_rotation(N, min_v, max_v, engine);
      },
      py::arg("N"), py::arg("min_v"), py::arg("max_v"), py::arg("seed"));
  m.def(
      "create_random_orthogonal_matrix",
      [](int N, double min_v, double max_v, int seed) {
        RNG engine = make_engine(seed);
        return create_random_orthogonal_matrix(N, min_v, max_v, engine);
      },
      py::arg("N"), py::arg("min_v"), py::arg("max_v"), py::arg("seed"));
  m.def("compute_svd_decomposition", &compute_svd_decomposition, py::arg("A"), py::arg("is_surface") = false);
  m.def("compute_optimum_rotation", &compute_optimum_rotation, py::arg("A"), py::arg("is_surface") = false);

  py::class_<PPMT>(m, "PPMT", py::module_local())
      .def(py::init([](const Eigen::MatrixXd& data, int n_steps, double prob_random_rotation,
                       const IsomorphismParameters& iso_params, int n_threads, int seed, double min_v,
                       double max_v, double extrapolation_tol, int n_bins) {
             // Not used (the maps are read from the data), but a setting
             // without a meaning is refused as everywhere else.
             iso_params.check();
             py::gil_scoped_release release;
             return PPMT(data, n_steps, prob_random_rotation, n_threads, seed, min_v, max_v, extrapolation_tol,
                         n_bins);
           }),
           py::arg("data"), py::arg("n_steps"), py::arg("prob_random_rotation") = 0.37,
           py::arg("iso_params") = IsomorphismParameters(), py::arg("n_threads") = 0,
           py::arg("seed") = 123154, py::arg("min_v") = -10.0, py::arg("max_v") = 10.0,
           py::arg("extrapolation_tol") = 0.1, py::arg("n_bins") = 200)
      .def(
          "forward",
          [](const PPMT& ppmt, const DataMatrix& data, int n_threads) { return ppmt.forward(data.values, n_threads); },
          py::arg("data"), py::arg("n_threads") = 0, Release())
      .def(
          "backward",
          [](const PPMT& ppmt, const DataMatrix& data, int n_threads) {
            return ppmt.backward(data.values, n_threads);
          },
          py::arg("data"), py::arg("n_threads") = 0, Release())
      .def(
          "forward", [](const PPMT& ppmt, const Eigen::VectorXd& u) { return ppmt.forward(u); }, py::arg("u"),
          Release())
      .def(
          "backward", [](const PPMT& ppmt, const Eigen::VectorXd& u) { return ppmt.backward(u); }, py::arg("u"),
          Release());
}

}  // namespace kestrune
