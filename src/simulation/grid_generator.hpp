// Generators that simulate once: a base simulator, built by the caller in the
// isotropic space of one covariance structure, is sampled on a regular grid,
// and every seed then reads that stored realisation through its own random
// rotation. Turning-bands and Fourier-integral generators are built on these.
#pragma once

#include <vector>

#include "core/covariance.hpp"
#include "core/ellipsoid.hpp"
#include "simulation/simulators.hpp"

namespace kestrune {

// The eight corners (x slowest, z fastest, lower before upper) of the box to
// simulate on in the isotropic space of cov, given the corners of the
// region in world coordinates.
Points base_simulation_box(const Points& corners, const Covariance& cov, int n_threads);

// Samples `base` at the n^3 lower cell corners of the axis-aligned grid over
// the bounding box of `corners` (n below 1 is refused by the grid, with
// std::invalid_argument). A simulator of seed s maps x through `ellipsoid`,
// turns it by a rotation drawn from s and returns the stored value of the
// cell holding it; outside the sampled box each grid index is clamped to the
// nearest stored node. A point whose grid position is not a number (a NaN
// coordinate, or infinities that cancel) reads NaN.
SimulatorGenerator create_simulator_generator(const Ellipsoid& ellipsoid, const Points& corners,
                                              const SpatialFunction& base, int n, int n_threads);

// One simulator per generator, each seeded by the next raw draw of an engine
// seeded with s, summed in list order.
SimulatorGenerator create_simulator_generator(const std::vector<SimulatorGenerator>& generators);

}  // namespace kestrune
