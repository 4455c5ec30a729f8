// The projection entries of the optimisation group: Projection, Isomorphism,
// IsomorphismParameters and their fits, registered after the group's own
// entries. The fits release the interpreter lock (they call no Python); the
// classes keep it. IsomorphismParameters is a global type, so that other
// extension modules can pass its instances on.
#include "convert.hpp"

#include "core/covariance.hpp"
#include "distributions/isomorphism.hpp"
#include "distributions/projection.hpp"
#include "distributions/projection_fit.hpp"
#include "kernel_names.hpp"
#include "registration.hpp"

namespace py = pybind11;

namespace kestrune {

// Turns Python arguments into C++ values and passes them to the fitting and mapping code. Every
// kernel name goes through checked_kernel_name first; the fits and the parameter class then parse
// it to a Covariance::Type, while the two mapping classes pass the checked name on. Numbers are
// gathered in a settings object before a fit starts. The order of registration matters: pybind11
// tries overloads of one name in the order they were added, and a default argument of a bound type
// needs that type registered beforehand.
void register_projection_entries(py::module_& m) {
  using Release = py::call_guard<py::gil_scoped_release>;
  using Pair = std::pair<std::vector<double>, std::vector<double>>;

  // Both classes are declared before either gets methods, because an Isomorphism constructor takes
  // Projection arguments and pybind11 writes Python type names into signatures only for types it
  // already knows. module_local keeps the registration inside this extension, so another one may
  // bind the same C++ type without a clash.
  py::class_<Projection<double>> projection(m, "Projection", py::module_local());
  py::class_<Isomorphism> isomorphism(m, "Isomorphism", py::module_local());

  // The argument count separates the two forms of forward and backward: n_threads has no default,
  // so forward(0.5) takes the scalar form and forward([0.5], 2) the list form. A list without
  // n_threads matches neither and raises TypeError.
  isomorphism
      .def(py::init([](const Pair& parameters, const std::string& kernel) {
             // One kernel name serves both parameter vectors of the pair. Directions with
             // different kernels need the other constructor, which takes two finished projections.
             return Isomorphism(parameters, checked_kernel_name(kernel, "kernel"));
           }),
           py::arg("parameters"), py::arg("kernel") = "exponential")
      .def(py::init<const Projection<double>&, const Projection<double>&>(), py::arg("forward_proj"),
           py::arg("backward_proj"))
      .def("serialize", &Isomorphism::serialize)
      .def(
          "forward", [](const Isomorphism& iso, double u) { return iso.forward(u); }, py::arg("u"))
      .def(
          "forward",
          [](const Isomorphism& iso, const FloatList& u, int n_threads) { return iso.forward(u.values, n_threads); },
          py::arg("u"), py::arg("n_threads"))
      .def(
          "backward", [](const Isomorphism& iso, double u) { return iso.backward(u); }, py::arg("u"))
      .def(
          "backward",
          [](const Isomorphism& iso, const FloatList& u, int n_threads) { return iso.backward(u.values, n_threads); },
          py::arg("u"), py::arg("n_threads"));

  // No backward is bound here: a projection maps one way, and the inverse direction is a second
  // projection held by an Isomorphism.
  projection
      .def(py::init([](const FloatList& parameters, const std::string& kernel) {
             return make_projection(parameters.values, checked_kernel_name(kernel, "kernel"));
           }),
           py::arg("parameters"), py::arg("kernel") = "exponential")
      .def("serialize", &Projection<double>::serialize)
      .def(
          "forward", [](const Projection<double>& p, double u) { return p.forward(u); }, py::arg("u"))
      .def(
          "forward",
          [](const Projection<double>& p, const FloatList& u, int n_threads) {
            return project_forward_parallel(p, u.values, n_threads);
          },
          py::arg("u"), py::arg("n_threads"));

  // The guard drops the lock after the arguments are converted and takes it back before the result
  // is cast, so the lambda body must not touch Python objects. An exception thrown inside unwinds
  // the guard first and is translated with the lock held. The py::arg names are matched to the
  // lambda's parameters by position alone: swapping two neighbours of the same type still compiles
  // and sends values to the wrong setting.
  m.def(
      "optimize_projection",
      [](const FloatList& source, const FloatList& target, const std::string& kernel, int n_centers,
         double min_weight, double max_weight, double min_beta, double max_beta, double min_center,
         double max_center, int n_partitions, int min_partition_size, int max_partition_size, double cauchy_loss,
         int n_iterations, int n_threads, int seed, bool debug) {
        const Covariance::Type code = parse_cov_type(checked_kernel_name(kernel, "kernel"));
        // Fields are set by name because long runs of doubles and ints would be easy to transpose
        // in a positional call.
        ProjectionFitSettings settings;
        settings.kernel = code;
        settings.n_centers = n_centers;
        settings.min_weight = min_weight;
        settings.max_weight = max_weight;
        settings.min_beta = min_beta;
        settings.max_beta = max_beta;
        settings.min_center = min_center;
        settings.max_center = max_center;
        settings.n_partitions = n_partitions;
        settings.min_partition_size = min_partition_size;
        settings.max_partition_size = max_partition_size;
        settings.cauchy_loss = cauchy_loss;
        settings.n_iterations = n_iterations;
        settings.n_threads = n_threads;
        settings.seed = seed;
        settings.debug = debug;
        return optimize_projection(source.values, target.values, settings);
      },
      py::arg("source"), py::arg("target"), py::arg("kernel"), py::arg("n_centers"), py::arg("min_weight"),
      py::arg("max_weight"), py::arg("min_beta"), py::arg("max_beta"), py::arg("min_center"),
      py::arg("max_center"), py::arg("n_partitions"), py::arg("min_partition_size"), py::arg("max_partition_size"),
      py::arg("cauchy_loss"), py::arg("n_iterations"), py::arg("n_threads") = 0, py::arg("seed") = 123145,
      py::arg("debug") = false, Release());

  // This form spells out every bound and has 19 arguments without a default, so a short call falls
  // through to the overload registered at the end.
  m.def(
      "optimize_isomorphism",
      [](const FloatList& source, const FloatList& target, const std::string& kernel_type_forward,
         int n_centers_forward, double min_beta_forward, double max_beta_forward,
         const std::string& kernel_type_backward, int n_centers_backward, double min_beta_backward,
         double max_beta_backward, double min_weight, double max_weight, double min_center, double max_center,
         int n_partitions, int min_partition_size, int max_partition_size, double cauchy_loss, int n_iterations,
         int n_threads, int seed, bool debug) {
        const Covariance::Type forward =
            parse_cov_type(checked_kernel_name(kernel_type_forward, "kernel_type_forward"));
        const Covariance::Type backward =
            parse_cov_type(checked_kernel_name(kernel_type_backward, "kernel_type_backward"));
        // Holds the forward direction. With 27 forward and 33 backward centres, n_centers is 27
        // here and the 33 reaches the fit only through backward_fit_settings.
        ProjectionFitSettings settings;
        settings.kernel = forward;
        settings.n_centers = n_centers_forward;
        settings.min_weight = min_weight;
        settings.max_weight = max_weight;
        settings.min_beta = min_beta_forward;
        settings.max_beta = max_beta_forward;
        settings.min_center = min_center;
        settings.max_center = max_center;
        settings.n_partitions = n_partitions;
        settings.min_partition_size = min_partition_size;
        settings.max_partition_size = max_partition_size;
        settings.cauchy_loss = cauchy_loss;
        settings.n_iterations = n_iterations;
        settings.n_threads = n_threads;
        settings.seed = seed;
        settings.debug = debug;
        // The same settings object is the forward configuration and the base of the backward one,
        // so it must be complete by now. Don't move it into the call: argument evaluation order is
        // unspecified, and backward_fit_settings could read a moved-from object.
        return optimize_isomorphism(
            source.values, target.values, settings,
            backward_fit_settings(settings, backward, n_centers_backward, min_beta_backward, max_beta_backward));
      },
      py::arg("source"), py::arg("target"), py::arg("kernel_type_forward"), py::arg("n_centers_forward"),
      py::arg("min_beta_forward"), py::arg("max_beta_forward"), py::arg("kernel_type_backward"),
      py::arg("n_centers_backward"), py::arg("min_beta_backward"), py::arg("max_beta_backward"),
      py::arg("min_weight"), py::arg("max_weight"), py::arg("min_center"), py::arg("max_center"),
      py::arg("n_partitions"), py::arg("min_partition_size"), py::arg("max_partition_size"), py::arg("cauchy_loss"),
      py::arg("n_iterations"), py::arg("n_threads") = 0, py::arg("seed") = 123145, py::arg("debug") = false,
      Release());

  // This must run before any def that uses IsomorphismParameters() as a default, here or in the
  // PPMT group, since pybind11 converts defaults during registration and fails on an unknown type.
  // Without module_local, a second extension registering the same type would clash. Partition
  // sizes are doubles, unlike the ints of the explicit fits: the default 0.5 would become 0 in an
  // int.
  py::class_<IsomorphismParameters>(m, "IsomorphismParameters")
      .def(py::init([](const std::string& kernel_forward, int n_centers_forward, const std::string& kernel_backward,
                       int n_centers_backward, double weight_tol, double center_tol, double min_beta,
                       double max_beta, double min_partition_size, double max_partition_size, int n_partitions,
                       double cauchy_loss, int n_iterations, int n_threads, int seed, bool debug) {
             // Parsing names in the constructor makes a bad one fail when the object is built, not
             // later in a fit.
             const Covariance::Type forward = parse_cov_type(checked_kernel_name(kernel_forward, "kernel_forward"));
             const Covariance::Type backward = parse_cov_type(checked_kernel_name(kernel_backward, "kernel_backward"));
             // Each field assigned below comes from the caller or from the py::arg defaults, so
             // those replace the struct's own initial values. A default changed in one place does
             // not follow in the other.
             IsomorphismParameters p;
             p.kernel_forward = forward;
             p.n_centers_forward = n_centers_forward;
             p.kernel_backward = backward;
             p.n_centers_backward = n_centers_backward;
             p.weight_tol = weight_tol;
             p.center_tol = center_tol;
             p.min_beta = min_beta;
             p.max_beta = max_beta;
             p.min_partition_size = min_partition_size;
             p.max_partition_size = max_partition_size;
             p.n_partitions = n_partitions;
             p.cauchy_loss = cauchy_loss;
             p.n_iterations = n_iterations;
             p.n_threads = n_threads;
             p.seed = seed;
             p.debug = debug;
             return p;
           }),
           py::arg("kernel_forward") = "exponential", py::arg("n_centers_forward") = 27,
           py::arg("kernel_backward") = "exponential", py::arg("n_centers_backward") = 33,
           py::arg("weight_tol") = 10.0, py::arg("center_tol") = 10.0, py::arg("min_beta") = 1e-06,
           py::arg("max_beta") = 4.0, py::arg("min_partition_size") = 0.5, py::arg("max_partition_size") = 2,
           py::arg("n_partitions") = 20, py::arg("cauchy_loss") = 0.0, py::arg("n_iterations") = 50,
           py::arg("n_threads") = 0, py::arg("seed") = 123154, py::arg("debug") = false);

  // The default iso_params is built once, at registration, from the C++ struct's own defaults
  // rather than the py::arg list above, and is shared by later calls. Keywords differ from the
  // explicit form too: source_data, not source.
  m.def(
      "optimize_isomorphism",
      [](const FloatList& source_data, const FloatList& target_data, const IsomorphismParameters& iso_params) {
        // iso_params refers to the C++ object inside the Python instance, read here without the
        // lock. The class binds no setters, so Python code cannot change it during the fit.
        return optimize_isomorphism(source_data.values, target_data.values, iso_params);
      },
      py::arg("source_data"), py::arg("target_data"), py::arg("iso_params") = IsomorphismParameters(),
      Release());
}

}  // namespace kestrune
