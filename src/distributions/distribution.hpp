// Random distributions as functions of an engine, their factories, and the
// four seeded sampling operations. A Distribution keeps no state between
// calls, so one value may draw from several threads at once, each with its
// own engine; results repeat for a seed (and, in parallel, a thread count).
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/random.hpp"

namespace kestrune {

// One draw from the engine it is given, and nothing else.
using Distribution = std::function<double(RNG&)>;

// The standard families draw with the standard library's distributions over
// double, constructed afresh for every draw (no variate carried over). Their
// parameters must lie inside the family's domain: std::invalid_argument
// naming the factory otherwise.
Distribution cauchy_distribution(double a, double b);
Distribution chi_squared_distribution(double k);
Distribution exponential_distribution(double lambda);
Distribution extreme_value_distribution(double a, double b);
Distribution fisher_f_distribution(double m, double n);
Distribution gamma_distribution(double alpha, double beta);
Distribution gaussian_distribution(double mean, double std_dev);
Distribution lognormal_distribution(double m, double s);
Distribution student_t_distribution(double n);
Distribution uniform_distribution(double a, double b);
Distribution weibull_distribution(double a, double b);

// The empirical distribution of weighted data (empty weight: equal weights).
// A draw picks a datum by its cumulative weight and returns a random point
// between the midpoints around it (between the two end data at either end),
// always consuming three uniforms.
Distribution data_distribution(std::vector<double> data, std::vector<double> weight);

// What data_distribution stores in its Distribution: a named type, so that a
// transform can find the data behind a Distribution (std::function::target)
// and tabulate them by their plotting positions instead of by these draws,
// which give the end data no weight beyond themselves. Immutable and shared
// by every copy.
class DataDistribution {
 public:
  // The data sorted ascending, at least 2, finite; their cumulative
  // normalised weights (non-decreasing, the last 1 up to rounding).
  DataDistribution(std::vector<double> sorted_data, std::vector<double> cumulative_weight);

  double operator()(RNG& engine) const;

  const std::vector<double>& sorted_data() const { return state_->x; }
  const std::vector<double>& cumulative_weight() const { return state_->c; }

 private:
  struct State {
    std::vector<double> x;
    std::vector<double> c;
  };
  std::shared_ptr<const State> state_;
};

// n draws from one engine seeded with seed, in order.
std::vector<double> simulate(const Distribution& dist, int n, int seed);
// The same draws, sorted ascending.
std::vector<double> histogram(const Distribution& dist, int n, int seed);
// (sorted draws, cumulative probabilities 0, 1/n, 1/n + 1/n, ...).
std::pair<std::vector<double>, std::vector<double>> cdf(const Distribution& dist, int n, int seed);
// N draws in parallel: one engine per slice of the loop, seeded in slice
// order from a master engine, each slice drawing the indices of its share.
std::vector<double> simulate(const Distribution& dist, int N, int n_threads, int seed);

// Sorts draws ascending. A NaN draw (only a family pushed to the limits of
// floating point makes one) has no place in an order: std::invalid_argument.
void sort_draws(std::vector<double>& draws);

}  // namespace kestrune
