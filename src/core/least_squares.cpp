#include "core/least_squares.hpp"

#include <cmath>
#include <stdexcept>

#include "core/parallel.hpp"
#include "core/threads.hpp"

namespace kestrune {

LeastSquaresProblem::LeastSquaresProblem() {
  ceres::Problem::Options options;
  // Cost functions, losses and manifolds belong to the problem (the defaults).
  problem_ = std::make_unique<ceres::Problem>(options);
}

void LeastSquaresProblem::add_parameter_block(double* values, int size) { problem_->AddParameterBlock(values, size); }

void LeastSquaresProblem::add_parameter_block(double* values, int size, const std::vector<double>& lower,
                                              const std::vector<double>& upper) {
  if (size < 1) throw std::invalid_argument("a parameter block needs at least one value");
  if (static_cast<int>(lower.size()) != size || static_cast<int>(upper.size()) != size)
    throw std::invalid_argument("a parameter block of " + std::to_string(size) + " values needs as many bounds, got " +
                                std::to_string(lower.size()) + " lower and " + std::to_string(upper.size()) +
                                " upper");
  std::vector<int> fixed;
  for (int i = 0; i < size; ++i) {
    if (std::isnan(lower[i]) || std::isnan(upper[i]))
      throw std::invalid_argument("bound " + std::to_string(i) + " of a parameter block is NaN");
    if (lower[i] > upper[i])
      throw std::invalid_argument("lower bound " + std::to_string(i) + " is above its upper bound (" +
                                  std::to_string(lower[i]) + " > " + std::to_string(upper[i]) + ")");
    if (lower[i] == upper[i]) {
      values[i] = lower[i];
      fixed.push_back(i);
    }
  }
  problem_->AddParameterBlock(values, size);
  if (static_cast<int>(fixed.size()) == size) {
    problem_->SetParameterBlockConstant(values);
    return;
  }
  if (!fixed.empty()) problem_->SetManifold(values, new ceres::SubsetManifold(size, fixed));
  // Bounds go on the free coordinates only, after the block and its manifold.
  std::size_t next_fixed = 0;
  for (int i = 0; i < size; ++i) {
    if (next_fixed < fixed.size() && fixed[next_fixed] == i) {
      ++next_fixed;
      continue;
    }
    if (std::isfinite(lower[i])) problem_->SetParameterLowerBound(values, i, lower[i]);
    if (std::isfinite(upper[i])) problem_->SetParameterUpperBound(values, i, upper[i]);
  }
}

void LeastSquaresProblem::add_residual_block(ceres::CostFunction* cost, ceres::LossFunction* loss,
                                             const std::vector<double*>& blocks) {
  std::unique_ptr<ceres::CostFunction> owned_cost(cost);
  std::unique_ptr<ceres::LossFunction> owned_loss(loss);
  if (cost->num_residuals() < 1) throw std::invalid_argument("a residual block needs at least one residual");
  problem_->AddResidualBlock(owned_cost.release(), owned_loss.release(), blocks);
}

int LeastSquaresProblem::n_residual_blocks() const { return problem_->NumResidualBlocks(); }

ceres::Solver::Summary LeastSquaresProblem::solve(const LeastSquaresOptions& options, const FirstError* errors,
                                                  const std::vector<ceres::IterationCallback*>& callbacks) {
  if (problem_->NumResidualBlocks() == 0) throw std::invalid_argument("nothing to fit: the problem has no residuals");
  ceres::Solver::Options solver;
  solver.linear_solver_type = ceres::DENSE_QR;
  solver.max_num_iterations = options.max_iterations;
  // Ceres adds its threads' partial costs and gradients in no fixed order, so
  // a fit on several threads varies in its last bits from run to run, and a
  // fit that goes on for many steps (or a transform built from many fits)
  // amplifies that. Inside one of the library's parallel regions (a PPMT's
  // columns, a Python error function called by a worker) a fit keeps to one
  // thread, as nested loops do: its result is then fixed, and d fits do not
  // start d times all cores.
  solver.num_threads = in_parallel_region() ? 1 : check_n_threads(options.n_threads);
  solver.minimizer_progress_to_stdout = options.progress;
  solver.logging_type = options.progress ? ceres::PER_MINIMIZER_ITERATION : ceres::SILENT;
  solver.callbacks = callbacks;
  solver.update_state_every_iteration = !callbacks.empty();
  ceres::Solver::Summary summary;
  ceres::Solve(solver, problem_.get(), &summary);
  if (errors != nullptr) errors->rethrow();
  const bool stopped_by_callback = summary.termination_type == ceres::USER_FAILURE;
  if (!summary.IsSolutionUsable() && !(stopped_by_callback && options.abort_is_result))
    throw std::runtime_error(summary.message);
  return summary;
}

}  // namespace kestrune
