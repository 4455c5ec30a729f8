// The two phases of the random search. Slots are picked by thread number
// under parallel_for's static split, and a thread's skips depend only
// on its own count and gap (no flag shared between threads switches the
// limits off), which is what makes a thread count repeat.
#include "optimisation/random_search.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <utility>

#include "core/callback_lock.hpp"
#include "core/checks.hpp"
#include "core/console.hpp"
#include "core/parallel.hpp"
#include "core/random.hpp"
#include "core/threads.hpp"

namespace kestrune {

namespace {

// The second phase's fixed seed: callers cannot change it.
constexpr int kScaleSeed = 1213541;

// Strictly smaller, where NaN never improves and anything else improves NaN:
// a NaN start error must not freeze the search.
bool improves(double e, double best) { return !std::isnan(e) && (std::isnan(best) || e < best); }

// Ranges shrunk by factors in [0.1, 1) and sorted largest first, angles
// turned by up to 15 degrees either way; nugget structures stay as they are.
std::vector<Covariance> perturb(const std::vector<Covariance>& model, RNG& engine) {
  std::vector<Covariance> out;
  out.reserve(model.size());
  for (const Covariance& c : model) {
    if (c.type == Covariance::NUGGET) {
      out.push_back(c);
      continue;
    }
    const EllipsoidInfo info = c.anisotropy.info();
    double r[3] = {info.r1, info.r2, info.r3};
    for (double& range : r) range *= 0.1 + 0.9 * uniform01(engine);
    std::sort(r, r + 3, std::greater<double>());
    const double azimuth = info.azimuth + (-15.0 + 30.0 * uniform01(engine));
    const double dip = info.dip + (-15.0 + 30.0 * uniform01(engine));
    const double rake = info.rake + (-15.0 + 30.0 * uniform01(engine));
    out.emplace_back(c.type, c.sill, Ellipsoid(r[0], r[1], r[2], azimuth, dip, rake), c.kernel);
  }
  return out;
}

}  // namespace

void check_search_limits(int n_iterations, int n_iterations_without_upgrade) {
  require_not_negative(n_iterations, "n_iterations");
  require_not_negative(n_iterations_without_upgrade, "n_iterations_without_upgrade");
}

std::tuple<std::vector<Covariance>, double> optimize_covariance(const std::vector<std::vector<Covariance>>& covs,
                                                                const CovarianceErrorFunction& error_function,
                                                                int n_iterations, int n_iterations_without_upgrade,
                                                                int n_threads, bool debug) {
  if (covs.empty()) throw std::invalid_argument("optimize_covariance: covs must hold at least one candidate model");
  check_search_limits(n_iterations, n_iterations_without_upgrade);
  // A thread inside a Python callback holds the callback mutex; workers of
  // its own would wait for that mutex forever.
  const int M = inside_callback() ? 1 : check_n_threads(n_threads);
  const std::size_t slots = static_cast<std::size_t>(M);

  std::vector<Covariance> best = covs[0];
  double best_error = error_function(best, M);

  std::vector<double> slot_error(slots, best_error);
  std::vector<std::vector<Covariance>> slot_model(slots, best);
  std::vector<std::int64_t> count(slots, 0), last(slots, 0);

  auto reduce = [&] {
    for (std::size_t t = 0; t < slots; ++t) {
      if (improves(slot_error[t], best_error)) {
        best_error = slot_error[t];
        best = slot_model[t];
      }
    }
  };

  parallel_for(static_cast<std::int64_t>(covs.size()), M, thread_number_state, [&](int t, std::int64_t i) {
    const std::size_t s = static_cast<std::size_t>(t);
    ++count[s];  // skipped candidates count too
    if (count[s] > n_iterations) return;
    if (count[s] - last[s] > n_iterations_without_upgrade) return;
    const std::vector<Covariance>& candidate = covs[static_cast<std::size_t>(i)];
    const double e = error_function(candidate, 1);
    if (!improves(e, slot_error[s])) return;
    slot_error[s] = e;
    slot_model[s] = candidate;
    last[s] = count[s];
    if (debug) print_both("Thread ", t, " found a better cov: ", candidate, " with error ", e);
  });
  reduce();

  if (debug) {
    print_both("Best model: ", best);
    print_both("Best error: ", best_error);
  }

  RNG master = make_engine(kScaleSeed);
  std::vector<RNG> engines = draw_engines(master, slots);

  parallel_for(static_cast<std::int64_t>(n_iterations) + M, M, thread_number_state, [&](int t, std::int64_t) {
    const std::size_t s = static_cast<std::size_t>(t);
    std::vector<Covariance> model = perturb(slot_model[s], engines[s]);
    const double e = error_function(model, 1);
    if (!improves(e, slot_error[s])) return;
    slot_error[s] = e;
    slot_model[s] = std::move(model);
    if (debug) print_both("[scale improvement] Thread ", t, " found a better cov: ", slot_model[s], " with error ", e);
  });
  reduce();
  return {std::move(best), best_error};
}

}  // namespace kestrune
