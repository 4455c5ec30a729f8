// Fourier-integral simulation. The covariance is tabulated on a periodic grid,
// transformed, given random phases with amplitudes from its power spectrum and
// transformed back; the result is stored shifted by half a period so that the
// region of interest, two cells in from the lower end, lies in one piece.
#include "simulation/fim.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/checks.hpp"
#include "core/globals.hpp"
#include "core/grid.hpp"
#include "core/parallel.hpp"
#include "core/random.hpp"
#include "core/threads.hpp"
#include "simulation/fft.hpp"
#include "simulation/grid_generator.hpp"

namespace kestrune {

namespace fft {

namespace {

// Resolution of the tabulated kernel the covariance grid is filled from.
constexpr int KERNEL_RESOLUTION = 2000000;

// (nx + 1)(ny + 1)(nz + 1), refused when it does not fit 64 bits.
std::size_t node_count(const std::array<std::int64_t, 3>& n) {
  std::int64_t total = 1;
  for (std::int64_t m : n)
    if (__builtin_mul_overflow(total, m + 1, &total))
      throw std::length_error("a Fourier-integral grid of " + std::to_string(n[0]) + " x " + std::to_string(n[1]) +
                              " x " + std::to_string(n[2]) + " cells is too large");
  return static_cast<std::size_t>(total);
}

// The lag of index i on a periodic axis of count m: i up to m / 2, i - m above.
std::int64_t lag_of(std::int64_t i, std::int64_t m) { return i <= m / 2 ? i : i - m; }

}  // namespace

FimCovSimulation::FimCovSimulation(const Points& points, int nx, int ny, int nz, const Covariance& cov, int seed,
                                   int n_threads)
    : n_{std::max(nx, 1), std::max(ny, 1), std::max(nz, 1)},
      ellipsoid_(cov.anisotropy),
      amplitude_(std::sqrt(cov.sill)) {
  const int f = check_n_threads(n_threads);
  // Held until the constructor leaves, by return or by exception, after every
  // FFT array of simulate_nodes is released.
  const FftLock lock;
  init_fft_threads();
  // Both settings are process-wide state that the construction leaves behind.
  set_default_team_size(f);
  set_fft_n_threads_locked(f);

  const BoundingBox box(ellipsoid_.forward(points, f));
  for (int a = 0; a < 3; ++a) {
    const double grid_size = 1.5 * box.length()[a];
    if (grid_size < 1e-20) n_[a] = 1;
    cell_size_[a] = grid_size / static_cast<double>(n_[a]) + 1e-20;
    origin_[a] = box.lower()[a] - 2.0 * cell_size_[a];
  }
  nodes_.assign(node_count(n_), 0.0);
  simulate_nodes(cov, seed, f, lock);
}

void FimCovSimulation::simulate_nodes(const Covariance& cov, int seed, int f, const FftLock& held) {
  const std::int64_t nx = n_[0], ny = n_[1], nz = n_[2];
  const std::int64_t hx = nx / 2, hy = ny / 2, hz = nz / 2;

  // The kernel (no sill) at every lag of the periodic grid, negative lags
  // wrapped to the top of each axis. Once transformed, the same array takes
  // the field: the largest buffer is not needed twice.
  array values(nx, ny, nz, 0.0);
  const Kernel kernel = get_kernel(cov, KERNEL_RESOLUTION);
  const double cx = cell_size_[0], cy = cell_size_[1], cz = cell_size_[2];
  parallel_for(nx, f, [&](std::int64_t i) {
    for (std::int64_t j = 0; j < ny; ++j)
      for (std::int64_t k = 0; k < nz; ++k) {
        const double dx = static_cast<double>(lag_of(i, nx)) * cx;
        const double dy = static_cast<double>(lag_of(j, ny)) * cy;
        const double dz = static_cast<double>(lag_of(k, nz)) * cz;
        values.at(i, j, k) = kernel(std::sqrt(dx * dx + dy * dy + dz * dz));
      }
  });

  complex_array spectrum;
  spectrum.from_real(values.data, nx, ny, nz, held);

  // One engine per slice of the loop below, seeded in slice order: which
  // rows a slice holds decides their phases, so the field depends on f.
  RNG master = make_engine(seed);
  const std::vector<RNG> engines = draw_engines(master, static_cast<std::size_t>(f));

  // The inverse transform reads only the real part of the values in the
  // planes of last-axis frequency 0 and (even nz) nz / 2, whose conjugate
  // partners are not stored: a value there carries half the power of a value
  // elsewhere, so its power |S| is doubled to keep the sill.
  const double points = static_cast<double>(nx * ny * nz);
  const std::int64_t rows = spectrum.dim0;
  const std::int64_t columns = spectrum.dim1;
  const std::int64_t half = spectrum.dim2;
  parallel_for(
      rows, f, [&](int thread) { return engines[static_cast<std::size_t>(thread)]; },
      [&](RNG& engine, std::int64_t i) {
        for (std::int64_t j = 0; j < columns; ++j)
          for (std::int64_t q = 0; q < half; ++q) {
            double* s = spectrum.data[(i * columns + j) * half + q];
            const double power = (q == 0 || 2 * q == nz) ? 2.0 : 1.0;
            const double amplitude = std::sqrt(power * std::sqrt(s[0] * s[0] + s[1] * s[1]) / points);
            const double phase = PI * uniform(engine, -1.0, 1.0);
            s[0] = amplitude * std::cos(phase);
            s[1] = amplitude * std::sin(phase);
          }
      });

  backward_3d(values.data, spectrum, nx, ny, nz, held);

  // Node (i + hx, j + hy, k + hz) holds the field at lag (i, j, k), for lags
  // from -h to h: for an even count the first and last node of an axis hold
  // the same value, for an odd one the last node stays 0 and is never read.
  parallel_for(2 * hx + 1, f, [&](std::int64_t row) {
    const std::int64_t i = row - hx;
    for (std::int64_t j = -hy; j <= hy; ++j)
      for (std::int64_t k = -hz; k <= hz; ++k)
        nodes_[static_cast<std::size_t>(((i + hx) * (ny + 1) + (j + hy)) * (nz + 1) + (k + hz))] = values.at(i, j, k);
  });
}

double FimCovSimulation::evaluate(const Vector3d& x) const {
  const Vector3d y = ellipsoid_.forward(x);
  std::int64_t index[3];
  for (int a = 0; a < 3; ++a) {
    const double t = (y[a] - origin_[a]) / cell_size_[a];
    const std::int64_t last = 2 * (n_[a] / 2);
    // Truncation toward zero sends anything below 1 (NaN included) to node 0;
    // the clamp above comes before the conversion, which keeps it defined.
    index[a] = t >= 1.0 ? (t < static_cast<double>(last) ? static_cast<std::int64_t>(t) : last) : 0;
  }
  return nodes_[static_cast<std::size_t>((index[0] * (n_[1] + 1) + index[1]) * (n_[2] + 1) + index[2])] * amplitude_;
}

}  // namespace fft

// The corners set the grid's extent: a NaN or infinite corner would give it
// none, and every point would read one node, so every entry refuses one first.
SpatialFunction create_fim_simulator(const Points& corners, const Covariance& cov, int seed, int nx, int ny, int nz,
                                     int n_threads) {
  require_finite_points(corners, "corners");
  auto simulation = std::make_shared<const fft::FimCovSimulation>(corners, nx, ny, nz, cov, seed, n_threads);
  return [simulation](const Vector3d& x) { return simulation->evaluate(x); };
}

SpatialFunction create_fim_simulator(const Points& corners, const std::vector<Covariance>& covs, int seed, int nx,
                                     int ny, int nz, int n_threads) {
  require_finite_points(corners, "corners");
  return sum_structure_simulators(covs, seed, [&](const Covariance& cov, int sub_seed) {
    return create_fim_simulator(corners, cov, sub_seed, nx, ny, nz, n_threads);
  });
}

SimulatorFactory create_fim_factory(const Points& corners, int nx, int ny, int nz, int n_threads) {
  require_finite_points(corners, "corners");
  return [corners, nx, ny, nz, n_threads](const std::vector<Covariance>& covs, int seed) {
    return create_fim_simulator(corners, covs, seed, nx, ny, nz, n_threads);
  };
}

SimulatorGenerator create_fim_simulator_generator(const Points& corners, const Covariance& cov, int seed, int nx,
                                                  int ny, int nz, int n_threads, int n_base_simulation_points) {
  require_finite_points(corners, "corners");
  return create_structure_generator(corners, cov, n_threads, n_base_simulation_points,
                                    [&](const Points& base_box, const Covariance& isotropic) {
                                      return create_fim_simulator(base_box, isotropic, seed, nx, ny, nz, n_threads);
                                    });
}

SimulatorGenerator create_fim_simulator_generator(const Points& corners, const std::vector<Covariance>& covs, int seed,
                                                  int nx, int ny, int nz, int n_threads,
                                                  int n_base_simulation_points) {
  require_finite_points(corners, "corners");
  return combine_structure_generators(covs, seed, [&](const Covariance& cov, int sub_seed) {
    return create_fim_simulator_generator(corners, cov, sub_seed, nx, ny, nz, n_threads, n_base_simulation_points);
  });
}

}  // namespace kestrune
