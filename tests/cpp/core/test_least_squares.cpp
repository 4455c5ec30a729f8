// The shared least-squares set-up: the misuses Ceres would abort on or
// report as a fit of the start values are refused first, equal bounds hold a
// coordinate, and a functor's exception reaches the caller after Solve. Its
// fits reach Python only through their users, which cannot provoke all this.
#include <gtest/gtest.h>

#include <ceres/ceres.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/least_squares.hpp"

namespace kestrune {
namespace {

// Residuals x_i - target_i.
struct Distance {
  explicit Distance(std::vector<double> target) : target(std::move(target)) {}
  template <class T>
  bool operator()(const T* x, T* r) const {
    for (std::size_t i = 0; i < target.size(); ++i) r[i] = x[i] - T(target[i]);
    return true;
  }
  std::vector<double> target;
};

ceres::CostFunction* distance_to(const std::vector<double>& target) {
  return new ceres::AutoDiffCostFunction<Distance, 3, 3>(new Distance(target));
}

TEST(LeastSquares, BoundsClipTheOptimumAndEqualBoundsHoldACoordinate) {
  double x[3] = {0.5, 0.5, 0.5};
  LeastSquaresProblem problem;
  problem.add_parameter_block(x, 3, {0.0, 2.0, -1.0}, {1.0, 2.0, 10.0});
  problem.add_residual_block(distance_to({5.0, 5.0, 5.0}), nullptr, {x});
  problem.solve({});
  EXPECT_NEAR(x[0], 1.0, 1e-3);  // clipped at its upper bound
  EXPECT_EQ(x[1], 2.0);          // held at its equal bounds
  EXPECT_NEAR(x[2], 5.0, 1e-3);  // free
}

TEST(LeastSquares, AllCoordinatesFixedIsAConstantBlock) {
  double x[3] = {0.0, 0.0, 0.0};
  LeastSquaresProblem problem;
  problem.add_parameter_block(x, 3, {1.0, 2.0, 3.0}, {1.0, 2.0, 3.0});
  problem.add_residual_block(distance_to({5.0, 5.0, 5.0}), nullptr, {x});
  problem.solve({});
  EXPECT_EQ(x[0], 1.0);
  EXPECT_EQ(x[2], 3.0);
}

TEST(LeastSquares, RefusesWhatCeresWouldAbortOnOrFakeAsAFit) {
  double x[3] = {0.0, 0.0, 0.0};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  LeastSquaresProblem a;
  EXPECT_THROW(a.add_parameter_block(x, 3, {0.0, 2.0, 0.0}, {1.0, 1.0, 1.0}), std::invalid_argument);
  EXPECT_THROW(a.add_parameter_block(x, 3, {0.0, nan, 0.0}, {1.0, 1.0, 1.0}), std::invalid_argument);
  EXPECT_THROW(a.add_parameter_block(x, 3, {0.0}, {1.0}), std::invalid_argument);
  LeastSquaresProblem empty;
  empty.add_parameter_block(x, 3);
  EXPECT_THROW(empty.solve({}), std::invalid_argument);
}

// Throws on its third evaluation.
struct Throwing {
  bool operator()(const double* x, double* r) const {
    return errors->guard([&] {
      if (++(*calls) == 3) throw std::domain_error("bad model");
      r[0] = x[0] - 4.0;
      return true;
    });
  }
  FirstError* errors;
  int* calls;
};

TEST(LeastSquares, AFunctorExceptionIsRethrownAfterSolve) {
  double x[1] = {0.0};
  FirstError errors;
  int calls = 0;
  auto* cost = new ceres::NumericDiffCostFunction<Throwing, ceres::CENTRAL, 1, 1>(new Throwing{&errors, &calls});
  LeastSquaresProblem problem;
  problem.add_parameter_block(x, 1);
  problem.add_residual_block(cost, nullptr, {x});
  EXPECT_THROW(problem.solve({}, &errors), std::domain_error);
}

// Not finite at the start: Ceres gives up, and that is no result.
struct NotFinite {
  template <class T>
  bool operator()(const T* x, T* r) const {
    r[0] = x[0] / T(0.0) * T(0.0);
    return true;
  }
};

TEST(LeastSquares, AnUnusableSolutionIsAnError) {
  double x[1] = {0.0};
  LeastSquaresProblem problem;
  problem.add_parameter_block(x, 1);
  problem.add_residual_block(new ceres::AutoDiffCostFunction<NotFinite, 1, 1>(new NotFinite), nullptr, {x});
  EXPECT_THROW(problem.solve({}), std::runtime_error);
}

// Stops the solver at its first call.
struct StopAtOnce : ceres::IterationCallback {
  ceres::CallbackReturnType operator()(const ceres::IterationSummary&) override { return ceres::SOLVER_ABORT; }
};

TEST(LeastSquares, ACallbackThatStopsTheFitIsAnErrorUnlessItsCallerDecides) {
  StopAtOnce stop;
  double x[3] = {0.5, 0.5, 0.5};
  LeastSquaresProblem problem;
  problem.add_parameter_block(x, 3);
  problem.add_residual_block(distance_to({5.0, 5.0, 5.0}), nullptr, {x});
  EXPECT_THROW(problem.solve({}, nullptr, {&stop}), std::runtime_error);
  LeastSquaresOptions options;
  options.abort_is_result = true;
  const auto summary = problem.solve(options, nullptr, {&stop});
  EXPECT_EQ(summary.termination_type, ceres::USER_FAILURE);
  EXPECT_EQ(x[0], 0.5);  // stopped where it started
}

}  // namespace
}  // namespace kestrune
