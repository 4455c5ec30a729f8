// Turning-bands simulation: a field of one covariance structure as the sum of
// n one-dimensional line processes laid along quasi-uniform directions in the
// structure's scaled space. Every line is drawn from its own seed, itself a
// raw draw of the simulator's engine, so the same arguments always rebuild the
// same field.
#pragma once

#include <vector>

#include "core/covariance.hpp"
#include "core/ellipsoid.hpp"
#include "simulation/simulators.hpp"

namespace kestrune {

// The n lines of one structure, by kernel code: random-sign ramps on unit
// cells (spherical), on cells of random length (exponential), random cosine
// waves (gaussian), point noise (create_nugget_simulator, one seed per
// line) for any other code. Each line has variance
// sill / n. Cell lines size their sign tables from the projection of
// `corners`, which must then hold at least one point (std::invalid_argument).
SpatialFunction create_tbsim_simulator(const Points& corners, const Covariance& cov, int seed, int n);

// The sum over the structures: a nugget structure is one point-noise
// simulator of its sill, any other goes through the form above. Each
// structure takes its seed from the next raw draw of an engine seeded with
// `seed`.
SpatialFunction create_tbsim_simulator(const Points& corners, const std::vector<Covariance>& covs, int seed, int n);

// The list form above, with the corners and line count fixed.
SimulatorFactory create_tbsim_factory(const Points& corners, int n);

// A turning-bands realisation of the structure's isotropic twin, sampled once
// on an n_base_simulation_points^3 grid over the box that the region needs in
// the scaled space; every seed then reads it through its own rotation.
SimulatorGenerator create_tbsim_simulator_generator(const Points& corners, const Covariance& cov, int seed, int n,
                                                    int n_threads, int n_base_simulation_points);

// One generator per structure, summed. Nugget structures become point noise
// of the generator's seed and take no draw; every other structure takes the
// next raw draw of an engine seeded with `seed` as its base seed.
SimulatorGenerator create_tbsim_simulator_generator(const Points& corners, const std::vector<Covariance>& covs,
                                                    int seed, int n, int n_threads, int n_base_simulation_points);

// Single lines of weight w along the unit direction d of the scaled space of
// `ellipsoid`. A cell line whose corners span more than 10000 cells is point
// noise of amplitude w instead; beyond the corners it keeps the ramp of its
// end cells, growing linearly with the distance.
SpatialFunction spherical_line_simulator(double w, const Points& corners, const Vector3d& d,
                                         const Ellipsoid& ellipsoid, int seed);
SpatialFunction exponential_line_simulator(double w, const Points& corners, const Vector3d& d,
                                           const Ellipsoid& ellipsoid, int seed);
SpatialFunction gaussian_line_simulator(double w, const Vector3d& d, const Ellipsoid& ellipsoid, int seed);

}  // namespace kestrune
