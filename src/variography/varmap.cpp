// The FFT variogram map and its read-off. The map correlates the padded grid
// with itself through FFTW (plans made and destroyed under the FFT mutex by
// the FFT layer), over the central half of the lags alone: the padding need
// only keep those free of wrap-around, and the transforms, batches of
// one-dimensional ones, skip the lines that hold zeros alone on the way in and
// the lines outside those lags on the way out. Each lag point then walks the
// few map cells within its radius in ascending cell order, which gives every
// point the same running mean as a scan of the whole central map would,
// without a search tree.
#include "variography/varmap.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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

// A loop of the call that reads and writes fewer values than this (512 MB)
// runs on the calling thread, where it takes up to a tenth of a second or so.
// A parallel region costs tens of microseconds on an idle machine, but on a
// busy one it was measured at tens of milliseconds, and its idle workers spin
// on the cores the transforms then need: at 100^3 cells two regions over the
// spectra (200 MB each) made the call twice as slow as on one thread.
constexpr double kParallelMinValues = 67108864.0;

int loop_threads(double values, int n_used) { return values < kParallelMinValues ? 1 : n_used; }

int as_count(double w) { return w >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(w); }

// The smallest length of at least `target` whose only prime factors are 2,
// 3, 5 and 7, which FFTW transforms fastest.
std::int64_t fast_length(std::int64_t target) {
  std::int64_t best = 1;
  while (best < target) best *= 2;
  for (std::int64_t f7 = 1; f7 < best; f7 *= 7)
    for (std::int64_t f5 = f7; f5 < best; f5 *= 5)
      for (std::int64_t f3 = f5; f3 < best; f3 *= 3) {
        std::int64_t m = f3;
        while (m < target) m *= 2;
        best = std::min(best, m);
      }
  return best;
}

// One axis of the map. The read-off uses the cell lags -half .. half of an
// axis of n cells (half = n / 2), so the map holds those alone: `window`
// values, lag -1 at the end. A circular correlation of length n + half or
// more holds them free of wrap-around, since the nearest alias of a lag l is
// l - length, at least n cells away; `length` is the fast length from there.
struct Axis {
  std::int64_t n, half, window, length;

  explicit Axis(std::int64_t cells)
      : n(cells), half(cells / 2), window(2 * (cells / 2) + 1), length(fast_length(cells + cells / 2)) {}

  // The transform index of a lag.
  std::int64_t index(std::int64_t lag) const { return lag < 0 ? lag + length : lag; }

  // The loops over the transform indices of lags -half .. half, `stride`
  // complex values apart: lags 0 .. half and -(half + 1) .. -1 as two equal
  // blocks (lag -(half + 1) is computed but not read), or the whole axis
  // where those blocks would overlap.
  std::vector<fft::Loop> window_loops(std::int64_t stride) const {
    if (2 * (half + 1) > length) return {{length, stride}};
    return {{2, (length - half - 1) * stride}, {half + 1, stride}};
  }
};

std::vector<fft::Loop> joined(std::vector<fft::Loop> loops, const std::vector<fft::Loop>& more) {
  loops.insert(loops.end(), more.begin(), more.end());
  return loops;
}

}  // namespace

void VarmapSampling::check() const {
  require_not_negative(n_directions, "n_directions");
  require_not_negative(n_lags, "n_lags");
}

bool compute_varmap_fft(fft::array& gamma, fft::array& pairs, const fft::array& input, int n_threads) {
  const std::int64_t a = input.dim0, b = input.dim1, c = input.dim2;
  const Axis x(a), y(b), z(c);
  // Three half spectra of length x.length x y.length x z.length in one
  // buffer, each row of h complex values first holding its z.length real
  // values: FZ then FI then FQ, so that SG (over FZ) and SP (over FI) are
  // the first two and their inverse transforms one batch.
  const std::int64_t h = z.length / 2 + 1, plane = y.length * h, m = x.length * plane;
  fft::complex_array spectra(3 * m);
  double* const fz = reinterpret_cast<double*>(spectra.data);
  double* const fi = fz + 2 * m;
  double* const fq = fz + 4 * m;

  // z, 1 and z^2 at the finite values in the low corner, zero elsewhere: one
  // pass, plane by plane, that writes every row the transforms read.
  const std::int64_t row = 2 * h;
  parallel_for(x.length, loop_threads(6.0 * static_cast<double>(m), n_threads), [&](std::int64_t i) {
    for (std::int64_t j = 0; j < y.length; ++j) {
      const std::int64_t at = (i * y.length + j) * row;
      std::int64_t k = 0;
      if (i < a && j < b) {
        const double* v = input.data + (i * b + j) * c;
        for (; k < c; ++k) {
          const bool finite = std::isfinite(v[k]);
          fz[at + k] = finite ? v[k] : 0.0;
          fi[at + k] = finite ? 1.0 : 0.0;
          fq[at + k] = finite ? v[k] * v[k] : 0.0;
        }
      }
      for (double* to : {fz, fi, fq}) std::fill(to + at + k, to + at + row, 0.0);
    }
  });

  // Forward, skipping the lines that hold zeros alone: the rows of the data
  // corner, then along the second axis the planes of the data, then along
  // the first axis every line.
  fft::transform_rows(spectra.data, z.length, {{3, m}, {a, plane}, {b, h}}, FFTW_FORWARD);
  fft::transform_lines(spectra.data, y.length, h, {{3, m}, {a, plane}, {h, 1}}, FFTW_FORWARD);
  fft::transform_lines(spectra.data, x.length, plane, {{3, m}, {plane, 1}}, FFTW_FORWARD);

  // SG = FQ conj(FI) + conj(FQ) FI - 2 |FZ|^2 over FZ, SP = |FI|^2 over FI:
  // both are real.
  fftw_complex* const sz = spectra.data;
  fftw_complex* const si = spectra.data + m;
  const fftw_complex* const sq = spectra.data + 2 * m;
  parallel_for(x.length, loop_threads(10.0 * static_cast<double>(m), n_threads), [&](std::int64_t i) {
    for (std::int64_t t = i * plane; t < (i + 1) * plane; ++t) {
      const double zr = sz[t][0], zi = sz[t][1];
      const double qr = sq[t][0], qi = sq[t][1];
      const double ir = si[t][0], ii = si[t][1];
      sz[t][0] = 2.0 * (qr * ir + qi * ii) - 2.0 * (zr * zr + zi * zi);
      sz[t][1] = 0.0;
      si[t][0] = ir * ir + ii * ii;
      si[t][1] = 0.0;
    }
  });

  // Inverse, keeping the lines of the window alone: along the first axis
  // every line, along the second the window's planes, then its rows.
  fft::transform_lines(spectra.data, x.length, plane, {{2, m}, {plane, 1}}, FFTW_BACKWARD);
  fft::transform_lines(spectra.data, y.length, h, joined(joined({{2, m}}, x.window_loops(plane)), {{h, 1}}),
                       FFTW_BACKWARD);
  fft::transform_rows(spectra.data, z.length, joined(joined({{2, m}}, x.window_loops(plane)), y.window_loops(h)),
                      FFTW_BACKWARD);

  for (fft::array* view : {&gamma, &pairs}) {
    view->dim0 = x.window;
    view->dim1 = y.window;
    view->dim2 = z.window;
    view->rank = 3;
    view->size = x.window * y.window * z.window;
  }
  const double scale = static_cast<double>(x.length * y.length * z.length);
  const double cells = static_cast<double>(x.window * y.window * z.window);
  parallel_for(x.window, loop_threads(4.0 * cells, n_threads), [&](std::int64_t oi) {
    const std::int64_t i = x.index(oi <= x.half ? oi : oi - x.window);
    std::int64_t to = oi * y.window * z.window;
    for (std::int64_t oj = 0; oj < y.window; ++oj) {
      const std::int64_t j = y.index(oj <= y.half ? oj : oj - y.window);
      const std::int64_t at = (i * y.length + j) * row;
      for (std::int64_t ok = 0; ok < z.window; ++ok, ++to) {
        const std::int64_t k = at + z.index(ok <= z.half ? ok : ok - z.window);
        // Counts are whole numbers: the transforms leave them off by
        // rounding noise, near 0 (even negative) where there is no pair.
        const double p = std::max(0.0, std::round(fi[k] / scale));
        pairs.data[to] = p;
        gamma.data[to] = p >= 1.0 ? fz[k] / (2.0 * scale) / p : 0.0;
      }
    }
  });
  return true;
}

VariogramMap compute_varmap(int nx, int ny, int nz, std::vector<double> values, int n_threads) {
  require_counts(nx, ny, nz);
  const std::int64_t cells = static_cast<std::int64_t>(nx) * ny * nz;
  if (static_cast<std::int64_t>(values.size()) != cells)
    throw std::invalid_argument("a grid of " + std::to_string(cells) + " cells needs as many values, got " +
                                std::to_string(values.size()));
  const fft::array input(std::move(values), nx, ny, nz);
  const Axis x(nx), y(ny), z(nz);
  VariogramMap map;
  map.gamma.resize(static_cast<std::size_t>(x.window * y.window * z.window));
  map.pairs.resize(map.gamma.size());
  fft::array gamma(map.gamma.data(), x.window, y.window, z.window);
  fft::array pairs(map.pairs.data(), x.window, y.window, z.window);
  compute_varmap_fft(gamma, pairs, input, n_threads);
  return map;
}

experimental_variogram compute_variogram(const Points& corners, const Points& locations,
                                         const std::vector<double>& data, int nx, int ny, int nz,
                                         const VarmapSampling& sampling, int n_threads, const Vector3d& origin,
                                         const Vector3d& rotation) {
  require_same_length(data, locations, "data", "locations");
  // NaN data are missing cells, but a NaN location has no cell, and a NaN
  // corner, origin or rotation leaves the frame without one: refused, not
  // skipped.
  require_finite_points(corners, "corners");
  require_finite_points(locations, "locations");
  require_finite(origin, "origin");
  require_finite(rotation, "rotation");
  require_counts(nx, ny, nz);
  sampling.check();
  const int n_used = check_n_threads(n_threads);

  // The binning frame: the corners' extents along the rotated axes.
  const Ellipsoid rotated(1.0, 1.0, 1.0, rotation[0], rotation[1], rotation[2]);
  const Vector3d extent =
      BoundingBox(rotated.forward(corners, loop_threads(3.0 * static_cast<double>(corners.size()), n_used))).length();
  const Ellipsoid frame(extent[0], extent[1], extent[2], rotation[0], rotation[1], rotation[2]);
  const Matrix3d& to_unit = frame.matrix();

  // The cells are found in parallel and written in input order, so the last
  // point of a cell wins at any thread count.
  const std::int64_t n_points = static_cast<std::int64_t>(locations.size());
  std::vector<std::int64_t> cell(locations.size());
  parallel_for(n_points, loop_threads(4.0 * static_cast<double>(n_points), n_used), [&](std::int64_t p) {
    cell[p] = cell_of(to_unit * (locations[p] - origin), nx, ny, nz);
  });
  std::vector<double> gridded(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) * static_cast<std::size_t>(nz), std::nan(""));
  for (std::int64_t p = 0; p < n_points; ++p)
    if (cell[p] >= 0) gridded[cell[p]] = data[p];
  std::vector<std::int64_t>().swap(cell);

  VariogramMap map = compute_varmap(nx, ny, nz, std::move(gridded), n_used);

  // The directions never depend on the seed; the lag lengths do. One normal
  // stream for all directions (its saved second value carries over).
  const Points directions = generate_random_sphere(sampling.n_directions, 0);
  RNG engine = make_engine(sampling.seed);
  StandardNormal normal;
  Points lags;
  std::vector<int> lag_direction;
  lags.reserve(directions.size() * static_cast<std::size_t>(sampling.n_lags));
  std::vector<double> lengths(static_cast<std::size_t>(sampling.n_lags));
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
  const Points unit_lags = frame.forward(lags, loop_threads(6.0 * static_cast<double>(lags.size()), n_used));

  // Each lag point gathers the map cells q = (i / nx, j / ny, k / nz) of the
  // central half strictly within r, in ascending (i, j, k): a running mean of
  // their semivariances weighted by their pair counts.
  const double cx = 1.0 / nx, cy = 1.0 / ny, cz = 1.0 / nz;
  const double r = sampling.bandwidth * std::sqrt(cx * cx + cy * cy + cz * cz);
  const double r2 = r * r;
  const double reach = std::abs(r);  // a negative bandwidth reaches as far as its opposite
  const std::int64_t m0 = Axis(nx).window, m1 = Axis(ny).window, m2 = Axis(nz).window;
  const auto wrap = [](std::int64_t i, std::int64_t extent) { return i < 0 ? i + extent : i; };
  // A lag point visits at most the cells of its window on each axis and
  // reads two values at each.
  const auto span = [&](int n, std::int64_t window) {
    return std::min<double>(static_cast<double>(window), 2.0 * std::ceil(reach * n) + 3.0);
  };
  const double visits = static_cast<double>(lags.size()) * span(nx, m0) * span(ny, m1) * span(nz, m2);
  const int readoff_threads = loop_threads(2.0 * visits, n_used);
  std::vector<double> weight(lags.size(), 0.0), value(lags.size(), 0.0);
  parallel_for(static_cast<std::int64_t>(lags.size()), readoff_threads, [&](std::int64_t m) {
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
                                         const VarmapSampling& sampling, int n_threads, int nx, int ny, int nz) {
  if (static_cast<std::int64_t>(data.size()) != grid.size())
    throw std::invalid_argument("data holds " + std::to_string(data.size()) + " values but the grid has " +
                                std::to_string(grid.size()) + " nodes");
  return compute_variogram(grid.corners(), grid.locations(), data, nx, ny, nz, sampling, n_threads, grid.origin(),
                           grid.rotation());
}

experimental_variogram compute_variogram(const BlockModel& block_model, const std::vector<double>& data,
                                         const VarmapSampling& sampling, int n_threads, int nx, int ny, int nz) {
  const std::vector<std::int64_t>& active = block_model.active_cells();
  if (data.size() != active.size())
    throw std::invalid_argument("data holds " + std::to_string(data.size()) + " values but the block model has " +
                                std::to_string(active.size()) + " active blocks");
  std::vector<double> values(static_cast<std::size_t>(block_model.base_grid().size()), std::nan(""));
  for (std::size_t a = 0; a < active.size(); ++a) values[active[a]] = data[a];
  return compute_variogram(block_model.base_grid(), values, sampling, n_threads, nx, ny, nz);
}

}  // namespace kestrune
