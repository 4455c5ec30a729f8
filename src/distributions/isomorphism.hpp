// Isomorphisms: a forward projection and a separately fitted backward one, so
// that backward(forward(u)) is close to u only as far as the two fits agree.
// The settings object derives every bound of the fit from the data's ranges;
// the multivariate transform fits one isomorphism per column and step with it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/covariance.hpp"
#include "distributions/projection.hpp"

namespace kestrune {

struct Isomorphism {
  Isomorphism() = default;
  Isomorphism(Projection<double> forward_proj_, Projection<double> backward_proj_)
      : forward_proj(std::move(forward_proj_)), backward_proj(std::move(backward_proj_)) {}
  // Both projections from flat (centre, beta, weight) lists, with the
  // make_kernel kernel of the name.
  Isomorphism(const std::pair<std::vector<double>, std::vector<double>>& parameters, const std::string& kernel);

  double forward(double u) const { return forward_proj.forward(u); }
  double backward(double u) const { return backward_proj.forward(u); }
  std::vector<double> forward(const std::vector<double>& u, int n_threads) const;
  std::vector<double> backward(const std::vector<double>& u, int n_threads) const;
  std::pair<std::vector<double>, std::vector<double>> serialize() const;

  Projection<double> forward_proj;
  Projection<double> backward_proj;
};

// The settings of the fit from data. Beta bounds are divided by the data
// range, weight and centre bounds widen the ranges by the tolerances, and the
// partition sizes are multiples of (number of values / n_partitions). The
// member initialisers are the set the three-argument fit and the
// multivariate transform default to: an exponential forward and a spherical
// backward projection; the Python constructor has its own defaults.
struct IsomorphismParameters {
  int kernel_forward = Covariance::EXPONENTIAL;
  int n_centers_forward = 27;
  int kernel_backward = Covariance::SPHERICAL;
  int n_centers_backward = 33;
  double weight_tol = 10.0;
  double center_tol = 10.0;
  double min_beta = 1e-6;
  double max_beta = 4.0;
  double min_partition_size = 0.5;
  double max_partition_size = 2.0;
  int n_partitions = 20;
  double cauchy_loss = 0.0;
  int n_iterations = 50;
  int n_threads = 0;
  int seed = 123154;
  bool debug = false;

  // Throws std::invalid_argument when n_partitions is below 1 (the
  // partition sizes divide by it); the counts and bounds derived from the
  // others are checked by the fits (ProjectionFitSettings::check).
  void check() const;
};

// The backward fit's settings of an isomorphism whose forward fit has
// `forward`: its own kernel, node count and scale bounds; the centre and
// weight bounds exchanged, since its nodes sit among the forward-mapped
// values and its weights among the source values; the partitions, solver
// settings and seed shared, so that its partitions are drawn like those of
// the forward fit.
ProjectionFitSettings backward_fit_settings(const ProjectionFitSettings& forward, int kernel, int n_centers,
                                            double min_beta, double max_beta);

// Fits forward_proj from source to target with `forward`, then backward_proj
// from the forward-mapped source back to the source with `backward`, from
// start nodes that reach every mapped value (FitStart::reaching). The inputs
// are checked as optimize_projection checks them; a forward map that leaves
// the source non-finite or constant cannot be inverted: std::runtime_error.
Isomorphism optimize_isomorphism(const std::vector<double>& source, const std::vector<double>& target,
                                 const ProjectionFitSettings& forward, const ProjectionFitSettings& backward);

// The form with settings: bounds from the ranges of the data, which must not
// be constant (the beta bounds divide by the ranges).
Isomorphism optimize_isomorphism(const std::vector<double>& source_data, const std::vector<double>& target_data,
                                 const IsomorphismParameters& iso_params);

}  // namespace kestrune
