// The definitions behind markov_chain.hpp, included only by the two files
// that compile them, one per scalar type.
#pragma once

#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

#include "categorical/markov_chain.hpp"
#include "fit/cov_jet.hpp"

namespace kestrune {

// Adds up the shuffled probabilities until the sum passes u. For {0.2, 0.5, 0.3} shuffled into the
// order 2, 0, 1 the sums are 0.3, 0.5 and 1.0, so u = 0.4 gives category 0.
template <typename T>
int draw_category(const std::vector<T>& probabilities, RNG& engine) {
  // Each probability carries its original index, which is the category, through the shuffle.
  std::vector<std::pair<T, int>> pairs;
  pairs.reserve(probabilities.size());
  for (std::size_t k = 0; k < probabilities.size(); ++k) pairs.emplace_back(probabilities[k], static_cast<int>(k));
  shuffle(pairs, engine);
  const double u = uniform01(engine);
  T running(0.0);
  for (std::size_t j = 0; j < pairs.size(); ++j) {
    running = j == 0 ? pairs[0].first : running + pairs[j].first;
    // The comparison is strict, so a category of probability 0 is not drawn even when u is 0. A
    // NaN sum compares false and falls through to -1.
    if (u < value_of(running)) return pairs[j].second;  // the lanes of a Jet ride along
  }
  return -1;
}

template <typename T>
std::shared_ptr<typename markov_chain_simulation<T, int>::UnconditionalSampler>
markov_chain_simulation<T, int>::create_default_unconditional_sampler(const AbstractTransiogram<T>* transiogram) {
  // Captures the bare pointer: the transiogram must live as long as the sampler is called.
  return std::make_shared<UnconditionalSampler>([transiogram](RNG& engine, const T&) -> int {
    const std::size_t n_rows = transiogram->kernels.size();
    // Comes before the draw, so the engine is untouched on failure, and before the modulo, which
    // is undefined for zero rows.
    if (n_rows == 0) throw std::invalid_argument("markov chain: the transiogram has no categories to draw from");
    return static_cast<int>(raw_draw(engine) % static_cast<std::uint32_t>(n_rows));
  });
}

template <typename T>
std::shared_ptr<typename markov_chain_simulation<T, int>::ConditionalSampler>
markov_chain_simulation<T, int>::create_default_conditional_sampler(const AbstractTransiogram<T>* transiogram) {
  return std::make_shared<ConditionalSampler>(
      [transiogram](RNG& engine, const CategoryNeighbors& neighbors, const Vector3d& x, const T&) -> int {
        const JetList<T> target = jetlist_from_vector3<T>(x);
        std::vector<JetList<T>> rows;
        rows.reserve(neighbors.size());
        for (const auto& [location, category] : neighbors)
          rows.push_back(transiogram->evaluate_row(category, jetlist_from_vector3<T>(location), target));

        const std::size_t length = rows.empty() ? 0 : rows.front().size();
        // Must precede the summing below, which reads `length` cells from each row.
        for (std::size_t k = 1; k < rows.size(); ++k)
          if (rows[k].size() != length)
            throw std::invalid_argument("markov chain: the transiogram row of neighbour " + std::to_string(k) +
                                        " has " + std::to_string(rows[k].size()) +
                                        " cells, that of the first neighbour " + std::to_string(length));

        std::vector<T> acc(length, T(0.0));
        T total_weight(0.0);
        for (std::size_t k = 0; k < rows.size(); ++k) {
          const Vector3d& at = std::get<0>(neighbors[k]);
          // Written out term by term: the sum's order is part of the result.
          const double dx = x[0] - at[0], dy = x[1] - at[1], dz = x[2] - at[2];
          const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
          // The small term keeps the weight finite at distance 0, where it is 1e6; at distance 2
          // it is about 0.25.
          const double w = 1.0 / (d * d + 1e-6);
          for (std::size_t i = 0; i < length; ++i) acc[i] += w * rows[k][i];
          total_weight += w;
        }
        // The first division makes a weighted mean, the second makes the cells sum to 1: {0.2,
        // 0.6} becomes {0.25, 0.75}. If the cells sum to zero the division gives NaN and
        // draw_category returns -1.
        if (length > 0) {
          for (T& a : acc) a = a / total_weight;
          T sum(0.0);
          for (const T& a : acc) sum += a;
          for (T& a : acc) a = a / sum;
        }
        return draw_category(acc, engine);
      });
}

template <typename T>
std::vector<int> markov_chain_simulation<T, int>::run(const Points& target_locs, const Points& data_locs,
                                                      const std::vector<int>& data_values,
                                                      const AbstractTransiogram<T>& transiogram,
                                                      const Ellipsoid& search_ani, double r, int knn, int seed,
                                                      std::shared_ptr<UnconditionalSampler> unconditional_sampler,
                                                      std::shared_ptr<ConditionalSampler> conditional_sampler) {
  // The neighbour loop reads data_values with indices found in data_locs.
  require_same_length(data_values, data_locs, "data_values", "data_locs");
  // A point with a NaN coordinate has no distance to anything: the searches
  // around it and over it would go wrong without a word.
  require_finite_points(target_locs, "target_locs");
  require_finite_points(data_locs, "data_locs");
  const std::unique_ptr<Neighborhood> data =
      data_locs.empty() ? nullptr : std::make_unique<Neighborhood>(data_locs, search_ani);
  // One mode for both searches, chosen once; a NaN radius means k nearest.
  const bool by_radius = r > 0;
  // Generic because the two neighbourhoods are different types. The argument's type picks the
  // search, a double radius or an int count, so changing the type of knn could change the overload
  // chosen.
  const auto search = [&](const auto& neighborhood, const Vector3d& x) {
    return by_radius ? neighborhood.find_neighbors(x, r) : neighborhood.find_neighbors(x, knn);
  };
  // Holds exactly the targets drawn so far, each under its index.
  GrowingNeighborhood drawn(search_ani, target_locs);

  RNG engine = make_engine(seed);
  std::vector<int> path(target_locs.size());
  std::iota(path.begin(), path.end(), 0);
  // Takes the engine's first draws; moving it after another draw would change the categories a
  // seed gives.
  shuffle(path, engine);
  std::vector<int> result(target_locs.size(), -1);

  // The defaults point at the caller's transiogram, which lasts for the whole run.
  if (!unconditional_sampler) unconditional_sampler = create_default_unconditional_sampler(&transiogram);
  if (!conditional_sampler) conditional_sampler = create_default_conditional_sampler(&transiogram);
  const T zero(0.0);

  CategoryNeighbors neighbors;
  for (const int i : path) {
    const Vector3d& x = target_locs[static_cast<std::size_t>(i)];
    neighbors.clear();
    if (data)
      for (const std::size_t j : search(*data, x)) neighbors.emplace_back(data_locs[j], data_values[j]);
    // Data come first, then drawn targets. This order reaches the sampler's floating-point sums,
    // so swapping the two loops could change results.
    for (const std::size_t j : search(drawn, x)) neighbors.emplace_back(target_locs[j], result[j]);
    result[static_cast<std::size_t>(i)] =
        neighbors.empty() ? (*unconditional_sampler)(engine, zero) : (*conditional_sampler)(engine, neighbors, x, zero);
    // Inserted only after its category is stored, so a target is not its own neighbour and
    // result[j] above is always one already drawn.
    drawn.insert(static_cast<std::size_t>(i));
  }
  return result;
}

}  // namespace kestrune
