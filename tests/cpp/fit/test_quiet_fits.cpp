// A fit without progress output prints nothing, even when Ceres cannot go on
// from a point (where Ceres itself would write a line through glog whatever
// its options), and leaves glog's settings as they are while it runs: glog is
// the process's, shared with every other library that logs through it. Only
// here can a test read glog's threshold during a fit, make a derivative fail
// at a step Ceres has just taken, and see what reaches stderr.
#include <gtest/gtest.h>

#include <ceres/ceres.h>
#include <glog/logging.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "fit/least_squares.hpp"

namespace kestrune {
namespace {

// `n` residuals x - 3, whose derivative is NaN below `broken_below`: a fit
// from 5 steps towards 3 and finds it cannot take the derivative there.
// Reads glog's threshold at every evaluation.
class BrokenSlope final : public ceres::CostFunction {
 public:
  BrokenSlope(double broken_below, std::vector<int>* thresholds, int n = 1)
      : broken_below_(broken_below), seen_(thresholds) {
    mutable_parameter_block_sizes()->push_back(1);
    set_num_residuals(n);
  }
  bool Evaluate(double const* const* x, double* r, double** jacobians) const override {
    seen_->push_back(FLAGS_minloglevel);
    for (int i = 0; i < num_residuals(); ++i) {
      r[i] = x[0][0] - 3.0;
      if (jacobians != nullptr && jacobians[0] != nullptr)
        jacobians[0][i] = x[0][0] < broken_below_ ? std::numeric_limits<double>::quiet_NaN() : 1.0;
    }
    return true;
  }

 private:
  double broken_below_;
  std::vector<int>* seen_;
};

// Two residuals, a - 1 and b - 2.
struct Minus {
  template <class T>
  bool operator()(T const* const* p, T* r) const {
    r[0] = p[0][0] - T(1.0);
    r[1] = p[0][1] - T(2.0);
    return true;
  }
};

struct Broken {
  const char* name;
  double start;
  double broken_below;
  int blocks;  // more blocks, each of the same slope, of 64 residuals: evaluated ahead on a team
};

class QuietFit : public testing::TestWithParam<Broken> {};

TEST_P(QuietFit, EndsOnADerivativeItCannotTakeWithAnErrorAndPrintsNothing) {
  const Broken& c = GetParam();
  const int threshold = FLAGS_minloglevel;
  std::vector<std::vector<int>> seen(static_cast<std::size_t>(c.blocks));
  double x = c.start;
  LeastSquaresProblem problem;
  problem.add_parameter_block(&x, 1);
  for (int b = 0; b < c.blocks; ++b)
    problem.add_residual_block(
        new BrokenSlope(c.broken_below, &seen[static_cast<std::size_t>(b)], c.blocks > 1 ? 64 : 1), nullptr,
        {&x}, "the slope " + std::to_string(b));
  LeastSquaresOptions options;
  options.n_threads = 4;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  std::string error;
  try {
    problem.solve(options);
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(error,
            "Residual and Jacobian evaluation failed. the slope 0 gave a residual or derivative that is not "
            "finite (NaN or infinity).");
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  for (const auto& block : seen) {
    ASSERT_FALSE(block.empty());
    for (int level : block) EXPECT_EQ(level, threshold);
  }
  EXPECT_EQ(FLAGS_minloglevel, threshold);
}

INSTANTIATE_TEST_SUITE_P(LeastSquares, QuietFit,
                         testing::Values(Broken{"AtTheStart", 5.0, 10.0, 1}, Broken{"AtAStep", 5.0, 3.5, 1},
                                         Broken{"AtAStepOnATeam", 5.0, 3.5, 64}),
                         [](const testing::TestParamInfo<Broken>& info) { return std::string(info.param.name); });

TEST(LeastSquares, AFitBetweenBoundsPassesOverStepsItCannotTakeTheDerivativeOf) {
  // Between bounds Ceres searches along its step, with derivatives, and takes
  // a shorter one where a derivative fails: the fit goes on, to the edge of
  // where the derivative exists.
  std::vector<int> seen;
  double x = 5.0;
  LeastSquaresProblem problem;
  problem.add_parameter_block(&x, 1, {0.0}, {10.0});
  problem.add_residual_block(new BrokenSlope(3.5, &seen), nullptr, {&x});
  testing::internal::CaptureStderr();
  problem.solve({});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NEAR(x, 3.5, 1e-3);
}

TEST(LeastSquares, AFitWithProgressLetsCeresReportTheFailure) {
  std::vector<int> seen;
  double x = 5.0;
  LeastSquaresProblem problem;
  problem.add_parameter_block(&x, 1);
  problem.add_residual_block(new BrokenSlope(3.5, &seen), nullptr, {&x}, "the slope");
  LeastSquaresOptions options;
  options.progress = true;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_THROW(problem.solve(options), std::runtime_error);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("iter"), std::string::npos) << out;
  EXPECT_NE(err.find("Terminating: Residual and Jacobian evaluation failed."), std::string::npos) << err;
}

TEST(LeastSquares, AStartThatIsNotFiniteIsRefusedByTheNameItsCallerGave) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<double> start, lower, upper;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{1.0, nan}, {-inf, -inf}, {inf, inf}, "the start of b is nan: a fit starts from finite values"},
      {{inf, 0.0}, {-inf, -inf}, {inf, inf}, "the start of a is inf: a fit starts from finite values"},
      // Equal bounds set the start.
      {{0.0, 0.0}, {-inf, -inf}, {-inf, inf}, "the start of a is -inf: a fit starts from finite values"},
  };
  for (const Case& c : cases) {
    std::vector<double> x = c.start;
    std::vector<int> seen;
    LeastSquaresProblem problem;
    problem.add_parameter_block(x.data(), 2, c.lower, c.upper,
                                [](int i) { return std::string("the start of ") + (i == 0 ? "a" : "b"); });
    auto* cost = new ceres::DynamicAutoDiffCostFunction<Minus, 4>(new Minus);
    cost->AddParameterBlock(2);
    cost->SetNumResiduals(2);
    problem.add_residual_block(cost, nullptr, {x.data()});
    try {
      problem.solve({});
      ADD_FAILURE() << "no error for " << c.error;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

}  // namespace
}  // namespace kestrune
