// The distribution factories and the sampling operations. Parameters and
// data are checked once, at construction, so that a draw never meets a value
// outside the standard library's preconditions and never needs a check.
#include "distributions/distribution.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>

#include "core/checks.hpp"
#include "core/parallel.hpp"
#include "core/threads.hpp"

namespace kestrune {

namespace {

// Marked noreturn so callers can use it as the last step of a failed check. The message starts
// with the factory's name, as in "gamma_distribution: beta must be ...".
[[noreturn]] void reject(const char* factory, const std::string& what) {
  throw std::invalid_argument(std::string(factory) + ": " + what);
}

void require_finite(const char* factory, const char* name, double v) {
  if (!std::isfinite(v)) reject(factory, std::string(name) + " must be finite, got " + number_text(v));
}

// Scales, shapes, rates and degrees of freedom.
void require_positive(const char* factory, const char* name, double v) {
  // NaN and the infinities fail isfinite, zero and negatives fail the comparison, so one message
  // covers them all.
  if (!(std::isfinite(v) && v > 0.0))
    reject(factory, std::string(name) + " must be finite and greater than 0, got " + number_text(v));
}

// Zero passes and gives empty results. The check has to come before the casts to std::size_t
// below, where -1 would turn into an enormous length.
void require_count(const char* operation, const char* name, int n) {
  if (n < 0) throw std::invalid_argument(std::string(operation) + ": " + name + " must not be negative, got " +
                                         std::to_string(n));
}

}  // namespace

Distribution cauchy_distribution(double a, double b) {
  require_finite("cauchy_distribution", "a", a);
  require_positive("cauchy_distribution", "b", b);
  // The standard object is built afresh for each draw, here and in the factories below. The
  // callable thus holds only its parameters, and a draw depends on them and the engine alone.
  return [a, b](RNG& engine) { return std::cauchy_distribution<double>(a, b)(engine); };
}

Distribution chi_squared_distribution(double k) {
  require_positive("chi_squared_distribution", "k", k);
  return [k](RNG& engine) { return std::chi_squared_distribution<double>(k)(engine); };
}

Distribution exponential_distribution(double lambda) {
  require_positive("exponential_distribution", "lambda", lambda);
  // lambda is a rate, so the mean is 1 / lambda: 4 gives draws averaging 0.25.
  return [lambda](RNG& engine) { return std::exponential_distribution<double>(lambda)(engine); };
}

Distribution extreme_value_distribution(double a, double b) {
  require_finite("extreme_value_distribution", "a", a);
  require_positive("extreme_value_distribution", "b", b);
  return [a, b](RNG& engine) { return std::extreme_value_distribution<double>(a, b)(engine); };
}

Distribution fisher_f_distribution(double m, double n) {
  require_positive("fisher_f_distribution", "m", m);
  require_positive("fisher_f_distribution", "n", n);
  return [m, n](RNG& engine) { return std::fisher_f_distribution<double>(m, n)(engine); };
}

Distribution gamma_distribution(double alpha, double beta) {
  require_positive("gamma_distribution", "alpha", alpha);
  require_positive("gamma_distribution", "beta", beta);
  // beta is a scale and not a rate, so the mean is alpha * beta: 2 and 3 give 6.
  return [alpha, beta](RNG& engine) { return std::gamma_distribution<double>(alpha, beta)(engine); };
}

Distribution gaussian_distribution(double mean, double std_dev) {
  require_finite("gaussian_distribution", "mean", mean);
  require_positive("gaussian_distribution", "std_dev", std_dev);
  // A normal value the standard object may save for its next call is dropped with it, so nothing
  // carries over between draws or threads.
  return [mean, std_dev](RNG& engine) { return std::normal_distribution<double>(mean, std_dev)(engine); };
}

Distribution lognormal_distribution(double m, double s) {
  // m and s describe the logarithm of the draw, which is why m may be zero or negative.
  require_finite("lognormal_distribution", "m", m);
  require_positive("lognormal_distribution", "s", s);
  return [m, s](RNG& engine) { return std::lognormal_distribution<double>(m, s)(engine); };
}

Distribution student_t_distribution(double n) {
  require_positive("student_t_distribution", "n", n);
  return [n](RNG& engine) { return std::student_t_distribution<double>(n)(engine); };
}

Distribution uniform_distribution(double a, double b) {
  require_finite("uniform_distribution", "a", a);
  require_finite("uniform_distribution", "b", b);
  // Equal bounds are accepted; a reversed pair would break the standard distribution's
  // precondition.
  if (a > b) reject("uniform_distribution", "a must not exceed b, got a = " + number_text(a) + " and b = " +
                                                number_text(b));
  // Two finite bounds can still be too far apart: -1e308 and 1e308 differ by 2e308, which
  // overflows to infinity.
  if (!std::isfinite(b - a)) reject("uniform_distribution", "b - a must be finite, got a = " + number_text(a) +
                                                                " and b = " + number_text(b));
  return [a, b](RNG& engine) { return std::uniform_real_distribution<double>(a, b)(engine); };
}

Distribution weibull_distribution(double a, double b) {
  require_positive("weibull_distribution", "a", a);
  require_positive("weibull_distribution", "b", b);
  return [a, b](RNG& engine) { return std::weibull_distribution<double>(a, b)(engine); };
}

// Turns the data and their weights into sorted values with cumulative probabilities, the form
// DataDistribution searches. Both vectors are taken by value because they are reordered and
// rescaled in place.
Distribution data_distribution(std::vector<double> data, std::vector<double> weight) {
  const char* factory = "data_distribution";
  // A draw interpolates between neighbours and reads x[1] and x[n - 2], so one value is not
  // enough.
  if (data.size() < 2) throw std::invalid_argument("Data must have at least 2 elements");
  const std::size_t n = data.size();
  // No weights means equal weights: four values end up with cumulative weights 0.25, 0.5, 0.75 and
  // 1.
  if (weight.empty()) weight.assign(n, 1.0);
  require_same_length(data, weight, "data", "weight");
  for (std::size_t k = 0; k < n; ++k) {
    // This must run before the sort, since a NaN would break its ordering.
    if (!std::isfinite(data[k]))
      reject(factory, "data must be finite, got " + number_text(data[k]) + " at index " + std::to_string(k));
    if (!(std::isfinite(weight[k]) && weight[k] >= 0.0))
      reject(factory, "weights must be finite and not negative, got " + number_text(weight[k]) + " at index " +
                          std::to_string(k));
  }

  // Sorting goes through a permutation so that each weight follows its value: data 3, 1, 2 with
  // weights 5, 2, 3 become 1, 2, 3 with weights 2, 3, 5. Ties keep the caller's order.
  if (!std::is_sorted(data.begin(), data.end())) {
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t p, std::size_t q) { return data[p] < data[q]; });
    std::vector<double> x(n), w(n);
    for (std::size_t k = 0; k < n; ++k) {
      x[k] = data[order[k]];
      w[k] = weight[order[k]];
    }
    data.swap(x);
    weight.swap(w);
  }

  double sum = 0.0;
  for (double w : weight) sum += w;
  // Weights that pass one by one can still all be zero or overflow when added.
  if (!(sum > 0.0 && std::isfinite(sum)))
    reject(factory, "the weights must have a finite sum greater than 0, got " + number_text(sum));
  for (double& w : weight) w /= sum;
  // Weights 1, 1, 2 become 0.25, 0.5, 1. Rounding can leave the last entry slightly off 1, which
  // the draw allows for.
  for (std::size_t k = 1; k < n; ++k) weight[k] += weight[k - 1];

  return DataDistribution(std::move(data), std::move(weight));
}

// Shared, not copied, by every copy of the Distribution: it never changes.
DataDistribution::DataDistribution(std::vector<double> sorted_data, std::vector<double> cumulative_weight)
    : state_(std::make_shared<const State>(State{std::move(sorted_data), std::move(cumulative_weight)})) {}

// Picks a value by its weight, then blends it with its neighbours. The state is only read, so
// threads may draw together if each has its own engine.
double DataDistribution::operator()(RNG& engine) const {
  const std::vector<double>& x = state_->x;
  const std::vector<double>& c = state_->c;
  const std::size_t n = x.size();
  const double u = uniform01(engine);
  // The first cumulative weight not below u: with 0.25, 0.5, 1, u = 0.3 gives index 1.
  const std::size_t i = static_cast<std::size_t>(std::lower_bound(c.begin(), c.end(), u) - c.begin());
  const double v = uniform01(engine);
  const double w = uniform01(engine);
  // Reached when u exceeds a last cumulative weight rounded below 1. Returning only after v and w
  // are drawn keeps the engine's use the same for every draw.
  if (i == n) return x[n - 1];
  const double alpha = v / (v + w);
  const double beta = w / (v + w);
  if (i == 0) return beta * x[1] + alpha * x[0];
  if (i == n - 1) return alpha * x[n - 2] + beta * x[n - 1];
  // alpha and beta add up to 1, so the result lies between the midpoints to either side of x[i].
  // For neighbours 1, 2, 4 with alpha 0.25 and beta 0.75 it is 2.625, between 1.5 and 3.
  return 0.5 * (beta * (x[i] + x[i + 1]) + alpha * (x[i] + x[i - 1]));
}

std::vector<double> simulate(const Distribution& dist, int n, int seed) {
  require_count("simulate", "n", n);
  RNG engine = make_engine(seed);
  std::vector<double> out(static_cast<std::size_t>(n));
  for (double& v : out) v = dist(engine);
  return out;
}

void sort_draws(std::vector<double>& draws) {
  // std::sort needs a strict weak order, which a NaN breaks.
  for (double v : draws)
    if (std::isnan(v)) throw std::invalid_argument("the distribution drew NaN: its parameters are out of range");
  std::sort(draws.begin(), draws.end());
}

std::vector<double> histogram(const Distribution& dist, int n, int seed) {
  require_count("histogram", "n", n);
  // The draws simulate gives for this seed, returned in ascending order and not counted into bins.
  // The count was checked first so that an error names this operation.
  std::vector<double> out = simulate(dist, n, seed);
  sort_draws(out);
  return out;
}

std::pair<std::vector<double>, std::vector<double>> cdf(const Distribution& dist, int n, int seed) {
  require_count("cdf", "n", n);
  std::vector<double> values = histogram(dist, n, seed);
  // Repeated addition of 1/n, as callers compare against: not j / n.
  std::vector<double> probs(values.size());
  // For n = 4 the probabilities are 0, 0.25, 0.5, 0.75: the smallest draw gets 0 and the largest
  // stays below 1. With n = 0 the step is never used, as the loop has no elements.
  const double step = 1.0 / n;
  double p = 0.0;
  for (double& q : probs) {
    q = p;
    p += step;
  }
  return {std::move(values), std::move(probs)};
}

// Each thread draws from its own engine, so the values depend on the thread count as well as the
// seed. A request of 0 or below follows the available cores and may therefore give other values
// elsewhere. dist is called from several threads at once.
std::vector<double> simulate(const Distribution& dist, int N, int n_threads, int seed) {
  require_count("simulate", "N", N);
  const int t = check_n_threads(n_threads);
  std::vector<double> out(static_cast<std::size_t>(N), 0.0);
  RNG master = make_engine(seed);
  // The first lambda below returns a copy of a thread's engine, so this list stays unchanged while
  // threads draw. Each index writes its own element of out, which needs no lock.
  const std::vector<RNG> engines = draw_engines(master, static_cast<std::size_t>(t));
  // The team is sized by the engine count, not by the request: the cores
  // available may change between two reads of the thread rule.
  parallel_for(
      N, t, [&](int thread) { return engines[static_cast<std::size_t>(thread)]; },
      [&](RNG& engine, std::int64_t i) { out[static_cast<std::size_t>(i)] = dist(engine); });
  return out;
}

}  // namespace kestrune
