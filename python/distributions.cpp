// The distributions group: RNG, Distribution with its sampling methods, the
// twelve factories, NScore, PDF and CDF, in their registration order. Every
// call holds the interpreter lock, the parallel forms included: none of this
// work calls back into Python. List arguments use FloatList, so float64
// arrays copy by their buffer.
#include "convert.hpp"

#include "distributions/distribution.hpp"
#include "distributions/distribution_transform.hpp"
#include "distributions/sampled_table.hpp"
#include "registration.hpp"

namespace py = pybind11;

namespace kestrune {

namespace {

using Sample = std::vector<double> (*)(const Distribution&, int, int);
using ParallelSample = std::vector<double> (*)(const Distribution&, int, int, int);

// min, max, median, q90 and q75, in this order, as methods with no argument.
template <class Table>
void def_statistics(py::class_<Table>& cls) {
  // Table is deduced as PDF or CDF at the two calls in register_distribution_module, so both
  // classes must offer these five members on a const object. A statistic added here reaches both
  // Python classes at once.
  cls.def("min", [](const Table& t) { return t.min(); })
      .def("max", [](const Table& t) { return t.max(); })
      .def("median", [](const Table& t) { return t.median(); })
      .def("q90", [](const Table& t) { return t.q90(); })
      .def("q75", [](const Table& t) { return t.q75(); });
}

}  // namespace

// The classes bound here are module_local, so another extension module may register the same C++
// types without a clash. RNG and Distribution come first, so the signatures pybind11 writes for
// the later entries show their Python names rather than the C++ ones.
void register_distribution_module(py::module_& m) {
  // The Python object holds the engine, and Distribution.__call__ takes it by non-const reference:
  // successive draws with one RNG work on that same engine, not on copies that would each start
  // from the same state.
  py::class_<RNG>(m, "RNG", py::module_local()).def(py::init([](int seed) { return make_engine(seed); }),
                                                     py::arg("seed"));

  // No constructor is bound, so Python code gets a Distribution from the factories below. The
  // casts pick the C++ overload of simulate, and the serial one is tried first: simulate(1000, 4)
  // reads 4 as the seed, while simulate(1000, 4, 7) fits only the parallel one, with 4 threads and
  // seed 7. Naming n_threads also selects the parallel form. A call without a seed passes 12515
  // each time, not a fresh value.
  py::class_<Distribution>(m, "Distribution", py::module_local())
      .def(
          "__call__", [](const Distribution& dist, RNG& rng) { return dist(rng); }, py::arg("rng"))
      .def("simulate", static_cast<Sample>(&simulate), py::arg("n"), py::arg("seed") = 12515)
      .def("histogram", &histogram, py::arg("n"), py::arg("seed") = 12515)
      .def("cdf", &cdf, py::arg("n"), py::arg("seed") = 12515)
      .def("simulate", static_cast<ParallelSample>(&simulate), py::arg("N"), py::arg("n_threads") = 0,
           py::arg("seed") = 12515);

  m.def("student_t_distribution", &student_t_distribution, py::arg("n"));
  m.def("fisher_f_distribution", &fisher_f_distribution, py::arg("m"), py::arg("n"));
  m.def("cauchy_distribution", &cauchy_distribution, py::arg("a"), py::arg("b"));
  m.def("chi_squared_distribution", &chi_squared_distribution, py::arg("k"));
  m.def("extreme_value_distribution", &extreme_value_distribution, py::arg("a"), py::arg("b"));
  m.def("weibull_distribution", &weibull_distribution, py::arg("a"), py::arg("b"));
  // The word lambda is reserved in Python, so callers pass this argument by position or as
  // **{"lambda": 2.0}.
  m.def("exponential_distribution", &exponential_distribution, py::arg("lambda"));
  m.def("uniform_distribution", &uniform_distribution, py::arg("a"), py::arg("b"));
  m.def("gaussian_distribution", &gaussian_distribution, py::arg("mean") = 0.0, py::arg("std_dev") = 1.0);
  m.def("gamma_distribution", &gamma_distribution, py::arg("alpha"), py::arg("beta"));
  m.def("lognormal_distribution", &lognormal_distribution, py::arg("m"), py::arg("s"));
  // Both lists are taken by value so that their vectors can be moved on without a second copy; the
  // caller's own array was copied on loading and stays as it was. Leaving weight out passes an
  // empty vector.
  m.def(
      "data_distribution",
      [](FloatList data, FloatList weight) { return data_distribution(std::move(data.values), std::move(weight.values)); },
      py::arg("data"), py::arg("weight") = py::list());

  // The type of z picks between the overloads. A float64 array of shape (1,) goes to the list form
  // although it could convert to a float: the first pass allows no conversions, so the scalar form
  // refuses it and FloatList accepts it.
  py::class_<DistributionTransform>(m, "NScore", py::module_local())
      .def(py::init<const Distribution&, const Distribution&, int, int>(), py::arg("source"), py::arg("target"),
           py::arg("n") = 800000, py::arg("seed") = 12145)
      .def(
          "forward", [](const DistributionTransform& t, double z) { return t.forward(z); }, py::arg("z"))
      .def(
          "backward", [](const DistributionTransform& t, double z) { return t.backward(z); }, py::arg("z"))
      .def(
          "forward", [](const DistributionTransform& t, const FloatList& z, int n_threads) {
            return t.forward(z.values, n_threads);
          },
          py::arg("z"), py::arg("n_threads") = 0)
      .def(
          "backward", [](const DistributionTransform& t, const FloatList& z, int n_threads) {
            return t.backward(z.values, n_threads);
          },
          py::arg("z"), py::arg("n_threads") = 0);

  // Kept in a named variable so that def_statistics can add to the class afterwards. Lists have
  // their own method names here, probs and values, so unlike in NScore the argument type does not
  // choose the method.
  py::class_<PDF> pdf(m, "PDF", py::module_local());
  pdf.def(py::init<const Distribution&, int, int>(), py::arg("dist"), py::arg("N") = 800000, py::arg("seed") = 12145)
      .def(
          "prob", [](const PDF& t, double value, double dv) { return t.prob(value, dv); }, py::arg("value"),
          py::arg("dv") = 0.05)
      .def(
          "value", [](const PDF& t, double prob, double dp) { return t.value(prob, dp); }, py::arg("prob"),
          py::arg("dp") = 0.001)
      .def(
          "probs",
          [](const PDF& t, const FloatList& values, double dv, int n_threads) {
            return t.probs(values.values, dv, n_threads);
          },
          py::arg("values"), py::arg("dv") = 0.05, py::arg("n_threads") = 0)
      .def(
          "values",
          [](const PDF& t, const FloatList& probs, double dp, int n_threads) {
            return t.values(probs.values, dp, n_threads);
          },
          py::arg("probs"), py::arg("dp") = 0.001, py::arg("n_threads") = 0);
  def_statistics(pdf);

  // A local variable called cdf would hide the function of that name, which is bound above as
  // Distribution.cdf.
  py::class_<CDF> cdf_class(m, "CDF", py::module_local());
  cdf_class
      .def(py::init<const Distribution&, int, int>(), py::arg("dist"), py::arg("N") = 800000,
           py::arg("seed") = 12145)
      .def(
          "prob", [](const CDF& t, double value) { return t.prob(value); }, py::arg("value"))
      .def(
          "value", [](const CDF& t, double prob) { return t.value(prob); }, py::arg("prob"))
      .def(
          "probs", [](const CDF& t, const FloatList& values, int n_threads) { return t.probs(values.values, n_threads); },
          py::arg("values"), py::arg("n_threads") = 0)
      .def(
          "values", [](const CDF& t, const FloatList& probs, int n_threads) { return t.values(probs.values, n_threads); },
          py::arg("probs"), py::arg("n_threads") = 0);
  def_statistics(cdf_class);
}

}  // namespace kestrune
