// The expression solver: bounded non-linear least squares over expression
// variables of the Jet node classes, through the library's one least-squares
// set-up. The scalar form makes every variable one scalar of a single
// parameter block; the vector form gives every variable a block of its own.
// One mutex per call serialises the cost evaluations (they write shared node
// caches), and with the iteration callback every solve has, the shared set-up
// evaluates them on the calling thread: n_threads is taken but changes
// nothing, since one cost at a time is all the mutex would let through.
#pragma once

#include <ceres/ceres.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "ast/ast.hpp"

namespace kestrune {

class FirstError;

using ScalarValidation = std::function<bool(std::vector<double>&)>;
using VectorValidation = std::function<bool(std::vector<std::vector<double>>&)>;

// The validation callable that never stops a solve.
struct AcceptAll {
  template <typename Storage>
  bool operator()(Storage&) const {
    return true;
  }
};
inline constexpr AcceptAll accept_all{};

// Calls `callback` with the current iterate; false stops the solve. Once a
// cost has failed (an exception is kept in `errors`), or when the callback
// itself throws (a Python error), the solve stops without calling it again
// and the exception is raised after Solve.
struct ScalarCallback : ceres::IterationCallback {
  ScalarCallback(ScalarValidation callback, std::vector<double>* values, FirstError* errors);
  ceres::CallbackReturnType operator()(const ceres::IterationSummary& summary) override;

  ScalarValidation callback;
  std::vector<double>* values;  // not owned
  FirstError* errors;           // not owned
};

struct VectorCallback : ceres::IterationCallback {
  VectorCallback(VectorValidation callback, std::vector<std::vector<double>>* blocks, FirstError* errors);
  ceres::CallbackReturnType operator()(const ceres::IterationSummary& summary) override;

  VectorValidation callback;
  std::vector<std::vector<double>>* blocks;  // not owned
  FirstError* errors;                        // not owned
};

using JetFunctionList = std::vector<std::shared_ptr<ast_of<Jet>::Function>>;
using JetVariableList = std::vector<std::shared_ptr<ast_of<Jet>::Variable>>;
using ScalarBounds = std::map<std::string, std::tuple<double, double>>;
using VectorBounds = std::map<std::string, std::tuple<std::vector<double>, std::vector<double>>>;

// Scalar form: variable i is parameter i of one block and argument i of every
// cost's function; every variable becomes a scalar node. Returns the solved
// values by name and Ceres' final cost. The variables keep what the last cost
// evaluation wrote, not the solution.
//
// Refused with std::invalid_argument before anything changes: a negative
// n_iterations, a cauchy_loss that is NaN or, from 1e-10 up (below it: no
// loss), whose square is not a finite double, costs without variables, two variables of one name (or one
// listed twice), bounds under a name that no variable has, a function of
// more arguments than there are variables, and bounds of a variable that are
// NaN or whose lower bound is not below the upper. A cost's exception is
// raised after Solve;
// a solve Ceres cannot go on with (residuals or derivatives not finite at
// the start, or at a point it has accepted) raises std::runtime_error with
// Ceres' message and the cost's place in `costs` ("costs[2]"), having printed
// nothing unless `debug` is set. A validation callable returning
// false ends the solve normally. Without costs: the start values, cost 0.
std::tuple<std::map<std::string, double>, double> solve(JetFunctionList& costs, JetVariableList& variables,
                                                        const ScalarBounds& boundary, int n_iterations,
                                                        double cauchy_loss, int n_threads, bool debug,
                                                        const ScalarValidation& validation);

// Vector form: variable j is parameter block j (one value for a scalar
// variable, its elements for a vector one) and every cost depends on every
// block; a cost's residuals are its function's result. Refused besides: an
// argument larger than the block of its position, an empty vector variable,
// a cost without residuals and bound lists shorter than their block.
std::tuple<std::map<std::string, std::vector<double>>, double> solve(JetFunctionList& costs,
                                                                     JetVariableList& variables,
                                                                     const VectorBounds& boundary, int n_iterations,
                                                                     double cauchy_loss, int n_threads, bool debug,
                                                                     const VectorValidation& validation);

}  // namespace kestrune
