// Small helpers shared by the GoogleTest files: reproducible random points and
// the text of the exception a call throws.
#pragma once

#include <exception>
#include <random>
#include <string>

#include "core/types.hpp"

namespace kestrune {
namespace test {

// n points uniform in the cube [0, 10)^3, from std::mt19937(seed).
inline Points random_points(int n, unsigned seed) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> u(0.0, 10.0);
  Points pts(n);
  for (auto& p : pts) p = Vector3d(u(engine), u(engine), u(engine));
  return pts;
}

// The text of the std::exception that call() throws, or "no error".
template <typename F>
std::string error_text(F&& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace test
}  // namespace kestrune
