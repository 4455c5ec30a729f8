// Simulation with an ensemble of local models: one simulator per model,
// seeded by successive draws of one engine, blended at each location by the
// square roots of the normalised ensemble weights, so that the squared
// weights sum to 1 and members of unit variance give a field of unit
// variance. Conditioning kriges the residuals with the ensemble itself.
#pragma once

#include <vector>

#include "core/ellipsoid.hpp"
#include "core/spatial_function.hpp"
#include "core/types.hpp"
#include "optimisation/ensemble_estimation.hpp"
#include "optimisation/local_covariances.hpp"
#include "simulation/simulators.hpp"

namespace kestrune {

// Simulator c is simulator_factory(local_covs.covariances()[c], seed_c), seed_c
// the c-th raw draw of mt19937(seed). Throws std::invalid_argument for an
// empty ensemble.
std::vector<SpatialFunction> create_ensemble_members(const LocalCovariances& local_covs,
                                                     const SimulatorFactory& simulator_factory, int seed);

// The blend of the members at every location; every member is evaluated at
// every location, in model order. Throws std::invalid_argument when the
// members do not correspond to the models.
std::vector<double> run_ensemble_simulation(const Points& locs, const std::vector<SpatialFunction>& simulators,
                                            double max_weight, double power_a, const LocalCovariances& local_covs,
                                            int n_threads);

std::vector<double> unconditional_ensemble_simulation(const Points& locs, const LocalCovariances& local_covs,
                                                      const SimulatorFactory& simulator_factory, double max_weight,
                                                      double power_a, int seed, int n_threads);

// The blend as one simulator, evaluated on the calling thread; its copies
// share the members.
SpatialFunction create_ensemble_simulator(const LocalCovariances& local_covs, const SimulatorFactory& sim_factory,
                                          double max_weight, double power_a, int seed);

// The unconditional ensemble at the targets plus the simple-kriging (mean 0)
// ensemble estimate of the residuals at the data, in the standardised units
// of the data (standardize_ensemble_data); nothing is turned back. Throws
// std::invalid_argument when the ensemble is empty, when data or dhids do not
// correspond to data_locs, or when a datum, a coordinate of a target or data
// location or the simulation at a datum is not finite.
std::vector<double> ensemble_simulation(const Points& target_locs, const Points& data_locs,
                                        const std::vector<double>& data, const LocalCovariances& local_covs,
                                        const SimulatorFactory& simulator_factory, const EnsembleSettings& settings,
                                        int seed, int n_threads);

}  // namespace kestrune
