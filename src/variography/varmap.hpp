// Variogram maps by FFT and the experimental variograms read off them. Data
// are binned into a rotated regular grid, the semivariance and pair count of
// every cell lag come from five transforms of the padded grid, and each lag
// point of random directions takes the pair-weighted mean of the map cells
// near it. Nothing survives a call; the kernel frees each FFT buffer as soon
// as it has been consumed, since memory, not time, limits the grid size.
#pragma once

#include <cstdint>
#include <vector>

#include "core/grid.hpp"
#include "core/types.hpp"
#include "variography/experimental_variogram.hpp"

namespace kestrune {

namespace fft {
struct array;
}

// Flat lists of (2 nx - 1) x (2 ny - 1) x (2 nz - 1) values, z fastest; cell
// lag -1 on an axis sits at the end of that axis.
struct VariogramMap {
  std::vector<double> pairs;  // the number of pairs per cell lag (whole numbers)
  std::vector<double> gamma;  // the semivariance, 0 where there is no pair
};

// The values each output view of compute_varmap_fft must hold for an input
// of extents a x b x c: the map's (2a - 1)(2b - 1)(2c - 1) and the room its
// transforms need, which pad the last axis to 2c when c > 1.
std::int64_t varmap_fft_buffer_size(std::int64_t a, std::int64_t b, std::int64_t c);

// Fills the views `gamma` and `pairs` (caller-owned buffers of
// varmap_fft_buffer_size(a, b, c) values each, a x b x c being the input's
// extents) with the map of the finite values of `input`, in their first
// (2a - 1)(2b - 1)(2c - 1) values, and gives them rank 3 and those extents.
// Pair counts are rounded to whole numbers, so the transforms' rounding
// noise never passes for a pair. Returns true.
bool compute_varmap_fft(fft::array& gamma, fft::array& pairs, const fft::array& input);

// The map of nx x ny x nz gridded values (flat, z fastest; NaN or infinite
// for a cell without a value). Throws std::invalid_argument for a count
// below 1 or a value list of another length.
VariogramMap compute_varmap(int nx, int ny, int nz, const std::vector<double>& values);

// The experimental variogram of scattered data read off the map of their
// binning grid: extents those of `corners` in the frame of `rotation`
// (azimuth, dip, rake in degrees), origin `origin`, nx x ny x nz cells.
// 2 n_directions directions (always drawn with seed 0) and n_lags lag lengths
// per direction (|z| of standard normals from mt19937(seed)); a lag point
// gathers the cells within `bandwidth` cell diagonals. Points that fall in
// no cell (NaN or far coordinates included) are dropped; when several fall
// in one cell the last in input order wins. Throws std::invalid_argument
// for a count below 1, a negative n_directions or n_lags, or data that do
// not correspond to locations.
experimental_variogram compute_variogram(const Points& corners, const Points& locations,
                                         const std::vector<double>& data, int nx, int ny, int nz,
                                         int n_directions, int n_lags, double bandwidth, int n_threads, int seed,
                                         const Vector3d& origin, const Vector3d& rotation);

// The nodes of `grid`, one value each in node order, binned into nx x ny x nz
// cells of a grid with the same origin and rotation spanning its corner
// nodes.
experimental_variogram compute_variogram(const CartesianGrid& grid, const std::vector<double>& data,
                                         int n_directions, int n_lags, double bandwidth, int n_threads, int seed,
                                         int nx, int ny, int nz);

// One value per active block, in ascending block order; inactive blocks
// count as missing.
experimental_variogram compute_variogram(const BlockModel& block_model, const std::vector<double>& data,
                                         int n_directions, int n_lags, double bandwidth, int n_threads, int seed,
                                         int nx, int ny, int nz);

}  // namespace kestrune
