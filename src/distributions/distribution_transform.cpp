// The list forms of the distribution transform: element i of the result comes
// from element i of the input alone, so any thread count gives the same list.
#include "distributions/distribution_transform.hpp"

#include <cstddef>
#include <cstdint>


namespace kestrune {

namespace {

// The draws of a data distribution leave its end data no weight beyond
// themselves: the extremes would read probability 0 and 1 and take the other
// table's extreme samples (about 5 standard deviations for a Gaussian of
// 800000 samples). Data are read by their plotting positions instead.
SampledTable tabulate(const Distribution& dist, int n, int seed) {
  if (const DataDistribution* data = dist.target<DataDistribution>())
    return summarize_plotting_positions(*data, n, seed);
  return summarize_samples(dist, n, seed);
}

}  // namespace

DistributionTransform::DistributionTransform(const Distribution& source, const Distribution& target, int n, int seed)
    : source(tabulate(source, n, seed)), target(tabulate(target, n, seed)) {}

namespace {

// out[i] = to.value(from.prob(z[i])), a block at a time.
std::vector<double> transform(const SampledTable& from, const SampledTable& to, const std::vector<double>& z,
                              int n_threads) {
  std::vector<double> out(z.size());
  for_each_block(z.size(), n_threads, [&](std::size_t first, std::size_t count) {
    double p[SampledTable::kBlock];
    from.probs_of_block(z.data() + first, p, count);
    to.values_of_block(p, out.data() + first, count);
  });
  return out;
}

}  // namespace

std::vector<double> DistributionTransform::forward(const std::vector<double>& z, int n_threads) const {
  return transform(source, target, z, n_threads);
}

std::vector<double> DistributionTransform::backward(const std::vector<double>& z, int n_threads) const {
  return transform(target, source, z, n_threads);
}

}  // namespace kestrune
