// The discrete Fourier spectrum of a one-dimensional signal as a plain value:
// polar and Cartesian forms side by side, the inverse transform, frequency
// filtering and smoothing of the amplitudes. Index k is frequency k of the
// full, unscaled forward transform of n samples.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace kestrune {

struct SpectralData1D {
  std::vector<double> magnitude;
  std::vector<double> phase;  // radians, atan2(imag, real)
  std::vector<double> imag;
  std::vector<double> real;

  SpectralData1D() = default;
  // The polar form; magnitude and phase must have the same length.
  SpectralData1D(std::vector<double> magnitude, std::vector<double> phase);

  static SpectralData1D forward(const std::vector<double>& data);
  // The samples back, divided by n. The transform reads only the first
  // n / 2 + 1 coefficients and takes the rest as their conjugate mirror.
  std::vector<double> backward() const;

  // Zero magnitude and phase except at the listed frequencies (0 to n - 1).
  SpectralData1D filter_frequencies(const std::vector<int>& frequencies) const;
  // (magnitude, phase) and (real, imag), half-shifted when shift is true so
  // that the zero frequency lands at index n / 2.
  std::pair<std::vector<double>, std::vector<double>> polar(bool shift) const;
  std::pair<std::vector<double>, std::vector<double>> cartesian(bool shift) const;
  std::size_t size() const { return magnitude.size(); }
  // Moving average of the magnitudes over window_size (>= 0) values on each
  // side, rescaled so that the total magnitude is unchanged.
  SpectralData1D smooth_frequencies(int window_size) const;
};

}  // namespace kestrune
