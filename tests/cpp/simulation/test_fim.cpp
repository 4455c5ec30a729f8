// What Python cannot see of a Fourier-integral construction: the process-wide
// thread settings it leaves behind, and the FFT mutex it must give back, also
// when it fails.
#include <gtest/gtest.h>
#include <omp.h>

#include <climits>
#include <cstdint>
#include <fftw3.h>
#include <mutex>
#include <stdexcept>

#include "core/covariance.hpp"
#include "core/parallel.hpp"
#include "core/threads.hpp"
#include "simulation/fft_threads.hpp"
#include "simulation/fim.hpp"

namespace kestrune {
namespace {

Points unit_box() {
  Points corners;
  for (double x : {0.0, 10.0})
    for (double y : {0.0, 10.0})
      for (double z : {0.0, 10.0}) corners.emplace_back(x, y, z);
  return corners;
}

Covariance spherical() { return Covariance::spherical(1.0, Ellipsoid(5, 5, 5, 90, 0, 0)); }

// Puts the settings back to those of import, so that later tests see them.
class FimSettings : public ::testing::Test {
 protected:
  void SetUp() override { fft::init_fft_threads(); }
  void TearDown() override {
    fft::set_fft_n_threads(0);
    omp_set_num_threads(check_n_threads(0));
  }
};

TEST_F(FimSettings, ConstructionLeavesItsThreadCountAsPlannerAndOpenMpDefault) {
  const int hardware = check_n_threads(0);
  const int request = hardware >= 3 ? 3 : 1;
  fft::set_fft_n_threads(0);
  fft::FimCovSimulation simulation(unit_box(), 8, 8, 8, spherical(), 1, request);
  EXPECT_EQ(fftw_planner_nthreads(), request);
  EXPECT_EQ(omp_get_max_threads(), request);
  // A negative request goes through the thread-count rule first.
  fft::FimCovSimulation all_but_one(unit_box(), 8, 8, 8, spherical(), 1, -1);
  EXPECT_EQ(fftw_planner_nthreads(), check_n_threads(-1));
  EXPECT_EQ(omp_get_max_threads(), check_n_threads(-1));
}

TEST_F(FimSettings, MutexIsFreeAfterConstruction) {
  fft::FimCovSimulation simulation(unit_box(), 8, 8, 8, spherical(), 1, 0);
  ASSERT_TRUE(fft::fft_mutex().try_lock());
  fft::fft_mutex().unlock();
}

TEST_F(FimSettings, MutexIsFreeAfterAFailedConstruction) {
  // (INT_MAX + 1)^3 nodes do not fit 64 bits.
  EXPECT_THROW(fft::FimCovSimulation(unit_box(), INT_MAX, INT_MAX, INT_MAX, spherical(), 1, 0), std::length_error);
  ASSERT_TRUE(fft::fft_mutex().try_lock());
  fft::fft_mutex().unlock();
}

TEST_F(FimSettings, NestedConstructionRunsOnEngineZero) {
  // Inside another parallel region the construction's loops have one thread,
  // so its field is that of a one-thread construction.
  const Points corners = unit_box();
  const fft::FimCovSimulation alone(corners, 8, 8, 8, spherical(), 7, 1);
  double nested_value = 0.0, alone_value = alone.evaluate(Vector3d(3.0, 4.0, 5.0));
  // Built inside a team of two, through the library's loop (which tells a
  // ThreadSanitizer run how the team is ordered).
  parallel_for(1, 2, [&](std::int64_t) {
    const fft::FimCovSimulation nested(corners, 8, 8, 8, spherical(), 7, 4);
    nested_value = nested.evaluate(Vector3d(3.0, 4.0, 5.0));
  });
  EXPECT_EQ(nested_value, alone_value);
}

}  // namespace
}  // namespace kestrune
