// Checks a cost function's Jacobian (its Jet lanes, pass by pass) against
// central differences of its own double evaluation, for the GoogleTest
// files of the least-squares terms.
#pragma once

#include <gtest/gtest.h>

#include <ceres/ceres.h>

#include <cmath>
#include <vector>

namespace kestrune::testing_support {

// Residuals of `cost` at `x` (one parameter block); false when it fails.
inline bool residuals_at(const ceres::CostFunction& cost, const std::vector<double>& x, std::vector<double>& out) {
  out.assign(static_cast<std::size_t>(cost.num_residuals()), 0.0);
  const double* blocks[1] = {x.data()};
  return cost.Evaluate(blocks, out.data(), nullptr);
}

// Expects every Jacobian entry within tol (relative to 1 + |entry|) of the
// central difference with step h; returns the residuals at x.
inline std::vector<double> expect_jacobian_matches(const ceres::CostFunction& cost, const std::vector<double>& x,
                                                   double h = 1e-6, double tol = 1e-5) {
  const std::size_t n = x.size(), m = static_cast<std::size_t>(cost.num_residuals());
  std::vector<double> residuals(m), jacobian(m * n);
  const double* blocks[1] = {x.data()};
  double* jacobians[1] = {jacobian.data()};
  EXPECT_TRUE(cost.Evaluate(blocks, residuals.data(), jacobians));
  std::vector<double> plain;
  EXPECT_TRUE(residuals_at(cost, x, plain));
  for (std::size_t i = 0; i < m; ++i) EXPECT_NEAR(residuals[i], plain[i], 1e-12 * (1.0 + std::abs(plain[i])));
  for (std::size_t j = 0; j < n; ++j) {
    std::vector<double> up = x, down = x, r_up, r_down;
    up[j] += h;
    down[j] -= h;
    residuals_at(cost, up, r_up);
    residuals_at(cost, down, r_down);
    for (std::size_t i = 0; i < m; ++i) {
      const double numeric = (r_up[i] - r_down[i]) / (2 * h);
      EXPECT_NEAR(jacobian[i * n + j], numeric, tol * (1.0 + std::abs(numeric)))
          << "residual " << i << ", parameter " << j;
    }
  }
  return residuals;
}

}  // namespace kestrune::testing_support
