// Spectra of one-dimensional signals on the FFT arrays. Every spectrum made
// from a polar form derives its Cartesian form from it, so the four vectors
// always agree and always have one length.
#include "simulation/spectral.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/checks.hpp"
#include "simulation/fft.hpp"

namespace kestrune {

namespace {

// Output element (i + n / 2) mod n is input element i.
std::vector<double> half_shift(const std::vector<double>& values) {
  // For n = 5 the shift is 2, so the output holds inputs 3, 4, 0, 1, 2 and element 0 lands at
  // index n / 2. Empty input skips the loop and with it the modulo by zero.
  const std::size_t n = values.size();
  std::vector<double> shifted(n);
  for (std::size_t i = 0; i < n; ++i) shifted[(i + n / 2) % n] = values[i];
  return shifted;
}

std::pair<std::vector<double>, std::vector<double>> maybe_shifted(const std::vector<double>& a,
                                                                  const std::vector<double>& b, bool shift) {
  if (!shift) return {a, b};
  // Both lists move by the same amount, so entries at one index still belong to one coefficient.
  return {half_shift(a), half_shift(b)};
}

}  // namespace

SpectralData1D::SpectralData1D(std::vector<double> magnitude_, std::vector<double> phase_)
    : magnitude(std::move(magnitude_)), phase(std::move(phase_)) {
  // The parameters have been moved from, so the body reads the members. This check comes before
  // the loop, which indexes phase by the length of magnitude.
  require_same_length(magnitude, phase, "magnitude", "phase");
  imag.resize(magnitude.size());
  real.resize(magnitude.size());
  for (std::size_t k = 0; k < magnitude.size(); ++k) {
    imag[k] = std::sin(phase[k]) * magnitude[k];
    real[k] = std::cos(phase[k]) * magnitude[k];
  }
}

SpectralData1D SpectralData1D::forward(const std::vector<double>& data) {
  const auto n = static_cast<std::int64_t>(data.size());
  fft::complex_array spectrum;
  spectrum.from_real(data.data(), n, 1, 1);  // reads the caller's values in place

  SpectralData1D result;
  result.magnitude.resize(data.size());
  result.phase.resize(data.size());
  result.imag.resize(data.size());
  result.real.resize(data.size());
  for (std::int64_t k = 0; k < n; ++k) {
    const double re = spectrum.at(k)[0], im = spectrum.at(k)[1];
    result.real[k] = re;
    result.imag[k] = im;
    result.magnitude[k] = std::sqrt(re * re + im * im);
    // atan2 keeps the quadrant: a coefficient of -1 + 0i gets phase pi, where the arctangent of im
    // / re would give 0.
    result.phase[k] = std::atan2(im, re);
  }
  return result;
}

// Rebuilds the signal from real and imag alone; magnitude only supplies the length, so an edit to
// the polar vectors has no effect here.
std::vector<double> SpectralData1D::backward() const {
  const auto n = static_cast<std::int64_t>(magnitude.size());
  fft::complex_array spectrum(n);
  for (std::int64_t k = 0; k < n; ++k) {
    spectrum.at(k)[0] = real[k];
    spectrum.at(k)[1] = imag[k];
  }
  fft::array signal(n, 0.0);
  signal.backward_from(spectrum);
  std::vector<double> values = std::move(signal.storage);
  // The transform pair scales by n: the signal 1, 3 has coefficients 4 and -2, which come back as
  // 2 and 6, and dividing by 2 restores 1 and 3.
  for (double& v : values) v /= static_cast<double>(n);
  return values;
}

// Zeroes every coefficient not listed and keeps the length. Repeated indices are harmless because
// values are assigned, not added, and an empty list gives an all-zero spectrum.
SpectralData1D SpectralData1D::filter_frequencies(const std::vector<int>& frequencies) const {
  std::vector<double> kept_magnitude(magnitude.size(), 0.0);
  std::vector<double> kept_phase(phase.size(), 0.0);
  for (int f : frequencies) {
    if (f < 0 || static_cast<std::size_t>(f) >= magnitude.size())
      throw std::out_of_range("frequency " + std::to_string(f) + " is outside the spectrum of " +
                              std::to_string(magnitude.size()) + " coefficients");
    kept_magnitude[f] = magnitude[f];
    kept_phase[f] = phase[f];
  }
  return SpectralData1D(std::move(kept_magnitude), std::move(kept_phase));
}

std::pair<std::vector<double>, std::vector<double>> SpectralData1D::polar(bool shift) const {
  return maybe_shifted(magnitude, phase, shift);
}

std::pair<std::vector<double>, std::vector<double>> SpectralData1D::cartesian(bool shift) const {
  return maybe_shifted(real, imag, shift);
}

SpectralData1D SpectralData1D::smooth_frequencies(int window_size) const {
  if (window_size < 0)
    throw std::invalid_argument("window_size must not be negative, got " + std::to_string(window_size));
  const auto n = static_cast<std::int64_t>(magnitude.size());
  // Widened to 64 bits so that k + w cannot overflow for a very large window.
  const std::int64_t w = window_size;
  std::vector<double> smoothed(magnitude.size());
  for (std::int64_t k = 0; k < n; ++k) {
    // The window is cut at both ends, not wrapped, and the mean divides by the values actually
    // inside it. Magnitudes 6, 0, 0 with a window of 1 become 3, 2, 0.
    const std::int64_t lo = std::max<std::int64_t>(0, k - w), hi = std::min(n - 1, k + w);
    double sum = 0.0;
    for (std::int64_t i = lo; i <= hi; ++i) sum += magnitude[i];
    smoothed[k] = sum / static_cast<double>(hi - lo + 1);
  }
  // Cut windows change the sum of the magnitudes, so the result is rescaled to the old total: 3,
  // 2, 0 sums to 5 against 6, and the factor 1.2 gives 3.6, 2.4, 0.
  double total = 0.0, smoothed_total = 0.0;
  for (std::int64_t k = 0; k < n; ++k) {
    total += magnitude[k];
    smoothed_total += smoothed[k];
  }
  // All-zero magnitudes divide zero by zero here and give NaN.
  for (double& s : smoothed) s *= total / smoothed_total;
  // Phases pass through unsmoothed, and the constructor recomputes real and imag, so backward sees
  // the new magnitudes.
  return SpectralData1D(std::move(smoothed), phase);
}

}  // namespace kestrune
