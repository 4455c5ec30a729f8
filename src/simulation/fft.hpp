// Real and complex arrays handed to FFTW, the three transforms on them, and
// batches of one-dimensional transforms in place along one axis of a buffer.
// Each transform plans for the very arrays it is given, runs once and destroys
// its plan: no plan and no wisdom outlive a call. Plan creation and
// destruction happen under the FFT mutex, execution outside it. A transform
// is planned with the planner thread count, except small ones and real
// transforms along an odd last extent, which run on one thread: threads made
// those slower than one thread (fft.cpp says how much). A batch splits its
// lines over the threads whatever their extent, so small ones alone run on
// one thread.
#pragma once

#include <fftw3.h>

#include <cstdint>
#include <vector>

#include "simulation/fft_threads.hpp"

namespace kestrune::fft {

// FFTW_ESTIMATE_PATIENT: plans without measuring, so planning never touches
// arrays that already hold their input.
inline constexpr unsigned PLANNER_FLAGS = 128;

struct complex_array;

// A real array of one to three dimensions, row-major with the last index
// fastest. It owns its values (`storage`) or points into a caller's buffer,
// which it never releases. Not copyable: `data` may point into `storage`.
struct array {
  std::int64_t dim0;
  std::int64_t dim1;
  std::int64_t dim2;
  // Dimensions the inverse transform uses: the number of extents above one
  // for the values and buffer forms, 3 for (dim0, dim1, dim2, value), 1 for
  // (n, value).
  std::int64_t rank;
  std::int64_t size;  // dim0 * dim1 * dim2
  double* data;
  std::vector<double> storage;

  // A copy of values, which must hold exactly dim0 * dim1 * dim2 values.
  array(std::vector<double> values, std::int64_t dim0, std::int64_t dim1, std::int64_t dim2);
  // The caller's buffer of dim0 * dim1 * dim2 values, not owned.
  array(double* buffer, std::int64_t dim0, std::int64_t dim1, std::int64_t dim2);
  array(std::int64_t dim0, std::int64_t dim1, std::int64_t dim2, double value);
  array(std::int64_t n, double value);
  virtual ~array() = default;

  array(const array&) = delete;
  array& operator=(const array&) = delete;

  // A negative index counts from the end of its axis: -1 is the last element,
  // -extent the first. Indices must lie in [-extent, extent - 1].
  double& at(std::int64_t i, std::int64_t j, std::int64_t k);
  double& at(std::int64_t i);

  // Unnormalised inverse complex-to-real transform of `spectrum` into this
  // array, over this array's own extents and rank (1, 2 or 3; any other rank
  // does nothing). The spectrum holds the half spectrum for those extents and
  // is unspecified afterwards. Throws std::runtime_error when FFTW cannot plan
  // the transform, leaving this array as it was.
  void backward_from(complex_array& spectrum);
  // The same for a caller that already holds the FFT mutex.
  void backward_from(complex_array& spectrum, const FftLock& held);
};

// Complex values from fftw_malloc, owned and released with fftw_free; `data`
// is null in an empty array. Not copyable.
struct complex_array {
  std::int64_t n_values;  // what size() returns
  std::int64_t rank;      // 1 after construction, 3 after from_real
  std::int64_t dim0;
  std::int64_t dim1;
  std::int64_t dim2;  // for a half spectrum: floor(n / 2) + 1
  fftw_complex* data;

  complex_array();
  // n values, not initialised.
  explicit complex_array(std::int64_t n);
  virtual ~complex_array();

  complex_array(const complex_array&) = delete;
  complex_array& operator=(const complex_array&) = delete;

  std::int64_t size() const { return n_values; }

  // Negative indices as for array::at.
  fftw_complex& at(std::int64_t i, std::int64_t j, std::int64_t k);
  fftw_complex& at(std::int64_t i);

  // Unscaled forward real-to-complex transform of the dim0 * dim1 * dim2
  // values at input (left unchanged), replacing this array's values by the
  // half spectrum: extents (dim0, dim1, dim2 / 2 + 1). With extents (n, 1, 1)
  // that is the full spectrum of n values. Zero points give an empty array.
  // Throws std::runtime_error when FFTW cannot plan the transform, leaving
  // this array as it was.
  void from_real(const double* input, std::int64_t dim0, std::int64_t dim1, std::int64_t dim2);
  void from_real(const double* input, std::int64_t dim0, std::int64_t dim1, std::int64_t dim2,
                 const FftLock& held);
};

// The three-dimensional inverse of from_real into a caller's buffer of
// dim0 * dim1 * dim2 doubles; failures as for array::backward_from.
void backward_3d(double* output, complex_array& spectrum, std::int64_t dim0, std::int64_t dim1,
                 std::int64_t dim2);
void backward_3d(double* output, complex_array& spectrum, std::int64_t dim0, std::int64_t dim1,
                 std::int64_t dim2, const FftLock& held);

// One loop of a batch of one-dimensional transforms: `count` of them,
// `stride` complex values apart. A batch runs one transform at every point of
// its loops (nested, the first outermost).
struct Loop {
  std::int64_t count;
  std::int64_t stride;
};

// In place and unnormalised: the complex transforms, of sign FFTW_FORWARD or
// FFTW_BACKWARD, of the lines of n values `stride` complex values apart that
// start at every point of `loops` from `data`. A batch without a line plans
// nothing. Throws std::runtime_error when FFTW cannot plan the batch, leaving
// the values as they were.
void transform_lines(fftw_complex* data, std::int64_t n, std::int64_t stride, const std::vector<Loop>& loops,
                     int sign);

// In place and unnormalised, a row at every point of `loops` from `data`: a
// row holds n / 2 + 1 consecutive complex values. FFTW_FORWARD replaces the
// n real values at the row's start by their half spectrum; FFTW_BACKWARD
// replaces a half spectrum by its n real values. Failures as for
// transform_lines.
void transform_rows(fftw_complex* data, std::int64_t n, const std::vector<Loop>& loops, int sign);

}  // namespace kestrune::fft
