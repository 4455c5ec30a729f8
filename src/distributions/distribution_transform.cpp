// The list forms of the distribution transform: element i of the result comes
// from element i of the input alone, so any thread count gives the same list.
#include "distributions/distribution_transform.hpp"

#include <cstddef>
#include <cstdint>

#include "core/parallel.hpp"

namespace kestrune {

DistributionTransform::DistributionTransform(const Distribution& source, const Distribution& target, int n, int seed)
    : source(summarize_samples(source, n, seed)), target(summarize_samples(target, n, seed)) {}

std::vector<double> DistributionTransform::forward(const std::vector<double>& z, int n_threads) const {
  std::vector<double> out(z.size());
  parallel_for(static_cast<std::int64_t>(z.size()), n_threads,
               [&](std::int64_t i) { out[static_cast<std::size_t>(i)] = forward(z[static_cast<std::size_t>(i)]); });
  return out;
}

std::vector<double> DistributionTransform::backward(const std::vector<double>& z, int n_threads) const {
  std::vector<double> out(z.size());
  parallel_for(static_cast<std::int64_t>(z.size()), n_threads,
               [&](std::int64_t i) { out[static_cast<std::size_t>(i)] = backward(z[static_cast<std::size_t>(i)]); });
  return out;
}

}  // namespace kestrune
