// The expression solver's two forms. Everything Ceres would abort on (CHECK)
// or report as a fit of the start values is refused first, before any
// variable changes kind; the set-up itself is the library's one
// least-squares problem, which carries the costs' exceptions past Solve.
#include "ast/solver.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "algebra/text.hpp"
#include "ast/cost.hpp"
#include "core/checks.hpp"
#include "core/console.hpp"
#include "fit/jet.hpp"
#include "fit/least_squares.hpp"

namespace kestrune {

namespace {

using JetAst = ast_of<Jet>;

// Below this scale the residuals are plain squares.
constexpr double kSmallestLossScale = 1e-10;
// The limit of a parameter without bounds: it still gets a lower and an upper entry, minus and
// plus infinity, so the bound arrays keep one entry per value.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Null stands for plain squares in Ceres. A scale of 1e-11 gives null and 1e-10 gives a Cauchy
// loss. NaN fails the comparison and would reach CauchyLoss, which is why require_common has to
// run first.
ceres::LossFunction* loss_for(double cauchy_loss) {
  return cauchy_loss < kSmallestLossScale ? nullptr : new ceres::CauchyLoss(cauchy_loss);
}

// The rest of the solver dereferences these pointers without a test, so this runs before any check
// that reads a node. The error gives the place in the list, such as "cost 2 is empty".
template <typename Node>
void require_nodes(const std::vector<std::shared_ptr<Node>>& nodes, const char* what) {
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (!nodes[i]) throw std::invalid_argument(std::string(what) + " " + std::to_string(i) + " is empty");
}

void require_common(const JetFunctionList& costs, const JetVariableList& variables,
                    const LeastSquaresOptions& options, double cauchy_loss) {
  options.check();
  // The negated less-than is deliberate: NaN < 1e-10 is false, so the flag is true for NaN and
  // agrees with loss_for, which would build a loss from it. Written as >=, NaN would count as no
  // loss.
  require_cauchy_loss(cauchy_loss, !(cauchy_loss < kSmallestLossScale));
  require_nodes(costs, "cost");
  require_nodes(variables, "variable");
  // The reverse case, variables without costs, passes: both forms of solve then return the start
  // values.
  if (!costs.empty() && variables.empty())
    throw std::invalid_argument(detail::count_of(costs.size(), "cost") + " but no variable to fit");
}

// The result is keyed by name and the bounds are found by name, so a name
// must stand for one parameter: two variables of one name would be fitted
// apart and reported as one (the same variable listed twice, as two
// parameters of which the result shows the later), and bounds under a name
// that no variable has would be dropped without a word.
template <typename Bounds>
void require_names(const JetVariableList& variables, const Bounds& boundary) {
  std::map<std::string, std::size_t> first;
  for (std::size_t i = 0; i < variables.size(); ++i) {
    // emplace leaves an existing entry alone, so at->second is the place of the earlier variable.
    // With the names a, b, a the third insertion fails and the error names variables 0 and 2. An
    // empty name counts like any other, so two unnamed variables are refused as well.
    const auto [at, inserted] = first.emplace(variables[i]->name, i);
    if (!inserted)
      throw std::invalid_argument("variables " + std::to_string(at->second) + " and " + std::to_string(i) +
                                  " share the name '" + variables[i]->name + "'" +
                                  (variables[at->second] == variables[i] ? " (one variable listed twice)" : ""));
  }
  for (const auto& bound : boundary)
    if (first.count(bound.first) == 0)
      throw std::invalid_argument("bounds are given for '" + bound.first + "', which names no variable");
}

// Ceres refuses a lower bound that is not below its upper bound (equal
// bounds included, as scipy does) by ending the solve at its start values.
void require_bound(const std::string& name, double lower, double upper, const std::string& element) {
  const std::string where = "bounds of variable '" + name + "'" + element;
  // Tested apart from the order below, which NaN would also fail, so that the message names the
  // real cause. Infinite bounds pass as long as lower < upper holds, so a one-sided bound can be
  // given as (0, infinity).
  if (std::isnan(lower) || std::isnan(upper)) throw std::invalid_argument(where + ": a bound is NaN");
  if (!(lower < upper))
    throw std::invalid_argument(where + ": the lower bound " + scalar_text(lower) + " is not below the upper bound " +
                                scalar_text(upper));
}

// Arguments are matched to variables by position, so a function of three arguments needs at least
// three variables. Fewer arguments than variables are fine. The vector form also relies on this
// check before it indexes its sizes by argument.
void require_arguments_within(const JetFunctionList& costs, std::size_t n_variables) {
  for (std::size_t c = 0; c < costs.size(); ++c)
    if (costs[c]->args.size() > n_variables)
      throw std::invalid_argument("cost " + std::to_string(c) + " takes " +
                                  detail::count_of(costs[c]->args.size(), "argument") + ", more than the " +
                                  detail::count_of(n_variables, "variable"));
}

// The number of doubles a node takes in a parameter block. Any kind other than scalar is read
// through vector_value, so the answer depends on the kind the node has at the time of the call.
std::size_t node_size(const JetAst::Expression& node) {
  return node.variable_type == value_kind::scalar ? 1 : node.vector_value->size();
}

// How an error names a cost: by its place in the caller's list.
std::string cost_name(std::size_t c) { return "costs[" + std::to_string(c) + "]"; }

// How an error names the start of a variable: by its name, or by its place
// in the caller's list when it has none.
std::string start_of(const JetVariableList& variables, std::size_t i) {
  const std::string& name = variables[i]->name;
  return "the start of " + (name.empty() ? "variables[" + std::to_string(i) + "]" : "variable '" + name + "'");
}

// Only fills in the fields and checks nothing: require_common calls check() on the result before
// it is used.
LeastSquaresOptions options_of(int n_iterations, int n_threads, bool debug) {
  LeastSquaresOptions options;
  options.n_iterations = n_iterations;
  options.n_threads = n_threads;
  options.progress = debug;
  // A falsy validation callable ends the solve where it stands.
  options.abort_is_result = true;
  return options;
}

// Turns the answer of a validation into Ceres' verdict. Without an error store the callback runs
// bare and its exception goes straight up. With one, an earlier failure aborts before the callback
// is asked, and the callback itself runs under guard, so that its exception does not unwind
// through Ceres.
template <typename Callback>
ceres::CallbackReturnType ask(Callback& callback, FirstError* errors) {
  if (errors == nullptr) return callback() ? ceres::SOLVER_CONTINUE : ceres::SOLVER_ABORT;
  if (errors->failed()) return ceres::SOLVER_ABORT;
  return errors->guard(callback) ? ceres::SOLVER_CONTINUE : ceres::SOLVER_ABORT;
}

}  // namespace

// Takes the validation over but only borrows the two pointers, so the values and the error store
// must outlive the solve that uses this object.
ScalarCallback::ScalarCallback(ScalarValidation callback_, std::vector<double>* values_, FirstError* errors_)
    : callback(std::move(callback_)), values(values_), errors(errors_) {}

// Binds the values so that ask can run the validation as a call without arguments. They are passed
// by reference, not copied: this is the storage whose address Ceres holds as its parameter block,
// so a validation must not resize it.
ceres::CallbackReturnType ScalarCallback::operator()(const ceres::IterationSummary&) {
  auto call = [this] { return callback(*values); };
  return ask(call, errors);
}

VectorCallback::VectorCallback(VectorValidation callback_, std::vector<std::vector<double>>* blocks_,
                               FirstError* errors_)
    : callback(std::move(callback_)), blocks(blocks_), errors(errors_) {}

// As in the scalar callback, but with one inner vector per variable, in the order of the variable
// list. Neither the outer nor the inner vectors may be resized here, since Ceres holds the inner
// data pointers.
ceres::CallbackReturnType VectorCallback::operator()(const ceres::IterationSummary&) {
  auto call = [this] { return callback(*blocks); };
  return ask(call, errors);
}

// Gathers bounds and start values into flat arrays indexed like `variables`, adds one residual
// block per cost over the single parameter block, and lets Ceres overwrite `values` in place. The
// result is read from `values`, not from the nodes.
std::tuple<std::map<std::string, double>, double> solve(JetFunctionList& costs, JetVariableList& variables,
                                                        const ScalarBounds& boundary, int n_iterations,
                                                        double cauchy_loss, int n_threads, bool debug,
                                                        const ScalarValidation& validation) {
  const LeastSquaresOptions options = options_of(n_iterations, n_threads, debug);
  // Must come before require_names and the argument check, which dereference the nodes that this
  // call has found not to be null.
  require_common(costs, variables, options, cauchy_loss);
  require_names(variables, boundary);
  require_arguments_within(costs, variables.size());
  const std::size_t n = variables.size();
  std::vector<double> lower(n, -kInfinity), upper(n, kInfinity);
  for (std::size_t i = 0; i < n; ++i) {
    const auto bound = boundary.find(variables[i]->name);
    // No entry leaves the infinities in place. With bounds for b alone, (0, 5), the variables a
    // and b get lower {-inf, 0} and upper {inf, 5}.
    if (bound == boundary.end()) continue;
    std::tie(lower[i], upper[i]) = bound->second;
    require_bound(variables[i]->name, lower[i], upper[i], "");
  }

  std::vector<double> values(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The first change to the caller's nodes, hence after the checks above, so that a refused call
    // leaves the variables as they were. The start is the plain value `a` of the Jet; its
    // derivatives play no part.
    variables[i]->variable_type = value_kind::scalar;
    values[i] = variables[i]->scalar_value->a;
  }

  double final_cost = 0.0;
  if (!costs.empty()) {
    const auto mutex = std::make_shared<std::mutex>();
    // Declared before the problem and the callback because the costs and the callback keep its
    // address: locals are destroyed in reverse order, so it outlives them.
    FirstError errors;
    LeastSquaresProblem problem;
    problem.add_parameter_block(values.data(), static_cast<int>(n), lower, upper,
                                [&variables](int i) { return start_of(variables, static_cast<std::size_t>(i)); });
    for (std::size_t c = 0; c < costs.size(); ++c) {
      using CostFunction = ceres::DynamicAutoDiffCostFunction<AbstractScalarCost<Jet>, kJetLanes>;
      auto cost = std::make_unique<AbstractScalarCost<Jet>>(costs[c], mutex, &errors);
      auto cost_function = std::make_unique<CostFunction>(cost.release());
      // Each cost declares the whole block of n values, even if its function takes fewer
      // arguments, since a Ceres cost function must match the size of the block it is attached to.
      cost_function->AddParameterBlock(static_cast<int>(n));
      cost_function->SetNumResiduals(1);
      problem.add_residual_block(cost_function.release(), loss_for(cauchy_loss), {values.data()}, cost_name(c));
    }
    ScalarCallback callback(validation, &values, &errors);
    const ceres::Solver::Summary summary =
        problem.solve(options, &errors, {&callback});
    if (debug) print_err(Flush::no, summary.FullReport());
    // Ceres' cost is half the sum of the squares, after the loss if there is one: residuals 3 and
    // 4 without a loss give 12.5.
    final_cost = summary.final_cost;
  }

  std::map<std::string, double> result;
  for (std::size_t i = 0; i < n; ++i) result[variables[i]->name] = values[i];
  return {std::move(result), final_cost};
}

// Differs from the scalar form in that variables keep their kind, which fixes the size of each
// block. Sizes come first, since the argument checks, the bounds and the blocks are all measured
// against them.
std::tuple<std::map<std::string, std::vector<double>>, double> solve(JetFunctionList& costs,
                                                                     JetVariableList& variables,
                                                                     const VectorBounds& boundary, int n_iterations,
                                                                     double cauchy_loss, int n_threads, bool debug,
                                                                     const VectorValidation& validation) {
  const LeastSquaresOptions options = options_of(n_iterations, n_threads, debug);
  require_common(costs, variables, options, cauchy_loss);
  require_names(variables, boundary);
  const std::size_t n = variables.size();
  std::vector<std::size_t> sizes(n);
  for (std::size_t j = 0; j < n; ++j) {
    sizes[j] = node_size(*variables[j]);
    if (sizes[j] == 0)
      throw std::invalid_argument("variable '" + variables[j]->name +
                                  "' is an empty vector: its parameter block would hold no value");
  }
  // Keeps sizes[i] and variables[i] in range in the loop below, which runs over the arguments of
  // each function.
  require_arguments_within(costs, n);
  // Only a larger argument is refused: one of two values fits a block of three, one of four does
  // not.
  for (std::size_t c = 0; c < costs.size(); ++c) {
    const auto& args = costs[c]->args;
    for (std::size_t i = 0; i < args.size(); ++i)
      if (node_size(*args[i]) > sizes[i])
        throw std::invalid_argument("argument " + std::to_string(i) + " of cost " + std::to_string(c) + " holds " +
                                    detail::count_of(node_size(*args[i]), "value") + ", more than the " +
                                    std::to_string(sizes[i]) + " of variable '" + variables[i]->name + "'");
  }
  std::vector<std::vector<double>> lower(n), upper(n);
  for (std::size_t j = 0; j < n; ++j) {
    lower[j].assign(sizes[j], -kInfinity);
    upper[j].assign(sizes[j], kInfinity);
    const auto bound = boundary.find(variables[j]->name);
    if (bound == boundary.end()) continue;
    const auto& [lo, up] = bound->second;
    // Longer lists are accepted and their surplus ignored, because the loop below reads just the
    // first sizes[j] entries.
    if (lo.size() < sizes[j] || up.size() < sizes[j])
      throw std::invalid_argument("bounds of variable '" + variables[j]->name + "': its " +
                                  detail::count_of(sizes[j], "value") + " need as many lower and upper bounds, got " +
                                  std::to_string(lo.size()) + " and " + std::to_string(up.size()));
    for (std::size_t k = 0; k < sizes[j]; ++k) {
      require_bound(variables[j]->name, lo[k], up[k], sizes[j] == 1 ? "" : ", element " + std::to_string(k));
      lower[j][k] = lo[k];
      upper[j][k] = up[k];
    }
  }

  // Sized once: Ceres works on the blocks in place.
  std::vector<std::vector<double>> blocks(n);
  for (std::size_t j = 0; j < n; ++j) {
    const auto& v = *variables[j];
    if (v.variable_type == value_kind::scalar) {
      blocks[j] = {v.scalar_value->a};
    } else {
      blocks[j].reserve(sizes[j]);
      for (const Jet& x : v.vector_value->values) blocks[j].push_back(x.a);
    }
  }

  double final_cost = 0.0;
  if (!costs.empty()) {
    const auto mutex = std::make_shared<std::mutex>();
    FirstError errors;
    // Built (a vector function's body evaluated) before the problem, so
    // that a cost without residuals is refused before Ceres sees it.
    std::vector<std::unique_ptr<AbstractVectorCost<Jet>>> cost_objects;
    for (std::size_t c = 0; c < costs.size(); ++c) {
      cost_objects.push_back(std::make_unique<AbstractVectorCost<Jet>>(costs[c], mutex, &errors));
      if (cost_objects.back()->residual_count < 1)
        throw std::invalid_argument("cost " + std::to_string(c) + " has no residual: its function is an empty vector");
    }
    LeastSquaresProblem problem;
    // One list serves all the residual blocks. Its order must be that of the AddParameterBlock
    // calls below, as Ceres pairs pointers and sizes by position.
    std::vector<double*> block_pointers(n);
    for (std::size_t j = 0; j < n; ++j) {
      block_pointers[j] = blocks[j].data();
      // The naming function captures j by value, so it still names the right variable once this
      // loop step is over.
      problem.add_parameter_block(blocks[j].data(), static_cast<int>(sizes[j]), lower[j], upper[j],
                                  [&variables, &sizes, j](int k) {
                                    return start_of(variables, j) +
                                           (sizes[j] == 1 ? "" : ", element " + std::to_string(k));
                                  });
    }
    for (std::size_t c = 0; c < cost_objects.size(); ++c) {
      using CostFunction = ceres::DynamicAutoDiffCostFunction<AbstractVectorCost<Jet>, kJetLanes>;
      // Read before release() below, which leaves the unique_ptr null.
      const int residual_count = cost_objects[c]->residual_count;
      auto cost_function = std::make_unique<CostFunction>(cost_objects[c].release());
      for (std::size_t j = 0; j < n; ++j) cost_function->AddParameterBlock(static_cast<int>(sizes[j]));
      cost_function->SetNumResiduals(residual_count);
      // Ceres applies the loss to the squared norm of a whole residual block, so a cost with the
      // residuals 3 and 4 enters it as 25, not as 9 and 16 apart.
      problem.add_residual_block(cost_function.release(), loss_for(cauchy_loss), block_pointers, cost_name(c));
    }
    VectorCallback callback(validation, &blocks, &errors);
    const ceres::Solver::Summary summary =
        problem.solve(options, &errors, {&callback});
    if (debug) print_err(Flush::no, summary.FullReport());
    final_cost = summary.final_cost;
  }

  std::map<std::string, std::vector<double>> result;
  // Names are unique after require_names, so no entry overwrites another.
  for (std::size_t j = 0; j < n; ++j) result[variables[j]->name] = blocks[j];
  return {std::move(result), final_cost};
}

}  // namespace kestrune
