// The estimators group: the Estimator class, inverse-distance weighting,
// simple and ordinary kriging and the ensemble of local models, as functions
// and as Estimator factories. The int defaults of float parameters
// (power_a = 2, max_radius = -1) are kept as ints: they load only in the pass
// with conversions, which decides which IDW overload a call selects. Every
// call holds the interpreter lock.
#include "convert_eigen.hpp"

#include "core/estimator.hpp"
#include "core/idw.hpp"
#include "core/kriging.hpp"
#include "optimisation/ensemble_estimation.hpp"
#include "registration.hpp"
#include "search_settings.hpp"

namespace py = pybind11;

namespace kestrune {

// The factories return an Estimator that already holds its settings, to be called later with
// locations and data; the two compute_ functions take settings and data in one call. In both cases
// the search keywords pass through search_settings before they reach the library.
void register_estimation_module(py::module_& m) {
  // No constructor is bound, so Python gets an Estimator from the factories below. Targets,
  // neighborhood and data arrive with each call and the estimator is taken as const, so one
  // estimator can be applied to several data sets.
  py::class_<Estimator>(m, "Estimator", py::module_local())
      .def(
          "__call__",
          [](const Estimator& estimator, const Points& target_locs, const Neighborhood& neighborhood,
             const Points& data_locs, const std::vector<double>& data, int n_threads) {
            return estimator(target_locs, neighborhood, data_locs, data, n_threads);
          },
          py::arg("target_locs"), py::arg("neighborhood"), py::arg("data_locs"), py::arg("data"),
          py::arg("n_threads") = 0);

  // The search settings travel as five keywords in Python and as one
  // SearchSettings in C++.
  m.def(
      "IDW",
      [](double power_a, double max_weight, int max_neighbors, double max_radius, int max_neighbors_octant,
         const std::vector<int>& dhids, int max_neis_by_dhid) {
        // These arguments go by position. max_neighbors and max_neighbors_octant are both ints, so
        // exchanging them would still compile and quietly alter the search.
        const SearchSettings search =
            search_settings(max_neighbors, max_radius, max_neighbors_octant, dhids, max_neis_by_dhid);
        return create_idw_estimator(power_a, max_weight, search);
      },
      py::arg("power_a") = 2, py::arg("max_weight") = 0.9, py::arg("max_neighbors") = -1, py::arg("max_radius") = -1,
      py::arg("max_neighbors_octant") = -1, py::arg("dhids") = py::list(), py::arg("max_neis_by_dhid") = -1);
  // IDW(covs) shows how this overload is reached. In the first pass neither overload loads,
  // because the defaults 2 and -1 are ints where a double is wanted. In the second pass the list
  // cannot become the double power_a, so the overload above is passed over and this one takes the
  // call. Writing a default as 2.0 changes which pass a call can succeed in.
  m.def(
      "IDW",
      [](const std::vector<Covariance>& covs, double power_a, double max_weight, int max_neighbors,
         double max_radius, int max_neighbors_octant, const std::vector<int>& dhids, int max_neis_by_dhid) {
        const SearchSettings search =
            search_settings(max_neighbors, max_radius, max_neighbors_octant, dhids, max_neis_by_dhid);
        return create_idw_estimator(covs, power_a, max_weight, search);
      },
      py::arg("covs"), py::arg("power_a") = 2, py::arg("max_weight") = 0.9, py::arg("max_neighbors") = -1,
      py::arg("max_radius") = -1, py::arg("max_neighbors_octant") = -1, py::arg("dhids") = py::list(),
      py::arg("max_neis_by_dhid") = -1);
  // Here max_neighbors and max_distance have no default, unlike in IDW. The search settings also
  // go by other keywords: max_distance and max_neis_octant stand where the other functions have
  // max_radius and max_neighbors_octant.
  m.def(
      "EnsembleEstimation",
      [](const LocalCovariances& local_covs, const Ellipsoid& ellipsoid_search, int max_neighbors,
         double max_distance, int max_cov_neis, int max_neis_octant, double power_a, double max_weight,
         bool run_normalization, bool use_sk, double sk_mean, const std::vector<int>& dhids, int max_neis_by_dhid) {
        // Fields not assigned below keep the values EnsembleSettings gives them, so a field added
        // to that struct stays out of reach from Python until it is set here.
        EnsembleSettings settings;
        settings.search_ellipsoid = ellipsoid_search;
        // max_distance goes in as the radius, the second argument of search_settings.
        settings.search = search_settings(max_neighbors, max_distance, max_neis_octant, dhids, max_neis_by_dhid);
        // This count stays beside the search settings rather than inside them, so max_neighbors
        // does not stand in for it.
        settings.max_cov_neis = max_cov_neis;
        settings.power_a = power_a;
        settings.max_weight = max_weight;
        // The two flags are neighbouring bools, so exchanging them would compile. sk_mean is
        // handed over even when use_sk is false, and is then 0.0 unless the caller gave a value.
        return create_ensemble_estimator(local_covs, settings, run_normalization, use_sk, sk_mean);
      },
      py::arg("local_covs"), py::arg("ellipsoid_search"), py::arg("max_neighbors"), py::arg("max_distance"),
      py::arg("max_cov_neis"), py::arg("max_neis_octant"), py::arg("power_a"), py::arg("max_weight"),
      py::arg("run_normalization") = true, py::arg("use_sk") = false, py::arg("sk_mean") = 0.0,
      py::arg("dhids") = py::list(), py::arg("max_neis_by_dhid") = -1);

  // This name has a single overload, so pybind11 goes straight to the pass with conversions and
  // the int default of max_radius loads as a double at once. In Python n_threads comes before
  // dhids, but the library call takes it last, after the search settings; keep both orders when
  // adding an argument.
  m.def(
      "compute_simple_kriging",
      [](const Points& target_locs, const Points& data_locs, const std::vector<double>& data,
         const std::vector<Covariance>& covs, double mean, const Neighborhood& neighborhood, int max_neighbors,
         double max_radius, int max_neighbors_octant, int n_threads, const std::vector<int>& dhids,
         int max_neis_by_dhid) {
        const SearchSettings search =
            search_settings(max_neighbors, max_radius, max_neighbors_octant, dhids, max_neis_by_dhid);
        return compute_simple_kriging(target_locs, data_locs, data, covs, mean, neighborhood, search, n_threads);
      },
      py::arg("target_locs"), py::arg("data_locs"), py::arg("data"), py::arg("covs"), py::arg("mean"),
      py::arg("neighborhood"), py::arg("max_neighbors"), py::arg("max_radius") = -1,
      py::arg("max_neighbors_octant") = -1, py::arg("n_threads") = 0, py::arg("dhids") = py::list(),
      py::arg("max_neis_by_dhid") = -1);
  // With no mean, the positions after covs shift by one against compute_simple_kriging: the fifth
  // argument is the neighborhood here and the mean there.
  m.def(
      "compute_ordinary_kriging",
      [](const Points& target_locs, const Points& data_locs, const std::vector<double>& data,
         const std::vector<Covariance>& covs, const Neighborhood& neighborhood, int max_neighbors,
         double max_radius, int max_neighbors_octant, int n_threads, const std::vector<int>& dhids,
         int max_neis_by_dhid) {
        const SearchSettings search =
            search_settings(max_neighbors, max_radius, max_neighbors_octant, dhids, max_neis_by_dhid);
        return compute_ordinary_kriging(target_locs, data_locs, data, covs, neighborhood, search, n_threads);
      },
      py::arg("target_locs"), py::arg("data_locs"), py::arg("data"), py::arg("covs"), py::arg("neighborhood"),
      py::arg("max_neighbors"), py::arg("max_radius") = -1, py::arg("max_neighbors_octant") = -1,
      py::arg("n_threads") = 0, py::arg("dhids") = py::list(), py::arg("max_neis_by_dhid") = -1);
  // The neighborhood is not asked for here, since it is given when the estimator is called.
  // max_neighbors must be supplied, whereas IDW falls back to -1.
  m.def(
      "OrdinaryKriging",
      [](const std::vector<Covariance>& covs, int max_neighbors, double max_radius, int max_neighbors_octant,
         const std::vector<int>& dhids, int max_neis_by_dhid) {
        const SearchSettings search =
            search_settings(max_neighbors, max_radius, max_neighbors_octant, dhids, max_neis_by_dhid);
        return create_ok_estimator(covs, search);
      },
      py::arg("covs"), py::arg("max_neighbors"), py::arg("max_radius") = -1, py::arg("max_neighbors_octant") = -1,
      py::arg("dhids") = py::list(), py::arg("max_neis_by_dhid") = -1);
  // mean has no default and sits before max_neighbors, so positional calls differ from
  // OrdinaryKriging: SimpleKriging(covs, 0.0, 16) against OrdinaryKriging(covs, 16).
  m.def(
      "SimpleKriging",
      [](const std::vector<Covariance>& covs, double mean, int max_neighbors, double max_radius,
         int max_neighbors_octant, const std::vector<int>& dhids, int max_neis_by_dhid) {
        const SearchSettings search =
            search_settings(max_neighbors, max_radius, max_neighbors_octant, dhids, max_neis_by_dhid);
        return create_sk_estimator(covs, mean, search);
      },
      py::arg("covs"), py::arg("mean"), py::arg("max_neighbors"), py::arg("max_radius") = -1,
      py::arg("max_neighbors_octant") = -1, py::arg("dhids") = py::list(), py::arg("max_neis_by_dhid") = -1);
}

}  // namespace kestrune
