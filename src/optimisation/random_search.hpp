// The random search behind every random-search optimiser: the best of a list
// of candidate models under an error function, then a greedy local search
// that shrinks the ranges and turns the angles of each thread's best. Its
// only randomness uses a fixed seed, so results repeat for a thread count.
#pragma once

#include <tuple>
#include <vector>

#include "core/covariance.hpp"
#include "optimisation/error_functions.hpp"

namespace kestrune {

// (best model, its error). The first candidate is scored once with all
// threads; every other evaluation runs on a worker with thread count 1, so
// `error_function` must allow concurrent calls. Each thread takes at most
// n_iterations candidates of its block and stops after
// n_iterations_without_upgrade candidates without improvement; then
// n_iterations + M perturbations run, each thread from its own best. A NaN
// error never wins, and any other error beats a NaN best. Started from inside
// a Python callback it runs on the calling thread alone. Throws
// std::invalid_argument for an empty candidate list; an exception of the
// error function propagates after the running phase's loop has ended.
// With `debug`, improvements and the first phase's winner are written to
// standard output and standard error.
std::tuple<std::vector<Covariance>, double> optimize_covariance(const std::vector<std::vector<Covariance>>& covs,
                                                                const CovarianceErrorFunction& error_function,
                                                                int n_iterations, int n_iterations_without_upgrade,
                                                                int n_threads, bool debug);

// Throws std::invalid_argument naming a negative n_iterations or
// n_iterations_without_upgrade: with either, every thread skips every
// candidate and the search keeps its first one without a word (0 is a limit:
// the first phase takes nothing, the second still runs M steps).
// optimize_covariance checks them, and so do the settings of the searches
// that build folds and candidates first.
void check_search_limits(int n_iterations, int n_iterations_without_upgrade);

}  // namespace kestrune
