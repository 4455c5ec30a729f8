// Generators that simulate once: a base simulator, built by the caller in the
// isotropic space of one covariance structure, is sampled on a regular grid,
// and every seed then reads that stored realisation through its own random
// rotation. Turning-bands and Fourier-integral generators are built on these.
#pragma once

#include <functional>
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

// How turning bands and Fourier-integral simulation build the generator of one
// structure: the axis-aligned box of `corners` (NaN coordinates skipped) is
// mapped by base_simulation_box, `make_base` simulates an isotropic copy of cov
// over that box, and the result is sampled on n_base_simulation_points^3 nodes
// and read through cov's ellipsoid.
using BaseSimulatorMaker = std::function<SpatialFunction(const Points& base_box, const Covariance& isotropic)>;
SimulatorGenerator create_structure_generator(const Points& corners, const Covariance& cov, int n_threads,
                                              int n_base_simulation_points, const BaseSimulatorMaker& make_base);

// The generator of a list of structures: nugget structures give point noise
// of amplitude sqrt(sill) for each seed and take no draw; every other
// structure gets the generator `make_one(cov, sub_seed)`, the sub-seeds being
// successive raw draws of an engine seeded with `seed`.
using StructureGeneratorMaker = std::function<SimulatorGenerator(const Covariance& cov, int sub_seed)>;
SimulatorGenerator combine_structure_generators(const std::vector<Covariance>& covs, int seed,
                                                const StructureGeneratorMaker& make_one);

}  // namespace kestrune
