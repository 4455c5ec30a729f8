// The optimisation group: the IDW error functions and optimisers, the random
// search and the error-function class with its Python-callable form, the
// local covariance models and the ensembles built on them, and the
// least-squares fits (k-fold ellipsoid, variogram map). The searches release
// the interpreter lock for the whole call, since their workers take it to run
// a Python error function; the fits and ensembles release it too; the
// factories of Python objects and __call__ keep it (the bridge lets go of it
// while it waits).
#include "convert_eigen.hpp"

#include "callback_bridge.hpp"
#include "core/neighborhood.hpp"
#include "kernel_names.hpp"
#include "optimisation/ellipsoid_ensembles.hpp"
#include "optimisation/ensemble_estimation.hpp"
#include "optimisation/ensemble_simulation.hpp"
#include "optimisation/error_functions.hpp"
#include "optimisation/idw_optimisers.hpp"
#include "optimisation/kfold_fit.hpp"
#include "optimisation/local_covariances.hpp"
#include "optimisation/random_search.hpp"
#include "simulation/simulators.hpp"
#include "registration.hpp"
#include "search_settings.hpp"
#include "variography/varfit.hpp"

namespace py = pybind11;

namespace kestrune {

namespace {

// A Python callable (model as a list of new Covariance objects, thread count)
// -> float, behind the process-wide callback mutex. Not checked here: a
// callable that does not fit fails when it is first evaluated.
CovarianceErrorFunction custom_error_function(py::object python_callback) {
  // The dereference relies on init_module, which fills the holder before it registers anything, so
  // the mutex exists by the time Python can call this. A forked child rebuilds the mutex in place,
  // so its address stays the same. The interpreter lock must be held here, since the parameter
  // owns a reference to a Python object.
  return python_function<double, const std::vector<Covariance>&, int>(
      std::move(python_callback), *callback_mutex_holder(), "python_callback", "a float");
}

// The inverse-distance error's settings, filled by member name from the
// keywords the error functions share.
IdwErrorSettings idw_error_settings(double max_distance, double power_a, int min_partition_size,
                                    int max_partition_size, int n_partitions, double regularization_const) {
  // The six arguments are doubles and ints, which convert into one another, so a call that swaps
  // two of them still compiles. Three callers below pass them by position and must keep to this
  // order. max_size is no field here: the two compute functions hand it over separately.
  IdwErrorSettings settings;
  settings.max_distance = max_distance;
  settings.power_a = power_a;
  settings.min_partition_size = min_partition_size;
  settings.max_partition_size = max_partition_size;
  settings.n_partitions = n_partitions;
  settings.regularization_const = regularization_const;
  return settings;
}

// The k-fold fit's settings, filled by member name, for the parameter class
// and the function that takes them as keywords.
ellipsoid_lbfgs_parameters lbfgs_parameters(double regularization_const, double cauchy_loss, int min_partition_size,
                                            int max_partition_size, int n_partitions, int n_iterations, int seed,
                                            int n_threads, bool debug) {
  // Six ints stand in a row before the bool, so swapping seed and n_threads in a call would
  // compile and change the fit. Both callers forward the values in this order. The defaults stay
  // with each caller and differ: regularization_const is 1 for the class and 0.0 for the k-fold
  // function, max_partition_size 30 and 25.
  ellipsoid_lbfgs_parameters p;
  p.regularization_const = regularization_const;
  p.cauchy_loss = cauchy_loss;
  p.min_partition_size = min_partition_size;
  p.max_partition_size = max_partition_size;
  p.n_partitions = n_partitions;
  p.n_iterations = n_iterations;
  p.seed = seed;
  p.n_threads = n_threads;
  p.debug = debug;
  return p;
}

}  // namespace

// pybind11 converts the arguments with the interpreter lock held, runs the bound function under
// Release, and has the lock back before it converts the result or an exception. The body of a
// lambda registered with Release must therefore touch no Python object. The py::arg names matter
// twice: callers use them as keywords, and name_list_arguments, run last by init_module, puts them
// in front of list errors.
void register_optimization_module(py::module_& m) {
  using Release = py::call_guard<py::gil_scoped_release>;

  // Created before the functions that take it, so that their signatures name
  // the class; its methods follow in their place below.
  py::class_<CovarianceErrorFunction> error_function(m, "CovarianceErrorFunction", py::module_local());

  // The tuning values from power_a to tol have no default here, unlike in
  // EllipsoidOptimizationParameters, so a call must give them; seed, n_threads and debug may be
  // left out. debug starts as true here and as false in that class.
  m.def(
      "optimize_ellipsoid_using_idw",
      [](const Points& data_locs, const std::vector<double>& data, const Kernel& cov_kernel, double min_range,
         double max_range, double power_a, double max_distance, int max_nei_size, int min_partition_size,
         int max_partition_size, int n_partitions, double regularization_const, int n_centers, int n_rays,
         int n_scales, int n_iterations, int n_iterations_without_upgrade, double tol, int seed, int n_threads,
         bool debug) {
        // These are the same fifteen fields that the EllipsoidOptimizationParameters constructor
        // below fills. A field added to the struct needs a line in both places, or one of them
        // keeps the struct's own initial value.
        ellipsoid_optimization_parameters p;
        p.power_a = power_a;
        p.max_nei_size = max_nei_size;
        p.min_partition_size = min_partition_size;
        p.max_partition_size = max_partition_size;
        p.n_partitions = n_partitions;
        p.regularization_const = regularization_const;
        p.n_centers = n_centers;
        p.n_rays = n_rays;
        p.n_scales = n_scales;
        p.n_iterations = n_iterations;
        p.n_iterations_without_upgrade = n_iterations_without_upgrade;
        p.tol = tol;
        p.seed = seed;
        p.n_threads = n_threads;
        p.debug = debug;
        // This calls the C++ function of the same name, which takes the two ranges and
        // max_distance beside p. The order is not Python's: there power_a stands between max_range
        // and max_distance.
        return optimize_ellipsoid_using_idw(data_locs, data, cov_kernel, min_range, max_range, max_distance, p);
      },
      py::arg("data_locs"), py::arg("data"), py::arg("cov_kernel"), py::arg("min_range"), py::arg("max_range"),
      py::arg("power_a"), py::arg("max_distance"), py::arg("max_nei_size"), py::arg("min_partition_size"),
      py::arg("max_partition_size"), py::arg("n_partitions"), py::arg("regularization_const"), py::arg("n_centers"),
      py::arg("n_rays"), py::arg("n_scales"), py::arg("n_iterations"), py::arg("n_iterations_without_upgrade"),
      py::arg("tol"), py::arg("seed") = 12315, py::arg("n_threads") = 0, py::arg("debug") = true, Release());
  // min_range, max_range, n_rays, n_scales and tol belong to the Python
  // signature only: the candidates are covariance models drawn around the
  // given ellipsoid, and the search never read them.
  m.def(
      "optimize_covariance_using_idw",
      [](const Points& data_locs, const std::vector<double>& data, const Ellipsoid& ellipsoid,
         const Kernel& cov_kernel, int n_kernels, int n_covs, double delta_angle, double min_str_range,
         double max_str_range, double min_sill, double max_sill, double /*min_range*/, double /*max_range*/,
         double power_a, double max_distance, int max_nei_size, int min_partition_size, int max_partition_size,
         int n_partitions, double regularization_const, int n_centers, int /*n_rays*/, int /*n_scales*/,
         int n_iterations, int n_iterations_without_upgrade, double /*tol*/, int seed, int n_threads, bool debug) {
        // The 29 Python arguments split four ways: seven describe the candidates, twelve go into
        // the optimiser's settings, five are passed on directly and five are dropped. The limits
        // on range that reach the search are min_str_range and max_str_range; changing min_range
        // from 10 to 20 alone leads to the same C++ call.
        CovarianceCandidateSettings candidates;
        candidates.n_kernels = n_kernels;
        candidates.n_covs = n_covs;
        candidates.delta_angle = delta_angle;
        candidates.min_str_range = min_str_range;
        candidates.max_str_range = max_str_range;
        candidates.min_sill = min_sill;
        candidates.max_sill = max_sill;
        // A settings type of its own, not ellipsoid_optimization_parameters: n_rays, n_scales and
        // tol are not handed on. They still have no default in the argument list, so Python
        // callers must supply a value for each.
        IdwOptimizerSettings s;
        s.power_a = power_a;
        s.max_nei_size = max_nei_size;
        s.min_partition_size = min_partition_size;
        s.max_partition_size = max_partition_size;
        s.n_partitions = n_partitions;
        s.regularization_const = regularization_const;
        s.n_centers = n_centers;
        s.n_iterations = n_iterations;
        s.n_iterations_without_upgrade = n_iterations_without_upgrade;
        s.seed = seed;
        s.n_threads = n_threads;
        s.debug = debug;
        // The locations, data, ellipsoid and kernel are references to what pybind11 converted for
        // this call. They last until the call returns, so they can be passed on without a copy,
        // but nothing that outlives the call may keep them.
        return optimize_covariance_using_idw(data_locs, data, ellipsoid, cov_kernel, candidates, max_distance, s);
      },
      py::arg("data_locs"), py::arg("data"), py::arg("ellipsoid"), py::arg("cov_kernel"), py::arg("n_kernels"),
      py::arg("n_covs"), py::arg("delta_angle"), py::arg("min_str_range"), py::arg("max_str_range"),
      py::arg("min_sill"), py::arg("max_sill"), py::arg("min_range"), py::arg("max_range"), py::arg("power_a"),
      py::arg("max_distance"), py::arg("max_nei_size"), py::arg("min_partition_size"),
      py::arg("max_partition_size"), py::arg("n_partitions"), py::arg("regularization_const"),
      py::arg("n_centers"), py::arg("n_rays"), py::arg("n_scales"), py::arg("n_iterations"),
      py::arg("n_iterations_without_upgrade"), py::arg("tol"), py::arg("seed") = 12315, py::arg("n_threads") = 0,
      py::arg("debug") = true, Release());
  // Evaluates one given ellipsoid on folds the caller supplies, where the optimisers above take
  // the raw locations and data instead. The seed has a fixed default, so calls that leave it out
  // all pass 2131.
  m.def(
      "compute_ellipsoid_error_idw",
      [](const Ellipsoid& ellipsoid, const Kernel& cov_kernel, const std::vector<Fold>& folds, double max_distance,
         int max_size, double power_a, int min_partition_size, int max_partition_size, int n_partitions,
         double regularization_const, int n_threads, int seed) {
        // In the Python order max_size sits between max_distance and power_a, but it is not part
        // of the settings. It is skipped here and passed beside them in the call below.
        const IdwErrorSettings settings = idw_error_settings(max_distance, power_a, min_partition_size,
                                                             max_partition_size, n_partitions, regularization_const);
        return compute_ellipsoid_error_idw(ellipsoid, cov_kernel, folds, max_size, settings, n_threads, seed);
      },
      py::arg("ellipsoid"), py::arg("cov_kernel"), py::arg("folds"), py::arg("max_distance"), py::arg("max_size"),
      py::arg("power_a"), py::arg("min_partition_size"), py::arg("max_partition_size"), py::arg("n_partitions"),
      py::arg("regularization_const"), py::arg("n_threads") = 0, py::arg("seed") = 2131, Release());
  // The counterpart of compute_ellipsoid_error_idw for a whole model, given as a list of
  // Covariance objects, so there is no separate kernel argument. The other keywords and their
  // defaults are the same, which lets a caller switch between the two by changing the first
  // arguments.
  m.def(
      "compute_covariance_error_idw",
      [](const std::vector<Covariance>& cov, const std::vector<Fold>& folds, double max_distance, int max_size,
         double power_a, int min_partition_size, int max_partition_size, int n_partitions,
         double regularization_const, int n_threads, int seed) {
        // Built by the same helper as for the ellipsoid, so the same keyword values give both
        // error functions equal settings.
        const IdwErrorSettings settings = idw_error_settings(max_distance, power_a, min_partition_size,
                                                             max_partition_size, n_partitions, regularization_const);
        return compute_covariance_error_idw(cov, folds, max_size, settings, n_threads, seed);
      },
      py::arg("cov"), py::arg("folds"), py::arg("max_distance"), py::arg("max_size"), py::arg("power_a"),
      py::arg("min_partition_size"), py::arg("max_partition_size"), py::arg("n_partitions"),
      py::arg("regularization_const"), py::arg("n_threads") = 0, py::arg("seed") = 2131, Release());
  // The C++ function is bound directly, so the py::arg names attach to its parameters by position.
  // pybind11 checks their number at compile time but not their meaning: reordering the C++
  // parameters without this list would change what a keyword sets. Release is essential here: with
  // a Custom error function the workers need the interpreter lock, and a caller that kept it while
  // waiting for them would never return.
  m.def("optimize_covariance", &optimize_covariance, py::arg("covs"), py::arg("error_function"),
        py::arg("n_iterations") = 8000, py::arg("n_iterations_without_upgrade") = 8000, py::arg("n_threads") = 0,
        py::arg("debug") = false, Release());

  // The methods are added to the class object created at the top, now that the functions taking it
  // are registered. Python receives a CovarianceErrorFunction that can be passed to
  // optimize_covariance or called directly. Unlike the compute functions this factory has no
  // max_size or n_threads; the thread count comes with each evaluation.
  error_function.def_static(
      "IDW",
      [](std::vector<Fold> folds, double max_distance, double power_a, int min_partition_size,
         int max_partition_size, int n_partitions, double regularization_const, int seed) {
        // The default for power_a is stored as the Python int 3, which is what the signature
        // shows; pybind11 converts it to the double 3.0 at the call, so the helper receives a
        // double either way.
        const IdwErrorSettings settings = idw_error_settings(max_distance, power_a, min_partition_size,
                                                             max_partition_size, n_partitions, regularization_const);
        // folds is taken by value and moved on because the returned function outlives this call. A
        // reference to the converted list would be left dangling, and a const parameter would
        // force a copy of the folds.
        return create_covariance_idw_error(std::move(folds), settings, seed);
      },
      py::arg("folds"), py::arg("max_distance"), py::arg("power_a") = 3, py::arg("min_partition_size") = 15,
      py::arg("max_partition_size") = 25, py::arg("n_partitions") = 5, py::arg("regularization_const") = 0.001,
      py::arg("seed") = 21314, Release());
  // Registered without Release, as the argument is a py::object: handling its reference count
  // without the interpreter lock could corrupt the interpreter's state.
  error_function.def_static("Custom", &custom_error_function, py::arg("python_callback"));
  // One evaluation of the stored function, whether it was made by IDW or by Custom. There is no
  // Release here, so code reached through this call starts with the interpreter lock held, whereas
  // under optimize_covariance it starts without it.
  error_function.def(
      "__call__",
      [](const CovarianceErrorFunction& f, const std::vector<Covariance>& covariance, int n_threads) {
        // The model is the list converted for this call, so the error function sees new C++
        // objects, and nothing it does reaches the caller's Python list.
        return f(covariance, n_threads);
      },
      py::arg("covariance"), py::arg("n_threads") = 0);

  // Must come before optimize_local_ellipsoids and optimize_ellipsoid: pybind11 converts a default
  // argument to a Python object when the function is defined, and an unregistered type would make
  // the import fail there. The class exposes a constructor and no fields, so Python cannot read or
  // change an instance's values; other settings mean a new object.
  py::class_<ellipsoid_optimization_parameters>(m, "EllipsoidOptimizationParameters", py::module_local())
      .def(py::init([](double power_a, int max_nei_size, int min_partition_size, int max_partitions_size,
                       int n_partitions, int n_centers, int n_rays, int n_scales, int n_iterations,
                       int n_iterations_without_upgrade, double tol, double regularization_const, int seed,
                       int n_threads, bool debug) {
             ellipsoid_optimization_parameters p;
             p.power_a = power_a;
             p.max_nei_size = max_nei_size;
             p.min_partition_size = min_partition_size;
             // The Python keyword is max_partitions_size, while the struct's field and the other
             // functions here say max_partition_size. Callers of this class must use its own
             // spelling; the other one raises TypeError.
             p.max_partition_size = max_partitions_size;
             p.n_partitions = n_partitions;
             p.n_centers = n_centers;
             p.n_rays = n_rays;
             p.n_scales = n_scales;
             p.n_iterations = n_iterations;
             p.n_iterations_without_upgrade = n_iterations_without_upgrade;
             p.tol = tol;
             p.regularization_const = regularization_const;
             p.seed = seed;
             p.n_threads = n_threads;
             p.debug = debug;
             return p;
           }),
           py::arg("power_a") = 3, py::arg("max_nei_size") = 400, py::arg("min_partition_size") = 15,
           py::arg("max_partitions_size") = 25, py::arg("n_partitions") = 4, py::arg("n_centers") = 10,
           py::arg("n_rays") = 400, py::arg("n_scales") = 8, py::arg("n_iterations") = 150,
           py::arg("n_iterations_without_upgrade") = 50, py::arg("tol") = 0.002,
           py::arg("regularization_const") = 0.025, py::arg("seed") = 1231, py::arg("n_threads") = 0,
           py::arg("debug") = false);

  // The constructor takes its three lists by value, so the object holds nothing of the caller's
  // Python lists. In covariances an entry is itself a list, that is, a whole model. As a property
  // read copies the data, appending to the returned list leaves the object unchanged, and a loop
  // should read the property once beforehand. The class precedes the ensemble functions so that
  // their signatures can name it.
  py::class_<LocalCovariances>(m, "LocalCovariances", py::module_local())
      .def(py::init<Points, std::vector<std::vector<Covariance>>, std::vector<double>>(), py::arg("centers"),
           py::arg("covariances"), py::arg("errors"))
      // Each property returns a new list.
      .def_property_readonly("covariances", [](const LocalCovariances& l) { return l.covariances(); })
      .def_property_readonly("centers", [](const LocalCovariances& l) { return l.centers(); })
      .def_property_readonly("errors", [](const LocalCovariances& l) { return l.errors(); });
  // The default for ellipsoid_opt_params is made once, at import, and shared by the calls that
  // omit it. It is a default-constructed struct, so its values come from the C++ definition, not
  // from the keyword defaults of EllipsoidOptimizationParameters above: changing one set leaves
  // the other as it is.
  m.def("optimize_local_ellipsoids", &optimize_local_ellipsoids, py::arg("data_locs"), py::arg("data"),
        py::arg("cov_kernel"), py::arg("min_range"), py::arg("max_range"), py::arg("n_centers"),
        py::arg("center_max_size"), py::arg("center_size"),
        py::arg("ellipsoid_opt_params") = ellipsoid_optimization_parameters(), Release());

  // Settings for optimize_local_ellipsoids_using_lbfgs, which has no default for them, so a caller
  // must build one, if only with empty brackets. As with the class above, no field can be read
  // back from Python.
  py::class_<ellipsoid_lbfgs_parameters>(m, "EllipsoidLBFGSParameters", py::module_local())
      .def(py::init([](double regularization_const, double cauchy_loss, int min_partition_size,
                       int max_partition_size, int n_partitions, int n_iterations, int seed, int n_threads,
                       bool debug) {
             return lbfgs_parameters(regularization_const, cauchy_loss, min_partition_size, max_partition_size,
                                     n_partitions, n_iterations, seed, n_threads, debug);
           }),
           py::arg("regularization_const") = 1, py::arg("cauchy_loss") = 0, py::arg("min_partition_size") = 15,
           py::arg("max_partition_size") = 30, py::arg("n_partitions") = 7, py::arg("n_iterations") = 1000,
           py::arg("seed") = 123151, py::arg("n_threads") = 0, py::arg("debug") = false);

  // center_max_size is a double and center_size an int: pybind11 takes 10 or 10.0 for the first
  // but refuses 10.0 for the second with a TypeError.
  m.def(
      "optimize_local_ellipsoids_using_lbfgs",
      [](const Points& data_locs, const std::vector<double>& data, const std::string& cov_type, int n_centers,
         int n_local_centers, double center_max_size, int center_size, int local_center_size,
         double max_local_range, const ellipsoid_lbfgs_parameters& p) {
        // The check returns its own argument, here the string converted for this call, so no
        // temporary is left dangling. A name such as "Spherical" throws before the fit starts.
        // That is allowed without the interpreter lock, since the exception is plain C++ and
        // becomes a ValueError after the lock is taken back.
        return optimize_local_ellipsoids_using_lbfgs(data_locs, data, checked_kernel_name(cov_type, "cov_type"),
                                                     n_centers, n_local_centers, center_max_size, center_size,
                                                     local_center_size, max_local_range, p);
      },
      py::arg("data_locs"), py::arg("data"), py::arg("cov_type"), py::arg("n_centers"), py::arg("n_local_centers"),
      py::arg("center_max_size"), py::arg("center_size"), py::arg("local_center_size"), py::arg("max_local_range"),
      py::arg("ellipsoid_opt_params"), Release());

  // The search settings travel as five arguments in Python and as one
  // SearchSettings, within the ensemble's settings, in C++; data_nei = None
  // builds a neighbourhood per call.
  m.def(
      "ensemble_estimation",
      [](const Points& target_locs, const Points& data_locs, const std::vector<double>& data,
         const LocalCovariances& local_covs, const Ellipsoid& search_ellipsoid, int max_size, double max_distance,
         int max_cov_neis, int max_neis_octant, double power_a, double max_weight, int n_threads,
         bool run_normalization, const Neighborhood* data_nei, bool use_sk, double sk_mean,
         const std::vector<int>& dhids, int max_neis_by_dhid) {
        // The settings are local to the call and filled by name; ensemble_simulation fills the
        // same five members, so a new member concerns both.
        EnsembleSettings settings;
        settings.search_ellipsoid = search_ellipsoid;
        // The helper's order differs from Python's, where max_cov_neis stands between max_distance
        // and max_neis_octant. Both are ints, so passing the wrong one would compile.
        settings.search = search_settings(max_size, max_distance, max_neis_octant, dhids, max_neis_by_dhid);
        settings.max_cov_neis = max_cov_neis;
        settings.power_a = power_a;
        settings.max_weight = max_weight;
        // data_nei is a null pointer for None; otherwise it points into the caller's Neighborhood
        // object, which the call's arguments keep alive until the return. It is borrowed and must
        // not be deleted or stored. n_threads and run_normalization come before it here, as in
        // Python, but the settings have replaced the arguments in between.
        return ensemble_estimation(target_locs, data_locs, data, local_covs, settings, n_threads, run_normalization,
                                   data_nei, use_sk, sk_mean);
      },
      py::arg("target_locs"), py::arg("data_locs"), py::arg("data"), py::arg("local_covs"),
      py::arg("search_ellipsoid"), py::arg("max_size"), py::arg("max_distance"), py::arg("max_cov_neis"),
      py::arg("max_neis_octant"), py::arg("power_a"), py::arg("max_weight"), py::arg("n_threads") = 0,
      py::arg("run_normalization") = true, py::arg("data_nei") = py::none(), py::arg("use_sk") = false,
      py::arg("sk_mean") = 0.0, py::arg("dhids") = py::list(), py::arg("max_neis_by_dhid") = -1, Release());
  // Shares the search and weighting arguments of ensemble_estimation but has no data_nei, use_sk
  // or sk_mean. seed has no default, so the caller has to choose one for each call.
  m.def(
      "ensemble_simulation",
      [](const Points& target_locs, const Points& data_locs, const std::vector<double>& data,
         const LocalCovariances& local_covs, const Ellipsoid& search_ellipsoid,
         const SimulatorFactory& simulator_factory, int max_size, double max_distance, int max_cov_neis,
         int max_neis_octant, double power_a, double max_weight, int seed, int n_threads,
         const std::vector<int>& dhids, int max_neis_by_dhid) {
        EnsembleSettings settings;
        settings.search_ellipsoid = search_ellipsoid;
        // The default dhids is an empty Python list, which arrives as an empty vector, never as a
        // null; max_neis_by_dhid is then -1 unless given.
        settings.search = search_settings(max_size, max_distance, max_neis_octant, dhids, max_neis_by_dhid);
        settings.max_cov_neis = max_cov_neis;
        settings.power_a = power_a;
        settings.max_weight = max_weight;
        return ensemble_simulation(target_locs, data_locs, data, local_covs, simulator_factory, settings, seed,
                                   n_threads);
      },
      py::arg("target_locs"), py::arg("data_locs"), py::arg("data"), py::arg("local_covs"),
      py::arg("search_ellipsoid"), py::arg("simulator_factory"), py::arg("max_size"), py::arg("max_distance"),
      py::arg("max_cov_neis"), py::arg("max_neis_octant"), py::arg("power_a"), py::arg("max_weight"),
      py::arg("seed"), py::arg("n_threads") = 0, py::arg("dhids") = py::list(), py::arg("max_neis_by_dhid") = -1,
      Release());

  // Takes as one object the tuning values that optimize_ellipsoid_using_idw takes as keywords, and
  // has no max_distance. Its default object follows the same rule as in optimize_local_ellipsoids:
  // the values are the struct's own.
  m.def("optimize_ellipsoid", &optimize_ellipsoid, py::arg("data_locs"), py::arg("data"), py::arg("cov_kernel"),
        py::arg("min_range"), py::arg("max_range"), py::arg("parameters") = ellipsoid_optimization_parameters(),
        Release());

  // Takes the fit's settings as separate keywords instead of an EllipsoidLBFGSParameters object.
  // The defaults are not that class's, so leaving everything out in both places gives different
  // fits: the seed, for one, is 123145 here and 123151 there.
  m.def(
      "optimize_ellipsoid_using_kfold",
      [](const std::vector<Fold>& folds, const std::string& cov_type, double r1_max, double r2_max, double r3_max,
         double regularization_const, double cauchy_loss, int min_partition_size, int max_partition_size,
         int n_partitions, int n_iterations, int seed, int n_threads, bool debug) {
        // The reference is bound to cov_type itself, which lives until the call ends. Checking
        // first means that a misspelt name fails before any work on the folds.
        const std::string& checked_type = checked_kernel_name(cov_type, "cov_type");
        const ellipsoid_lbfgs_parameters p =
            lbfgs_parameters(regularization_const, cauchy_loss, min_partition_size, max_partition_size, n_partitions,
                             n_iterations, seed, n_threads, debug);
        // The three upper limits are no part of p and go beside it, in the order r1, r2, r3.
        return optimize_ellipsoid_using_kfold(folds, checked_type, r1_max, r2_max, r3_max, p);
      },
      py::arg("folds"), py::arg("cov_type"), py::arg("r1_max"), py::arg("r2_max"), py::arg("r3_max"),
      py::arg("regularization_const") = 0.0, py::arg("cauchy_loss") = 0.0, py::arg("min_partition_size") = 15,
      py::arg("max_partition_size") = 25, py::arg("n_partitions") = 7, py::arg("n_iterations") = 1000,
      py::arg("seed") = 123145, py::arg("n_threads") = 0, py::arg("debug") = false, Release());

  // Bound by address, like ensemble_ellipsoid below, so the keyword names follow the C++
  // parameters by position and have to be changed together with them.
  m.def("ensemble_model", &ensemble_model, py::arg("w"), py::arg("r1"), py::arg("r2"), py::arg("r3"),
        py::arg("azimuth"), py::arg("dip"), py::arg("rake"), Release());
  m.def("ensemble_ellipsoid", &ensemble_ellipsoid, py::arg("w"), py::arg("ellipsoids"), Release());
  // n_neis and max_radius are this function's names for the values that the other ensemble
  // functions call max_size and max_distance; they fill the same two places of the search
  // settings.
  m.def(
      "ensemble_local_ellipsoids",
      [](const Points& target_locs, const Points& ellipsoid_locs, const std::vector<Ellipsoid>& ellipsoids,
         const std::vector<double>& ellipsoid_weights, int n_neis, double max_radius, int max_neis_octant, double eps,
         int n_threads, const std::vector<int>& dhids, int max_neis_by_dhid) {
        // With the defaults the helper receives 20, -1.0, -1, an empty vector and -1. The int -1
        // given as the default of max_radius becomes a double on the way.
        return ensemble_local_ellipsoids(target_locs, ellipsoid_locs, ellipsoids, ellipsoid_weights,
                                         search_settings(n_neis, max_radius, max_neis_octant, dhids, max_neis_by_dhid),
                                         eps, n_threads);
      },
      py::arg("target_locs"), py::arg("ellipsoid_locs"), py::arg("ellipsoids"), py::arg("ellipsoid_weights"),
      py::arg("n_neis") = 20, py::arg("max_radius") = -1, py::arg("max_neis_octant") = -1, py::arg("eps") = 0.01,
      py::arg("n_threads") = 0, py::arg("dhids") = py::list(), py::arg("max_neis_by_dhid") = -1, Release());

  // seed belongs to the Python signature only: the fit has no random step,
  // and never read it.
  m.def(
      "extract_covariance_from_varmap",
      [](const Points& lags, const std::vector<double>& variogram, const std::vector<double>& weight,
         int n_structures, const std::string& cov_kernel, double min_r1, double min_r2, double min_r3, double max_r1,
         double max_r2, double max_r3, double total_sill, int n_iterations, double b, double cauchy_loss,
         double regularization_const, double threshold, int /*seed*/, int n_threads, bool debug) {
        // The label must match this function's keyword, cov_kernel, not the cov_type of the fits
        // above, as it opens the message: passing "sph" gives an error that starts with cov_kernel
        // must be one of.
        const std::string& checked_kernel = checked_kernel_name(cov_kernel, "cov_kernel");
        // Of the twenty Python arguments fifteen become fields here, four go to the fit directly
        // and seed is dropped. Having no default, seed must still be given, but 1 and 2 lead to
        // the same call.
        VarfitSettings settings;
        settings.n_structures = n_structures;
        settings.min_r1 = min_r1;
        settings.min_r2 = min_r2;
        settings.min_r3 = min_r3;
        settings.max_r1 = max_r1;
        settings.max_r2 = max_r2;
        settings.max_r3 = max_r3;
        settings.total_sill = total_sill;
        settings.n_iterations = n_iterations;
        settings.b = b;
        settings.cauchy_loss = cauchy_loss;
        settings.regularization_const = regularization_const;
        settings.threshold = threshold;
        settings.n_threads = n_threads;
        settings.debug = debug;
        return extract_covariance_from_varmap(lags, variogram, weight, checked_kernel, settings);
      },
      py::arg("lags"), py::arg("variogram"), py::arg("weight"), py::arg("n_structures"), py::arg("cov_kernel"),
      py::arg("min_r1"), py::arg("min_r2"), py::arg("min_r3"), py::arg("max_r1"), py::arg("max_r2"),
      py::arg("max_r3"), py::arg("total_sill"), py::arg("n_iterations"), py::arg("b"), py::arg("cauchy_loss"),
      py::arg("regularization_const"), py::arg("threshold"), py::arg("seed"), py::arg("n_threads") = 0,
      py::arg("debug") = true, Release());

  // The projection family of the distributions subsystem closes the group.
  register_projection_entries(m);
}

}  // namespace kestrune
