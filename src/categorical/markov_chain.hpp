// Markov-chain simulation of categories: every target draws its category
// from its neighbours (data and targets drawn before it) along a random path,
// through samplers over a transiogram. One engine per call is the only source
// of randomness and its draws come in a fixed order (the path shuffle, then
// each target's sampler in path order), so a seed gives the same categories
// everywhere; for that reason the run is one thread, with no parallel loop.
// Compiled once per scalar type, in markov_chain.cpp and markov_chain_jet.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "algebra/jet_list.hpp"
#include "categorical/transiogram.hpp"
#include "core/checks.hpp"
#include "core/ellipsoid.hpp"
#include "core/neighborhood.hpp"
#include "core/random.hpp"

namespace kestrune {

// A neighbour of a target: its location (as given, not scaled) and category.
using CategoryNeighbors = std::vector<std::tuple<Vector3d, int>>;

// The category whose running probability sum, over the categories in an
// order shuffled by the engine, first exceeds a uniform draw U; -1 when none
// does (U at or above the total, or sums that are not numbers). Draws the
// shuffle's index draws, then the two raw draws of U, also for an empty list.
template <typename T>
int draw_category(const std::vector<T>& probabilities, RNG& engine);

template <typename T, typename Category>
struct markov_chain_simulation;

// Categories are ints: the row indices of the transiogram, -1 for none.
template <typename T>
struct markov_chain_simulation<T, int> {
  // Called with (engine, value); the value is a scalar of the transiogram's
  // type that the simulation always passes as zero.
  using UnconditionalSampler = std::function<int(RNG&, const T&)>;
  // Called with (engine, neighbours, target location, value).
  using ConditionalSampler = std::function<int(RNG&, const CategoryNeighbors&, const Vector3d&, const T&)>;

  // One raw draw x, giving x mod R over R rows. A transiogram without rows
  // has nothing to give: the call throws std::invalid_argument, drawing nothing.
  // The sampler points at the transiogram without owning it.
  static std::shared_ptr<UnconditionalSampler> create_default_unconditional_sampler(
      const AbstractTransiogram<T>* transiogram);
  // The transiogram rows of the neighbours' categories from each neighbour to
  // the target, weighted by 1 / (d^2 + 1e-6) with d the unscaled distance,
  // normalised, then draw_category. Rows of different lengths throw
  // std::invalid_argument before anything is drawn. Does not own the
  // transiogram either.
  static std::shared_ptr<ConditionalSampler> create_default_conditional_sampler(
      const AbstractTransiogram<T>* transiogram);

  // The category of every target, in the order of target_locs. Neighbours are
  // searched in the space of search_ani: within r when r > 0, otherwise the
  // knn nearest, among the data and among the targets already drawn. A target
  // without neighbours uses the unconditional sampler, any other the
  // conditional one; empty sampler pointers mean the defaults over
  // `transiogram`. data_values of another length than data_locs throw
  // std::invalid_argument.
  static std::vector<int> run(const Points& target_locs, const Points& data_locs, const std::vector<int>& data_values,
                              const AbstractTransiogram<T>& transiogram, const Ellipsoid& search_ani, double r,
                              int knn, int seed,
                              std::shared_ptr<UnconditionalSampler> unconditional_sampler = nullptr,
                              std::shared_ptr<ConditionalSampler> conditional_sampler = nullptr);
};

#define KESTRUNE_MARKOV_TEMPLATES(PREFIX, T)                                  \
  PREFIX int draw_category<T>(const std::vector<T>&, RNG&);                   \
  PREFIX struct markov_chain_simulation<T, int>;

KESTRUNE_MARKOV_TEMPLATES(extern template, double)
KESTRUNE_MARKOV_TEMPLATES(extern template, Jet)

}  // namespace kestrune
