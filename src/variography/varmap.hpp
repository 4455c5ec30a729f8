// Variogram maps by FFT and the experimental variograms read off them. Data
// are binned into a rotated regular grid, the semivariance and pair count of
// every cell lag of the central half come from five transforms of the padded
// grid, and each lag point of random directions takes the pair-weighted mean
// of the map cells near it. Nothing survives a call; the kernel holds its
// three spectra in one buffer and frees it before it returns.
#pragma once

#include <vector>

#include "core/grid.hpp"
#include "core/types.hpp"
#include "variography/experimental_variogram.hpp"

namespace kestrune {

namespace fft {
struct array;
}

// The cell lags the read-off uses, -(n / 2) .. n / 2 on an axis of n cells:
// flat lists of (2 (nx / 2) + 1) x (2 (ny / 2) + 1) x (2 (nz / 2) + 1)
// values, z fastest; cell lag -1 on an axis sits at the end of that axis.
struct VariogramMap {
  std::vector<double> pairs;  // the number of pairs per cell lag (whole numbers)
  std::vector<double> gamma;  // the semivariance, 0 where there is no pair
};

// Fills the views `gamma` and `pairs` (caller-owned buffers of
// (2 (a / 2) + 1)(2 (b / 2) + 1)(2 (c / 2) + 1) values each, a x b x c being
// the input's extents) with the map of the finite values of `input` as
// VariogramMap lays it out, and gives them rank 3 and its extents. Pair
// counts are rounded to whole numbers, so the transforms' rounding noise
// never passes for a pair. Its loops over large buffers run on n_threads
// threads; the transforms use the FFT threads. Returns true.
bool compute_varmap_fft(fft::array& gamma, fft::array& pairs, const fft::array& input, int n_threads);

// The map of nx x ny x nz gridded values (flat, z fastest; NaN or infinite
// for a cell without a value). Throws std::invalid_argument for a count
// below 1 or a value list of another length.
VariogramMap compute_varmap(int nx, int ny, int nz, std::vector<double> values, int n_threads);

// How an experimental variogram is read off a map: 2 n_directions
// directions (always drawn with seed 0) and n_lags lag lengths per direction
// (|z| of standard normals from mt19937(seed)); a lag point gathers the cells
// within `bandwidth` cell diagonals. The counts have no default in Python
// and must be set (their defaults are ones check() refuses).
struct VarmapSampling {
  int n_directions = -1;
  int n_lags = -1;
  double bandwidth = 1.0;
  int seed = 12415;

  // Throws std::invalid_argument when n_directions or n_lags is negative.
  void check() const;
};

// The experimental variogram of scattered data read off the map of their
// binning grid: extents those of `corners` in the frame of `rotation`
// (azimuth, dip, rake in degrees), origin `origin`, nx x ny x nz cells.
// Points that fall in no cell (NaN or far coordinates included) are dropped;
// when several fall in one cell the last in input order wins. Throws
// std::invalid_argument for a count below 1, a negative n_directions or
// n_lags, or data that do not correspond to locations.
experimental_variogram compute_variogram(const Points& corners, const Points& locations,
                                         const std::vector<double>& data, int nx, int ny, int nz,
                                         const VarmapSampling& sampling, int n_threads, const Vector3d& origin,
                                         const Vector3d& rotation);

// The nodes of `grid`, one value each in node order, binned into nx x ny x nz
// cells of a grid with the same origin and rotation spanning its corner
// nodes.
experimental_variogram compute_variogram(const CartesianGrid& grid, const std::vector<double>& data,
                                         const VarmapSampling& sampling, int n_threads, int nx, int ny, int nz);

// One value per active block, in ascending block order; inactive blocks
// count as missing.
experimental_variogram compute_variogram(const BlockModel& block_model, const std::vector<double>& data,
                                         const VarmapSampling& sampling, int n_threads, int nx, int ny, int nz);

}  // namespace kestrune
