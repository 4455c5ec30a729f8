// The one set-up of bounded non-linear least squares shared by every fit of
// the library (covariance structures, ellipsoids, projections, expression
// variables). Ceres aborts the process (CHECK) on several misuses and reports
// others as a "solution" made of the start values; this wrapper refuses them
// first, holds coordinates with equal bounds fixed (Ceres rejects such bounds
// as infeasible), carries exceptions out of cost functors (none may cross
// Solve, nor leave the parallel loop that evaluates them) and raises an
// unusable solution as an error instead of returning it.
//
// Ceres itself always runs on one thread: on several, it adds its threads'
// partial costs and gradients in no fixed order, and the trust-region path of a
// long fit drifts apart from run to run. The work worth sharing out, the
// residual blocks' evaluation, is done by a team of the library's own loop
// before Ceres asks for it (an evaluation callback), and Ceres then adds the
// blocks up in their order: a fit's result depends neither on the run nor on
// the thread count, and equals the one-thread result bit for bit.
#pragma once

#include <ceres/ceres.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/first_error.hpp"

namespace kestrune {

// How a fit runs: iteration limit, thread count of the residual blocks'
// evaluation (the library's thread rule applies; a fit started inside one of
// the library's parallel regions, a fit with iteration callbacks and a fit
// too small to share out evaluate them on the calling thread, whatever the
// count; the result depends on none of this) and whether Ceres prints its
// per-iteration table to stdout (without it, a fit prints nothing of its own
// and changes no setting of glog, Ceres' logging library: the failures Ceres
// would report through glog whatever its options are ended before it does,
// but for one that only numbers past about 1e150 cause, a run of steps its
// linear solver cannot compute).
// With `abort_is_result`, an iteration callback that stops
// the solver (Ceres' USER_FAILURE) ends the fit with the iterate of that
// moment instead of an error: for fits whose callers decide when to stop.
//
// Every fit calls its iteration limit `n_iterations`, and so does the error
// that refuses it.
struct LeastSquaresOptions {
  int n_iterations = 100;
  int n_threads = 0;
  bool progress = false;
  bool abort_is_result = false;

  // Throws std::invalid_argument naming the bad field: a negative
  // n_iterations (Ceres would report its own option name instead).
  void check() const;
};

// A problem under construction. Parameter blocks are added with their bounds
// (checked here); residual blocks after their parameter blocks.
class LeastSquaresProblem {
 public:
  LeastSquaresProblem();
  ~LeastSquaresProblem();
  LeastSquaresProblem(LeastSquaresProblem&&) noexcept;
  LeastSquaresProblem& operator=(LeastSquaresProblem&&) noexcept;

  // How an error speaks of the start of value i of a parameter block, as the
  // caller can change it ("the start of variable 'x'"); by default "the start
  // of parameter <i> of parameter block <index>".
  using ParameterNames = std::function<std::string(int i)>;

  // `values` must outlive the problem. Throws std::invalid_argument when a
  // bound list is not of `size` entries, a bound is NaN or a lower bound is
  // above its upper bound. Infinite bounds mean "no bound"; a coordinate
  // whose bounds are equal is set to that value and held fixed.
  void add_parameter_block(double* values, int size, const std::vector<double>& lower,
                           const std::vector<double>& upper, ParameterNames names = {});
  // Without bounds.
  void add_parameter_block(double* values, int size, ParameterNames names = {});

  // Takes ownership of `cost` and `loss` (loss may be null). Throws
  // std::invalid_argument for a block of no residuals, which Ceres would
  // abort on. `cost` may be evaluated on any thread, several blocks at once:
  // costs that share mutable state guard it themselves. `name` is how an
  // error speaks of the block (by default "residual block <index>").
  void add_residual_block(ceres::CostFunction* cost, ceres::LossFunction* loss,
                          const std::vector<double*>& blocks, std::string name = {});

  int n_residual_blocks() const;

  // Solves with a dense QR linear solver. Throws std::invalid_argument when
  // the options are bad, there is no residual block (Ceres would abort) or a
  // parameter starts at NaN or infinity (named as add_parameter_block says),
  // rethrows the first exception of `errors` (if given) or of the threads
  // that evaluate the blocks, and throws std::runtime_error with Ceres'
  // message when the solution is not usable; when Ceres stopped because a
  // block could not be evaluated (a residual or derivative not finite), the
  // message names that block. Reaching the iteration
  // limit is a result. `callbacks` are not owned; with callbacks, the
  // parameter blocks hold the current iterate whenever they run. Ceres runs
  // on the calling thread; while it does, other threads may evaluate costs.
  ceres::Solver::Summary solve(const LeastSquaresOptions& options, const FirstError* errors = nullptr,
                               const std::vector<ceres::IterationCallback*>& callbacks = {});

 private:
  class Evaluations;

  // Declared first: the problem, which holds the callback and the costs that
  // point into it, goes first.
  std::unique_ptr<Evaluations> evaluations_;
  std::unique_ptr<ceres::Problem> problem_;
};

// For tests alone: the places where the team that evaluates the blocks
// ahead takes its lock, and a fault that makes such a lock throw, as a failing
// mutex would, on the thread that takes it. Whatever a team thread throws
// ends the fit with that exception, raised by solve(); no thread is left
// waiting for another.
enum class TeamLock { post_evaluation, take_block, finish_block, wait_for_blocks, wait_for_work, wake_team };
namespace test_hooks {
// Called before each of those locks; null (the default) for none. Set it
// while no fit runs.
void set_team_lock_fault(void (*fault)(TeamLock where));
}  // namespace test_hooks

}  // namespace kestrune
