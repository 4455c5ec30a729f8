// The least-squares fit of a projection to paired samples: the nodes form one
// bounded parameter block, and the data enter as random partitions (samples
// with replacement, drawn from mt19937(seed) as raw outputs), each a residual
// block of softened errors plus a summary residual. The functor's two scalar
// instantiations are compiled once each (projection_fit.cpp,
// projection_fit_jet.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "fit/cov_jet.hpp"
#include "fit/least_squares.hpp"
#include "distributions/projection.hpp"

namespace kestrune {

// The cost functor of one partition (a DynamicAutoDiffCostFunction with
// stride kJetLanes owns it). Writes source.size() + 1 residuals: the softened
// errors over m, then the softened root of their mean square.
struct ProjectionResidual {
  ProjectionResidual(double weight_, std::vector<double> source_, std::vector<double> target_, int n_nodes_,
                     int kernel_, FirstError* errors_ = nullptr)
      : weight(weight_),
        source(std::move(source_)),
        target(std::move(target_)),
        n_nodes(n_nodes_),
        kernel(kernel_),
        errors(errors_) {}

  template <typename T>
  bool operator()(T const* const* parameters, T* residuals) const;

  double weight;  // 1 / population standard deviation of the whole source
  std::vector<double> source;
  std::vector<double> target;
  std::int32_t n_nodes;
  std::int32_t kernel;  // a Covariance::Type code
  // Where an exception of the evaluation is kept (none crosses Solve); not owned.
  FirstError* errors;
};

// Where a fit starts: the drawn nodes as they are, or with the scale of a
// node lowered (never below min_beta) wherever a source value lies beyond the
// reach of every node, so that every sample has a finite residual at the
// start. The backward fit of an isomorphism takes the second: its source, the
// forward-mapped values, may lie beyond every node it draws.
enum class FitStart { drawn, reaching };

// Fits settings.n_centers nodes mapping source onto target. Throws
// std::invalid_argument before any work for settings the fit cannot use
// (ProjectionFitSettings::check) and for data it cannot use (see
// projection_fit.cpp) and std::runtime_error when Ceres finds no usable
// solution; reaching the iteration limit is a result.
Projection<double> optimize_projection(const std::vector<double>& source, const std::vector<double>& target,
                                       const ProjectionFitSettings& settings, FitStart start = FitStart::drawn);

#define KESTRUNE_PROJECTION_FIT_TEMPLATES(PREFIX, T) \
  PREFIX bool ProjectionResidual::operator()<T>(T const* const*, T*) const;

KESTRUNE_PROJECTION_FIT_TEMPLATES(extern template, double)
KESTRUNE_PROJECTION_FIT_TEMPLATES(extern template, Jet)

}  // namespace kestrune
