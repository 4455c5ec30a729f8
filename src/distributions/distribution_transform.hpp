// The quantile transform between two distributions, each represented by a
// sampled table: a value's cumulative probability under the source is looked
// up and the target value of that probability returned (the normal-score
// transform when the target is Gaussian); backward runs the other way.
#pragma once

#include <vector>

#include "distributions/distribution.hpp"
#include "distributions/sampled_table.hpp"

namespace kestrune {

struct DistributionTransform {
  // Both tables hold n samples drawn from engines seeded alike, so equal
  // source and target distributions give equal tables. A data distribution
  // is tabulated by its plotting positions (summarize_plotting_positions),
  // any other by its draws (summarize_samples).
  DistributionTransform(const Distribution& source, const Distribution& target, int n, int seed);

  double forward(double z) const { return target.value(source.prob(z)); }
  double backward(double z) const { return source.value(target.prob(z)); }
  std::vector<double> forward(const std::vector<double>& z, int n_threads) const;
  std::vector<double> backward(const std::vector<double>& z, int n_threads) const;

  SampledTable source;
  SampledTable target;
};

}  // namespace kestrune
