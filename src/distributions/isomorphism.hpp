// Isomorphisms: a forward projection and a separately fitted backward one, so
// that backward(forward(u)) is close to u only as far as the two fits agree.
// The settings object derives every bound of the fit from the data's ranges;
// the multivariate transform fits one isomorphism per column and step with it.
#pragma once

#include <string>
#include <utility>
#include <vector>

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
// partition sizes are multiples of (number of values / n_partitions).
struct IsomorphismParameters {
  IsomorphismParameters(int kernel_forward_, int n_centers_forward_, int kernel_backward_, int n_centers_backward_,
                        double weight_tol_, double center_tol_, double min_beta_, double max_beta_,
                        double min_partition_size_, double max_partition_size_, int n_partitions_,
                        double cauchy_loss_, int n_iterations_, int n_threads_, int seed_, bool debug_)
      : kernel_forward(kernel_forward_),
        n_centers_forward(n_centers_forward_),
        kernel_backward(kernel_backward_),
        n_centers_backward(n_centers_backward_),
        weight_tol(weight_tol_),
        center_tol(center_tol_),
        min_beta(min_beta_),
        max_beta(max_beta_),
        min_partition_size(min_partition_size_),
        max_partition_size(max_partition_size_),
        n_partitions(n_partitions_),
        cauchy_loss(cauchy_loss_),
        n_iterations(n_iterations_),
        n_threads(n_threads_),
        seed(seed_),
        debug(debug_) {}

  int kernel_forward;
  int n_centers_forward;
  int kernel_backward;
  int n_centers_backward;
  double weight_tol;
  double center_tol;
  double min_beta;
  double max_beta;
  double min_partition_size;
  double max_partition_size;
  int n_partitions;
  double cauchy_loss;
  int n_iterations;
  int n_threads;
  int seed;
  bool debug;
};

// The object the three-argument fit and the multivariate transform default
// to: an exponential forward and a spherical backward projection.
IsomorphismParameters default_isomorphism_parameters();

// Fits forward_proj from source to target, then backward_proj from the
// forward-mapped source back to the source, with the centre and weight bounds
// exchanged and the same seed, from start nodes that reach every mapped value
// (FitStart::reaching). The inputs are checked as optimize_projection
// checks them; a forward map that leaves the source non-finite or constant
// cannot be inverted: std::runtime_error.
Isomorphism optimize_isomorphism(const std::vector<double>& source, const std::vector<double>& target,
                                 int kernel_type_forward, int n_centers_forward, double min_beta_forward,
                                 double max_beta_forward, int kernel_type_backward, int n_centers_backward,
                                 double min_beta_backward, double max_beta_backward, double min_weight,
                                 double max_weight, double min_center, double max_center, int n_partitions,
                                 int min_partition_size, int max_partition_size, double cauchy_loss, int n_iterations,
                                 int n_threads, int seed, bool debug);

// The form with settings: bounds from the ranges of the data, which must not
// be constant (the beta bounds divide by the ranges).
Isomorphism optimize_isomorphism(const std::vector<double>& source_data, const std::vector<double>& target_data,
                                 const IsomorphismParameters& iso_params);

}  // namespace kestrune
