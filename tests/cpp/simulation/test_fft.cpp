// The FFT arrays are not reachable from Python: these tests pin the
// transforms against a direct DFT, their round trip, element access, the
// zero-point and unplannable cases, and the forms that run under a held lock.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <mutex>
#include <random>
#include <stdexcept>
#include <vector>

#include "simulation/fft.hpp"

namespace kestrune::fft {
namespace {

using Complex = std::complex<double>;

// Draws repeatable test data: the standard fixes the mt19937 sequence, so a seed gives the same
// values everywhere. The remainder 0 to 2000 becomes a step of 0.01 between -10 and 10; 0 gives
// -10, 1500 gives 5.
std::vector<double> sample(std::size_t n, unsigned seed) {
  std::mt19937 engine(seed);
  std::vector<double> x(n);
  for (double& v : x) v = static_cast<double>(engine() % 2001) / 100.0 - 10.0;
  return x;
}

// Unscaled forward DFT, sum of x[a,b,c] exp(-2 pi i (a u / n0 + b v / n1 + c w / n2)), row-major.
std::vector<Complex> direct_dft(const std::vector<double>& x, int n0, int n1, int n2) {
  const double two_pi = 2.0 * std::acos(-1.0);
  std::vector<Complex> out(x.size());
  for (int u = 0; u < n0; ++u)
    for (int v = 0; v < n1; ++v)
      for (int w = 0; w < n2; ++w) {
        Complex sum = 0.0;
        for (int a = 0; a < n0; ++a)
          for (int b = 0; b < n1; ++b)
            for (int c = 0; c < n2; ++c) {
              // The index products are converted to double before the division; a * u / n0 in
              // integers would drop the fraction (1 * 2 / 3 would be 0). An axis of extent 1 adds
              // nothing to the angle, so the same sum also serves as oracle for one and two
              // dimensions.
              const double angle = -two_pi * (double(a * u) / n0 + double(b * v) / n1 + double(c * w) / n2);
              sum += x[(a * n1 + b) * n2 + c] * std::polar(1.0, angle);
            }
        out[(u * n1 + v) * n2 + w] = sum;
      }
  return out;
}

// Takes the mutex only to find out whether it can, and gives it back at once, so a true answer
// leaves it unlocked for the next transform.
bool mutex_is_free() {
  if (!fft_mutex().try_lock()) return false;
  fft_mutex().unlock();
  return true;
}

TEST(FftArray, ForwardMatchesDirectDftOnHalfSpectrum) {
  const int n0 = 2, n1 = 3, n2 = 5;
  const std::vector<double> x = sample(n0 * n1 * n2, 1);
  const std::vector<double> before = x;
  complex_array spectrum;
  spectrum.from_real(x.data(), n0, n1, n2);

  EXPECT_EQ(x, before);  // planning and running leave the input as it was
  EXPECT_EQ(spectrum.rank, 3);
  // The spectrum of real input is conjugate symmetric, so only the first n2 / 2 + 1 coefficients
  // of the last axis are stored: 5 values keep 3, making 2 * 3 * 3 = 18.
  EXPECT_EQ(spectrum.size(), n0 * n1 * (n2 / 2 + 1));
  EXPECT_EQ(spectrum.dim2, n2 / 2 + 1);
  const std::vector<Complex> oracle = direct_dft(x, n0, n1, n2);
  for (int a = 0; a < n0; ++a)
    for (int b = 0; b < n1; ++b)
      for (int c = 0; c <= n2 / 2; ++c) {
        // The oracle holds full rows of n2 = 5 coefficients while the spectrum holds rows of 3,
        // hence the separate index arithmetic here.
        const Complex want = oracle[(a * n1 + b) * n2 + c];
        EXPECT_NEAR(spectrum.at(a, b, c)[0], want.real(), 1e-9);
        EXPECT_NEAR(spectrum.at(a, b, c)[1], want.imag(), 1e-9);
      }
}

TEST(FftArray, OneDimensionalForwardGivesAllCoefficients) {
  const int n = 7;
  const std::vector<double> x = sample(n, 2);
  complex_array spectrum;
  // With the length on the first axis the halved axis has extent 1, and 1 / 2 + 1 is 1: nothing is
  // dropped and all 7 coefficients are there.
  spectrum.from_real(x.data(), n, 1, 1);
  ASSERT_EQ(spectrum.size(), n);
  EXPECT_EQ(spectrum.dim0, n);
  EXPECT_EQ(spectrum.dim2, 1);
  const std::vector<Complex> oracle = direct_dft(x, n, 1, 1);
  for (int k = 0; k < n; ++k) {
    EXPECT_NEAR(spectrum.at(k)[0], oracle[k].real(), 1e-9);
    EXPECT_NEAR(spectrum.at(k)[1], oracle[k].imag(), 1e-9);
  }
}

TEST(FftArray, BackwardOfForwardIsInputTimesElementCount) {
  struct Case {
    std::int64_t n0, n1, n2;
  };
  for (const Case& c : {Case{4, 6, 5}, Case{3, 1, 8}, Case{1, 1, 9}}) {
    const std::int64_t n = c.n0 * c.n1 * c.n2;
    const std::vector<double> x = sample(static_cast<std::size_t>(n), 3);
    complex_array spectrum;
    spectrum.from_real(x.data(), c.n0, c.n1, c.n2);
    array out(c.n0, c.n1, c.n2, -1.0);  // rank 3 whatever the extents
    out.backward_from(spectrum);
    // Neither direction scales, so the round trip multiplies by n; the tolerance grows with it.
    for (std::int64_t i = 0; i < n; ++i) EXPECT_NEAR(out.data[i], x[i] * n, 1e-9 * n) << i;

    // The spectrum is made afresh because an FFTW complex-to-real transform may overwrite its
    // input; the one used above can't be relied on for a second inverse.
    spectrum.from_real(x.data(), c.n0, c.n1, c.n2);
    std::vector<double> buffer(static_cast<std::size_t>(n), -1.0);
    backward_3d(buffer.data(), spectrum, c.n0, c.n1, c.n2);
    for (std::int64_t i = 0; i < n; ++i) EXPECT_NEAR(buffer[i], x[i] * n, 1e-9 * n) << i;
  }
  const std::vector<double> x = sample(10, 4);
  complex_array spectrum;
  spectrum.from_real(x.data(), 10, 1, 1);
  array out(10, 0.0);
  out.backward_from(spectrum);
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(out.at(i), 10 * x[i], 1e-9);
}

TEST(FftArray, RankTwoInverseOfHalfSpectrum) {
  const int n0 = 4, n1 = 5;
  const std::vector<double> x = sample(n0 * n1, 5);
  const std::vector<Complex> oracle = direct_dft(x, n0, n1, 1);
  // The halved axis is the second one here, 4 rows of 5 / 2 + 1 = 3 coefficients. from_real halves
  // the third axis, so this layout is filled by hand from the oracle.
  complex_array half(n0 * (n1 / 2 + 1));
  for (int a = 0; a < n0; ++a)
    for (int b = 0; b <= n1 / 2; ++b) {
      half.data[a * (n1 / 2 + 1) + b][0] = oracle[a * n1 + b].real();
      half.data[a * (n1 / 2 + 1) + b][1] = oracle[a * n1 + b].imag();
    }
  std::vector<double> buffer(n0 * n1, 0.0);
  // Built on a pointer, the array works in the caller's memory: the result is read back from
  // buffer.
  array out(buffer.data(), n0, n1, 1);
  ASSERT_EQ(out.rank, 2);
  out.backward_from(half);
  for (int i = 0; i < n0 * n1; ++i) EXPECT_NEAR(buffer[i], x[i] * n0 * n1, 1e-9);
}

TEST(FftArray, RankFollowsTheConstructor) {
  EXPECT_EQ(array(std::vector<double>{5.0}, 1, 1, 1).rank, 0);
  EXPECT_EQ(array(std::vector<double>(6, 0.0), 1, 6, 1).rank, 1);
  // Extents of 1 lower the rank when the array is built from given values, but the constructor
  // with three extents and a fill value stays at rank 3.
  EXPECT_EQ(array(8, 1, 1, 0.0).rank, 3);
  EXPECT_EQ(array(1, 0.0).rank, 1);
  EXPECT_THROW(array(std::vector<double>(5, 0.0), 2, 3, 1), std::invalid_argument);

  // Rank 0: backward_from does nothing.
  double value = 5.0;
  array scalar(&value, 1, 1, 1);
  complex_array spectrum(1);
  spectrum.at(0)[0] = 3.0;
  spectrum.at(0)[1] = 0.0;
  scalar.backward_from(spectrum);
  EXPECT_EQ(value, 5.0);
}

TEST(FftArray, NegativeIndicesCountFromTheEnd) {
  std::vector<double> values(2 * 3 * 4);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i);
  array a(values, 2, 3, 4);
  // Row-major position of the last element: (1 * 3 + 2) * 4 + 3 = 23.
  EXPECT_EQ(a.at(-1, -1, -1), 23.0);
  EXPECT_EQ(a.at(-2, 0, 0), 0.0);
  EXPECT_EQ(a.at(1, -3, -2), a.at(1, 0, 2));
  // A lone index runs along the first axis, so -1 wraps by its extent 2 to 1, not by the 24
  // elements.
  EXPECT_EQ(a.at(-1), a.at(1));
  a.at(-1, 0, -4) = 100.0;
  EXPECT_EQ(values.size(), 24u);
  EXPECT_EQ(a.storage[(1 * 3 + 0) * 4 + 0], 100.0);

  complex_array c(4);
  for (int i = 0; i < 4; ++i) c.at(i)[0] = i;
  EXPECT_EQ(c.at(-1)[0], 3.0);
  EXPECT_EQ(c.at(-4)[0], 0.0);
  // The extents are 4, 1, 1, so -1 on either unit axis wraps to 0.
  EXPECT_EQ(&c.at(-1, -1, -1), &c.at(3, 0, 0));
}

TEST(FftArray, ZeroPointsPlanNothingAndGiveEmptyResults) {
  complex_array empty;
  EXPECT_EQ(empty.size(), 0);
  EXPECT_EQ(empty.data, nullptr);

  const std::vector<double> x = sample(6, 6);
  complex_array spectrum;
  spectrum.from_real(x.data(), 6, 1, 1);
  ASSERT_NE(spectrum.data, nullptr);
  spectrum.from_real(nullptr, 0, 1, 1);  // replaces (and releases) the previous buffer
  EXPECT_EQ(spectrum.size(), 0);
  EXPECT_EQ(spectrum.data, nullptr);
  EXPECT_EQ(spectrum.rank, 3);

  array nothing(0, 0.0);
  nothing.backward_from(spectrum);
  EXPECT_EQ(nothing.size, 0);
  // One zero extent makes the whole product zero, so the null output is never written.
  backward_3d(nullptr, spectrum, 4, 0, 3);
  EXPECT_EQ(complex_array(0).data, nullptr);
}

TEST(FftArray, UnplannableTransformThrowsAndKeepsOutput) {
  const std::vector<double> x = sample(8, 7);
  complex_array spectrum;
  spectrum.from_real(x.data(), 8, 1, 1);
  const fftw_complex* kept = spectrum.data;
  const double first = spectrum.at(0)[0];
  // The extents multiply to 8, a plausible element count, so the product alone does not give them
  // away. The old buffer must survive the throw: same pointer, same content, same size.
  EXPECT_THROW(spectrum.from_real(x.data(), -2, -2, 2), std::runtime_error);
  EXPECT_EQ(spectrum.data, kept);
  EXPECT_EQ(spectrum.at(0)[0], first);
  EXPECT_EQ(spectrum.size(), 8);

  std::vector<double> out(4, 9.0);
  EXPECT_THROW(backward_3d(out.data(), spectrum, -1, 2, 2), std::runtime_error);
  // For these extents the half spectrum works out at -2 * -2 * (3 / 2 + 1) = 8 values, just what
  // the spectrum has, so the length check passes and the error is the planner's runtime_error.
  array buffered(out.data(), -2, -2, 3);
  EXPECT_THROW(buffered.backward_from(spectrum), std::runtime_error);
  EXPECT_EQ(out, std::vector<double>(4, 9.0));
  EXPECT_TRUE(mutex_is_free());
}

TEST(FftArray, ShortSpectrumIsRefused) {
  complex_array spectrum(3);
  array out(6, 6, 1, 0.0);  // rank 3 over (6, 6, 1) reads 6 * 6 * 1 values
  EXPECT_THROW(out.backward_from(spectrum), std::invalid_argument);
}

TEST(FftArray, HeldLockFormsDoNotLockAgain) {
  const std::vector<double> x = sample(12, 8);
  std::vector<double> out(12, 0.0);
  {
    // The scope ends the lock before the locking from_real below; that call would otherwise wait
    // for a mutex its own thread holds.
    FftLock held;
    EXPECT_FALSE(mutex_is_free());
    complex_array spectrum;
    spectrum.from_real(x.data(), 2, 2, 3, held);
    backward_3d(out.data(), spectrum, 2, 2, 3, held);
    complex_array one;
    one.from_real(x.data(), 12, 1, 1, held);
    array line(12, 0.0);
    line.backward_from(one, held);
    EXPECT_NEAR(line.at(-1), 12 * x[11], 1e-9);
  }
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(out[i], 12 * x[i], 1e-9);
  // The locking forms give the mutex back.
  complex_array spectrum;
  spectrum.from_real(x.data(), 12, 1, 1);
  EXPECT_TRUE(mutex_is_free());
}

// A 3 x 4 x 6 array in rows of 4 complex values (its half spectrum's row):
// rows, then lines along the second and first axes, make the 3-D half
// spectrum; the reverse order with the backward sign gives the input back
// times the element count.
TEST(FftBatch, RowsAndLinesMakeTheThreeDimensionalTransform) {
  const int n0 = 3, n1 = 4, n2 = 6, h = n2 / 2 + 1, plane = n1 * h;
  const std::vector<double> x = sample(n0 * n1 * n2, 9);
  complex_array buffer(n0 * plane);
  // Real and complex values share this memory, as the transforms run in place. Each real row spans
  // 2 * h = 8 doubles: 6 values, then 2 of padding that make room for the 4 complex results.
  auto* real = reinterpret_cast<double*>(buffer.data);
  for (int a = 0; a < n0; ++a)
    for (int b = 0; b < n1; ++b)
      for (int c = 0; c < n2; ++c) real[(a * n1 + b) * 2 * h + c] = x[(a * n1 + b) * n2 + c];

  // Each loop is a count and a stride in complex values: 3 planes 16 apart, 4 rows 4 apart, so row
  // (a, b) starts at 16 a + 4 b.
  transform_rows(buffer.data, n2, {{n0, plane}, {n1, h}}, FFTW_FORWARD);
  // Lines of 4 points spaced h apart, one for each plane and each of the h adjacent columns.
  transform_lines(buffer.data, n1, h, {{n0, plane}, {h, 1}}, FFTW_FORWARD);
  transform_lines(buffer.data, n0, plane, {{plane, 1}}, FFTW_FORWARD);
  const std::vector<Complex> oracle = direct_dft(x, n0, n1, n2);
  for (int a = 0; a < n0; ++a)
    for (int b = 0; b < n1; ++b)
      for (int c = 0; c < h; ++c) {
        const Complex want = oracle[(a * n1 + b) * n2 + c];
        EXPECT_NEAR(buffer.at(a * plane + b * h + c)[0], want.real(), 1e-9);
        EXPECT_NEAR(buffer.at(a * plane + b * h + c)[1], want.imag(), 1e-9);
      }

  transform_lines(buffer.data, n0, plane, {{plane, 1}}, FFTW_BACKWARD);
  transform_lines(buffer.data, n1, h, {{n0, plane}, {h, 1}}, FFTW_BACKWARD);
  // The rows come last: only when both complex axes are undone is each row again the half spectrum
  // of real values.
  transform_rows(buffer.data, n2, {{n0, plane}, {n1, h}}, FFTW_BACKWARD);
  const int n = n0 * n1 * n2;
  for (int a = 0; a < n0; ++a)
    for (int b = 0; b < n1; ++b)
      for (int c = 0; c < n2; ++c)
        EXPECT_NEAR(real[(a * n1 + b) * 2 * h + c], n * x[(a * n1 + b) * n2 + c], 1e-9 * n);
  EXPECT_TRUE(mutex_is_free());
}

// Loops name the lines a batch transforms: two blocks of two among six
// contiguous lines of 5 values leave the middle two as they were.
TEST(FftBatch, LoopsPickTheLinesTheyName) {
  const int n = 5, lines = 6;
  const std::vector<double> x = sample(2 * n * lines, 10);
  complex_array buffer(n * lines);
  for (int t = 0; t < n * lines; ++t) {
    buffer.data[t][0] = x[2 * t];
    buffer.data[t][1] = x[2 * t + 1];
  }
  transform_lines(buffer.data, n, 1, {{2, 4 * n}, {2, n}}, FFTW_FORWARD);
  const double two_pi = 2.0 * std::acos(-1.0);
  for (int line = 0; line < lines; ++line) {
    const bool picked = line != 2 && line != 3;
    for (int u = 0; u < n; ++u) {
      // A line that no loop names is expected to keep its input; picked lines replace this with
      // their DFT, summed here because direct_dft takes real input only.
      Complex want(x[2 * (line * n + u)], x[2 * (line * n + u) + 1]);
      if (picked) {
        want = 0.0;
        for (int v = 0; v < n; ++v)
          want += Complex(x[2 * (line * n + v)], x[2 * (line * n + v) + 1]) * std::polar(1.0, -two_pi * u * v / n);
      }
      EXPECT_NEAR(buffer.data[line * n + u][0], want.real(), 1e-9) << line;
      EXPECT_NEAR(buffer.data[line * n + u][1], want.imag(), 1e-9) << line;
    }
  }

  // A batch with no line plans nothing and changes nothing.
  const double kept = buffer.data[0][0];
  transform_lines(buffer.data, n, 1, {{0, n}}, FFTW_FORWARD);
  // A zero count in any one loop empties the batch, whatever the other loops say.
  transform_rows(buffer.data, 8, {{2, n}, {0, 1}}, FFTW_BACKWARD);
  EXPECT_EQ(buffer.data[0][0], kept);
  EXPECT_TRUE(mutex_is_free());
}

}  // namespace
}  // namespace kestrune::fft
