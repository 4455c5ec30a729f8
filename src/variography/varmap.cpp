// The FFT variogram map and its read-off. The map correlates the padded grid
// with itself through FFTW (plans made and destroyed under the FFT mutex by
// the FFT layer), the last axis padded to an even extent so that the
// transforms may use the FFT threads; each lag point then walks the few map
// cells within its radius in ascending cell order, which gives every point
// the same running mean as a scan of the whole central map would, in
// parallel and without a search tree.
#include "variography/varmap.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/checks.hpp"
#include "core/directions.hpp"
#include "core/ellipsoid.hpp"
#include "core/parallel.hpp"
#include "core/random.hpp"
#include "core/threads.hpp"
#include "simulation/fft.hpp"

namespace kestrune {

namespace {

// Cell lags -(n - 1) .. n - 1 on an axis of n cells, counted in 64 bits.
std::int64_t map_extent(int n) { return 2 * static_cast<std::int64_t>(n) - 1; }

// Counts of at least 1 whose map (about 8 times the grid) has a size that
// 64 bits hold, so that no product of them wraps.
void require_counts(int nx, int ny, int nz) {
  const std::string counts = "(" + std::to_string(nx) + ", " + std::to_string(ny) + ", " + std::to_string(nz) + ")";
  if (nx < 1 || ny < 1 || nz < 1) throw std::invalid_argument("cell counts must be 1 or more, got " + counts);
  const std::int64_t m0 = map_extent(nx), m1 = map_extent(ny), m2 = map_extent(nz);
  if (m0 > INT64_MAX / m1 || m0 * m1 > INT64_MAX / m2)
    throw std::length_error("cell counts " + counts + " give a variogram map too large to index");
}

void require_not_negative(int value, const char* name) {
  if (value < 0) throw std::invalid_argument(std::string(name) + " must not be negative, got " + std::to_string(value));
}

// The spectrum of z, z^2 or 1 at the finite values of `input`, placed in the
// low corner of `padded` (zero elsewhere, of the map's extents), so that the
// circular correlations do not wrap.
template <typename Fill>
std::unique_ptr<fft::complex_array> padded_spectrum(const fft::array& input, fft::array& padded, Fill fill) {
  const std::int64_t a = input.dim0, b = input.dim1, c = input.dim2;
  const std::int64_t n1 = padded.dim1, n2 = padded.dim2;
  for (std::int64_t i = 0; i < a; ++i)
    for (std::int64_t j = 0; j < b; ++j)
      for (std::int64_t k = 0; k < c; ++k) {
        const double v = input.data[(i * b + j) * c + k];
        padded.data[(i * n1 + j) * n2 + k] = std::isfinite(v) ? fill(v) : 0.0;
      }
  auto spectrum = std::make_unique<fft::complex_array>();
  spectrum->from_real(padded.data, padded.dim0, n1, n2);
  return spectrum;
}

// The cell of a point: truncation toward zero of u * n, checked in double
// first, so that NaN and far coordinates fall in no cell (an int conversion
// of those would be undefined). -1 for no cell.
std::int64_t cell_of(const Vector3d& u, int nx, int ny, int nz) {
  const double tx = u.x() / (1.0 / nx), ty = u.y() / (1.0 / ny), tz = u.z() / (1.0 / nz);
  // Truncation maps (-1, n) onto 0 .. n - 1; the comparisons fail for NaN.
  if (!(tx > -1.0 && tx < nx && ty > -1.0 && ty < ny && tz > -1.0 && tz < nz)) return -1;
  const auto ix = static_cast<std::int64_t>(tx), iy = static_cast<std::int64_t>(ty),
             iz = static_cast<std::int64_t>(tz);
  return (ix * ny + iy) * nz + iz;
}

// The lowest and highest cell lags on one axis whose coordinate t / n may lie
// within r of x, clipped to the central half [-(n / 2), n / 2]; one cell of
// margin, since the exact test follows.
std::pair<std::int64_t, std::int64_t> cell_window(double x, double r, int n) {
  const double half = static_cast<double>(n / 2);
  const double lo = std::max(-half, std::floor((x - r) * n) - 1.0);
  const double hi = std::min(half, std::ceil((x + r) * n) + 1.0);
  if (!(lo <= hi)) return {1, 0};
  return {static_cast<std::int64_t>(lo), static_cast<std::int64_t>(hi)};
}

int as_count(double w) { return w >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(w); }

// The last extent of the transforms for c cells on the last axis: the map's
// 2c - 1 lags need no more than that, but an odd extent would keep the
// transforms on one thread (fft.hpp), so 2c; the extra lag, c, has no pair.
std::int64_t transform_extent(std::int64_t c) { return c > 1 ? 2 * c : 1; }

// Rows of p values (lags 0 .. c - 1, the unused lag c, then lags -(c - 1) ..
// -1, with p = 2c) packed in place into rows of p - 1 without lag c. Every
// value moves to a lower index, so an ascending walk never overwrites one it
// has still to read.
void drop_unused_lag(double* values, std::int64_t rows, std::int64_t p) {
  const std::int64_t c = p / 2;
  for (std::int64_t r = 0; r < rows; ++r) {
    const double* from = values + r * p;
    double* to = values + r * (p - 1);
    for (std::int64_t k = 0; k < c; ++k) to[k] = from[k];
    for (std::int64_t k = c + 1; k < p; ++k) to[k - 1] = from[k];
  }
}

}  // namespace

std::int64_t varmap_fft_buffer_size(std::int64_t a, std::int64_t b, std::int64_t c) {
  return (2 * a - 1) * (2 * b - 1) * transform_extent(c);
}

bool compute_varmap_fft(fft::array& gamma, fft::array& pairs, const fft::array& input) {
  const std::int64_t n0 = 2 * input.dim0 - 1, n1 = 2 * input.dim1 - 1, n2 = 2 * input.dim2 - 1;
  const std::int64_t p2 = transform_extent(input.dim2);
  const std::int64_t n = n0 * n1 * p2;  // the transforms' size

  auto shape_views = [&](std::int64_t last) {
    for (fft::array* view : {&gamma, &pairs}) {
      view->dim0 = n0;
      view->dim1 = n1;
      view->dim2 = last;
      view->rank = 3;
      view->size = n0 * n1 * last;
    }
  };
  shape_views(p2);
  // The three padded inputs take turns in the pair-count output, which the
  // last inverse transform overwrites: no padded array of their own.
  std::fill(pairs.data, pairs.data + n, 0.0);
  std::unique_ptr<fft::complex_array> fz = padded_spectrum(input, pairs, [](double v) { return v; });
  std::unique_ptr<fft::complex_array> fq = padded_spectrum(input, pairs, [](double v) { return v * v; });
  std::unique_ptr<fft::complex_array> fi = padded_spectrum(input, pairs, [](double) { return 1.0; });

  // SG = FQ conj(FI) + conj(FQ) FI - 2 |FZ|^2 over FZ, SP = |FI|^2 over FI:
  // both are real.
  const std::int64_t m = fz->size();
  for (std::int64_t t = 0; t < m; ++t) {
    const double zr = fz->data[t][0], zi = fz->data[t][1];
    const double qr = fq->data[t][0], qi = fq->data[t][1];
    const double ir = fi->data[t][0], ii = fi->data[t][1];
    fz->data[t][0] = 2.0 * (qr * ir + qi * ii) - 2.0 * (zr * zr + zi * zi);
    fz->data[t][1] = 0.0;
    fi->data[t][0] = ir * ir + ii * ii;
    fi->data[t][1] = 0.0;
  }
  fq.reset();

  fft::backward_3d(gamma.data, *fz, n0, n1, p2);
  fz.reset();
  fft::backward_3d(pairs.data, *fi, n0, n1, p2);
  fi.reset();

  const double scale = static_cast<double>(n);
  for (std::int64_t t = 0; t < n; ++t) {
    // Counts are whole numbers: the transforms leave them off by rounding
    // noise, near 0 (even negative) where there is no pair.
    const double p = std::max(0.0, std::round(pairs.data[t] / scale));
    pairs.data[t] = p;
    gamma.data[t] = p >= 1.0 ? gamma.data[t] / (2.0 * scale) / p : 0.0;
  }
  if (p2 != n2) {
    drop_unused_lag(gamma.data, n0 * n1, p2);
    drop_unused_lag(pairs.data, n0 * n1, p2);
  }
  shape_views(n2);
  return true;
}

VariogramMap compute_varmap(int nx, int ny, int nz, const std::vector<double>& values) {
  require_counts(nx, ny, nz);
  const std::int64_t cells = static_cast<std::int64_t>(nx) * ny * nz;
  if (static_cast<std::int64_t>(values.size()) != cells)
    throw std::invalid_argument("a grid of " + std::to_string(cells) + " cells needs as many values, got " +
                                std::to_string(values.size()));
  const fft::array input(values, nx, ny, nz);
  const std::int64_t m0 = map_extent(nx), m1 = map_extent(ny), m2 = map_extent(nz);
  const auto room = static_cast<std::size_t>(varmap_fft_buffer_size(nx, ny, nz));
  VariogramMap map;
  map.gamma.assign(room, 0.0);
  map.pairs.assign(room, 0.0);
  fft::array gamma(map.gamma.data(), m0, m1, m2);
  fft::array pairs(map.pairs.data(), m0, m1, m2);
  compute_varmap_fft(gamma, pairs, input);
  map.gamma.resize(static_cast<std::size_t>(m0 * m1 * m2));
  map.pairs.resize(static_cast<std::size_t>(m0 * m1 * m2));
  return map;
}

experimental_variogram compute_variogram(const Points& corners, const Points& locations,
                                         const std::vector<double>& data, int nx, int ny, int nz,
                                         int n_directions, int n_lags, double bandwidth, int n_threads, int seed,
                                         const Vector3d& origin, const Vector3d& rotation) {
  require_same_length(data, locations, "data", "locations");
  require_counts(nx, ny, nz);
  require_not_negative(n_directions, "n_directions");
  require_not_negative(n_lags, "n_lags");
  const int n_used = check_n_threads(n_threads);

  // The binning frame: the corners' extents along the rotated axes.
  const Ellipsoid rotated(1.0, 1.0, 1.0, rotation[0], rotation[1], rotation[2]);
  const Vector3d extent = BoundingBox(rotated.forward(corners, n_used)).length();
  const Ellipsoid frame(extent[0], extent[1], extent[2], rotation[0], rotation[1], rotation[2]);
  const Matrix3d& to_unit = frame.matrix();

  // The cells are found in parallel and written in input order, so the last
  // point of a cell wins at any thread count.
  const std::int64_t n_points = static_cast<std::int64_t>(locations.size());
  std::vector<std::int64_t> cell(locations.size());
  parallel_for(n_points, n_used, [&](std::int64_t p) {
    cell[p] = cell_of(to_unit * (locations[p] - origin), nx, ny, nz);
  });
  std::vector<double> gridded(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) * static_cast<std::size_t>(nz), std::nan(""));
  for (std::int64_t p = 0; p < n_points; ++p)
    if (cell[p] >= 0) gridded[cell[p]] = data[p];
  std::vector<std::int64_t>().swap(cell);

  VariogramMap map = compute_varmap(nx, ny, nz, gridded);
  std::vector<double>().swap(gridded);

  // The directions never depend on the seed; the lag lengths do. One normal
  // stream for all directions (its saved second value carries over).
  const Points directions = generate_random_sphere(n_directions, 0);
  RNG engine = make_engine(seed);
  StandardNormal normal;
  Points lags;
  std::vector<int> lag_direction;
  lags.reserve(directions.size() * static_cast<std::size_t>(n_lags));
  std::vector<double> lengths(static_cast<std::size_t>(n_lags));
  for (std::size_t d = 0; d < directions.size(); ++d) {
    for (double& s : lengths) {
      double z = normal(engine);
      while (std::abs(z) < 1e-10) z = normal(engine);
      s = std::abs(z);
    }
    std::sort(lengths.begin(), lengths.end());
    for (double s : lengths) {
      lags.push_back(frame.backward(s * directions[d]));
      lag_direction.push_back(static_cast<int>(d));
    }
  }
  const Points unit_lags = frame.forward(lags, n_used);

  // Each lag point gathers the map cells q = (i / nx, j / ny, k / nz) of the
  // central half strictly within r, in ascending (i, j, k): a running mean of
  // their semivariances weighted by their pair counts.
  const double cx = 1.0 / nx, cy = 1.0 / ny, cz = 1.0 / nz;
  const double r = bandwidth * std::sqrt(cx * cx + cy * cy + cz * cz);
  const double r2 = r * r;
  const double reach = std::abs(r);  // a negative bandwidth reaches as far as its opposite
  const std::int64_t m0 = map_extent(nx), m1 = map_extent(ny), m2 = map_extent(nz);
  const auto wrap = [](std::int64_t i, std::int64_t extent) { return i < 0 ? i + extent : i; };
  std::vector<double> weight(lags.size(), 0.0), value(lags.size(), 0.0);
  parallel_for(static_cast<std::int64_t>(lags.size()), n_used, [&](std::int64_t m) {
    const Vector3d& x = unit_lags[m];
    const auto [i0, i1] = cell_window(x[0], reach, nx);
    const auto [j0, j1] = cell_window(x[1], reach, ny);
    const auto [k0, k1] = cell_window(x[2], reach, nz);
    double w = 0.0, v = 0.0;
    for (std::int64_t i = i0; i <= i1; ++i) {
      const double dx = static_cast<double>(i) * cx - x[0];
      for (std::int64_t j = j0; j <= j1; ++j) {
        const double dy = static_cast<double>(j) * cy - x[1];
        for (std::int64_t k = k0; k <= k1; ++k) {
          const double dz = static_cast<double>(k) * cz - x[2];
          if (!(dx * dx + dy * dy + dz * dz < r2)) continue;
          const std::int64_t at = (wrap(i, m0) * m1 + wrap(j, m1)) * m2 + wrap(k, m2);
          const double s = map.pairs[at];
          if (s < 0.5) continue;  // no pair: nothing to weigh
          v = s / (s + w) * map.gamma[at] + w / (s + w) * v;
          w += s;
        }
      }
    }
    weight[m] = w;
    value[m] = v;
  });

  Points kept_lags;
  std::vector<double> variogram;
  std::vector<int> npairs, ids;
  for (std::size_t m = 0; m < lags.size(); ++m) {
    if (!(weight[m] >= 1.0)) continue;
    kept_lags.push_back(lags[m]);
    variogram.push_back(value[m]);
    npairs.push_back(as_count(weight[m]));
    ids.push_back(lag_direction[m]);
  }
  return experimental_variogram(std::move(kept_lags), std::move(variogram), std::move(npairs), std::move(ids),
                                directions);
}

experimental_variogram compute_variogram(const CartesianGrid& grid, const std::vector<double>& data,
                                         int n_directions, int n_lags, double bandwidth, int n_threads, int seed,
                                         int nx, int ny, int nz) {
  if (static_cast<std::int64_t>(data.size()) != grid.size())
    throw std::invalid_argument("data holds " + std::to_string(data.size()) + " values but the grid has " +
                                std::to_string(grid.size()) + " nodes");
  return compute_variogram(grid.corners(), grid.locations(), data, nx, ny, nz, n_directions, n_lags, bandwidth,
                           n_threads, seed, grid.origin(), grid.rotation());
}

experimental_variogram compute_variogram(const BlockModel& block_model, const std::vector<double>& data,
                                         int n_directions, int n_lags, double bandwidth, int n_threads, int seed,
                                         int nx, int ny, int nz) {
  const std::vector<std::int64_t>& active = block_model.active_cells();
  if (data.size() != active.size())
    throw std::invalid_argument("data holds " + std::to_string(data.size()) + " values but the block model has " +
                                std::to_string(active.size()) + " active blocks");
  std::vector<double> values(static_cast<std::size_t>(block_model.base_grid().size()), std::nan(""));
  for (std::size_t a = 0; a < active.size(); ++a) values[active[a]] = data[a];
  return compute_variogram(block_model.base_grid(), values, n_directions, n_lags, bandwidth, n_threads, seed, nx,
                           ny, nz);
}

}  // namespace kestrune
