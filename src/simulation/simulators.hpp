// Simulators are SpatialFunction values: one realisation of a random field,
// read point by point. This file holds the two other function types of
// simulation (generators indexed by a seed, factories of covariance lists)
// and the operations that build, combine, evaluate and condition simulators.
#pragma once

#include <functional>
#include <vector>

#include "core/covariance.hpp"
#include "core/estimator.hpp"
#include "core/neighborhood.hpp"
#include "core/spatial_function.hpp"
#include "core/types.hpp"

namespace kestrune {

// A family of simulators: the same seed always gives an equivalent simulator.
using SimulatorGenerator = std::function<SpatialFunction(int seed)>;
// Builds a simulator of a list of covariance structures.
using SimulatorFactory = std::function<SpatialFunction(const std::vector<Covariance>& covs, int seed)>;

// White noise of standard deviation `amplitude`, the nugget of one
// realisation: amplitude times point_normal(seed, x), a function of the seed
// and the point alone. A point keeps its value through every evaluation, on
// any thread and at any thread count, so that conditioning, which evaluates
// the simulation twice, sees one realisation; evaluations share and change
// nothing, so any number of threads may evaluate one simulator at once.
SpatialFunction create_nugget_simulator(double amplitude, int seed);

// The sum of the simulators, added in list order; 0 everywhere for an empty list.
SpatialFunction create_simulator(const std::vector<SpatialFunction>& simulators);

// A random pool: each seed gives sum_i w_i f_i with w_i = sqrt(u_i / sum u),
// u_i uniform draws in list order, so that the squared weights sum to 1 and
// the pool keeps the variance of simulators of equal variance.
SimulatorGenerator create_simulator_pool(const std::vector<SpatialFunction>& simulators);

// The sum over a list of structures, one simulator each, seeded by successive
// raw draws of an engine seeded with `seed` (a draw for every structure):
// nugget structures become point noise of amplitude sqrt(sill), every other
// structure the simulator `make_one(cov, sub_seed)`.
using StructureSimulatorMaker = std::function<SpatialFunction(const Covariance& cov, int sub_seed)>;
SpatialFunction sum_structure_simulators(const std::vector<Covariance>& covs, int seed,
                                         const StructureSimulatorMaker& make_one);

// f at every point, in the order of locs (NaN in slots never written).
std::vector<double> evaluate_simulator(const SpatialFunction& f, const Points& locs, int n_threads);

// Conditional simulation by estimated residuals: the simulation at the data
// is subtracted from the data, the residuals are estimated at the targets by
// `estimator` (searching `neighborhood`, built over data_locs), and the
// simulation at the targets is added. The simulator is evaluated at the data
// before the estimator runs and at the targets after it, so a simulator
// whose value at a point changes between evaluations does not honour the
// data; the realisations of this library keep theirs. data and the
// neighbourhood must match data_locs in length, and data, both point lists
// and the simulation at data_locs must be finite (std::invalid_argument).
std::vector<double> simulate(const SpatialFunction& simulator, const Estimator& estimator, const Points& target_locs,
                             const Neighborhood& neighborhood, const Points& data_locs,
                             const std::vector<double>& data, int n_threads);

}  // namespace kestrune
