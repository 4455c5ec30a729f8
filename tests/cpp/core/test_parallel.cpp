// An exception thrown on an OpenMP worker cannot be provoked from Python
// without exhausting memory; these tests pin that it leaves the loop intact
// (no terminate) and reaches the caller with its type.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <vector>

#include "core/parallel.hpp"

namespace kestrune {
namespace {

void run_loop(LoopErrors& errors, std::vector<int>& done, int failing) {
  const int n = static_cast<int>(done.size());
#pragma omp parallel for schedule(static) num_threads(4)
  for (int i = 0; i < n; ++i) {
    errors.run([&] {
      if (i == failing) throw std::bad_alloc();
      done[i] = 1;
    });
  }
}

TEST(LoopErrors, FirstExceptionOfAWorkerIsRethrownOnTheCaller) {
  LoopErrors errors;
  std::vector<int> done(400, 0);
  run_loop(errors, done, 250);
  EXPECT_EQ(done[250], 0);
  EXPECT_THROW(errors.rethrow(), std::bad_alloc);
}

TEST(LoopErrors, NothingToRethrowWithoutAnException) {
  LoopErrors errors;
  std::vector<int> done(400, 0);
  run_loop(errors, done, -1);
  EXPECT_NO_THROW(errors.rethrow());
  for (int d : done) EXPECT_EQ(d, 1);
}

}  // namespace
}  // namespace kestrune
