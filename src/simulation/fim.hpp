// Fourier-integral simulation: one covariance structure simulated once on a
// periodic grid by random phases over its spectrum, then read at any point as
// the nearest-lower node. A construction holds the FFT mutex from before it
// changes the thread settings until its last FFT array is gone; its phases
// depend on the thread count, since each OpenMP thread draws from its own engine.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/covariance.hpp"
#include "core/ellipsoid.hpp"
#include "simulation/fft_threads.hpp"
#include "simulation/simulators.hpp"

namespace kestrune {

namespace fft {

// A realisation of one structure on the nodes of a grid that covers 1.5 times
// the extent of the given points in the structure's isotropic space, starting
// two cells below them. Immutable once built; evaluation is const and may run
// on many threads at once.
class FimCovSimulation {
 public:
  // Counts below 1 count as 1, and an axis along which the mapped points are
  // flat gets one node whatever its count. Leaves the FFT planner thread count
  // and the calling thread's OpenMP default thread count at
  // check_n_threads(n_threads).
  FimCovSimulation(const Points& points, int nx, int ny, int nz, const Covariance& cov, int seed, int n_threads);

  // sqrt(sill) times the node at the lower corner of the cell holding the
  // mapped point; indices are clamped to the written nodes, NaN reads node 0.
  double evaluate(const Vector3d& x) const;

 private:
  void simulate_nodes(const Covariance& cov, int seed, int f, const FftLock& held);

  Vector3d cell_size_;
  Vector3d origin_;
  std::array<std::int64_t, 3> n_;
  Ellipsoid ellipsoid_;
  double amplitude_;
  // (nx + 1)(ny + 1)(nz + 1) values, last axis fastest; node p of an axis of
  // count m holds the periodic field at (p - m / 2) mod m.
  std::vector<double> nodes_;
};

}  // namespace fft

// One shared FimCovSimulation, evaluated.
SpatialFunction create_fim_simulator(const Points& corners, const Covariance& cov, int seed, int nx, int ny, int nz,
                                     int n_threads);

// The sum of one simulator per structure; every structure takes one sub-seed
// of an engine seeded with seed, and a nugget becomes point noise
// (create_nugget_simulator).
SpatialFunction create_fim_simulator(const Points& corners, const std::vector<Covariance>& covs, int seed, int nx,
                                     int ny, int nz, int n_threads);

// The list form above for every (covs, seed) it is called with.
SimulatorFactory create_fim_factory(const Points& corners, int nx, int ny, int nz, int n_threads);

// Simulates once, in the isotropic space of cov over the box that
// base_simulation_box gives for the bounding box of corners, and samples that
// realisation on n_base_simulation_points^3 nodes; each seed of the generator
// then reads it through its own rotation.
SimulatorGenerator create_fim_simulator_generator(const Points& corners, const Covariance& cov, int seed, int nx,
                                                  int ny, int nz, int n_threads, int n_base_simulation_points);

// One generator per structure, combined: a nugget gives point noise of the
// generator's seed and takes no sub-seed of seed; any other structure takes
// one and is simulated once here.
SimulatorGenerator create_fim_simulator_generator(const Points& corners, const std::vector<Covariance>& covs, int seed,
                                                  int nx, int ny, int nz, int n_threads,
                                                  int n_base_simulation_points);

}  // namespace kestrune
