// Isomorphisms: a forward projection and a separately fitted backward one, so
// that backward(forward(u)) is close to u only as far as the two fits agree.
// The settings object derives every bound of the fit from the data's ranges.
// The multivariate transform uses another kind, built from knots without a
// fit: a table read one way forward and the other way backward, an exact
// inverse.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/covariance.hpp"
#include "distributions/projection.hpp"

namespace kestrune {

// The continuation of a map beyond [lo, hi]. It leaves the map at each end
// with the value there (at_lo, at_hi) and a slope of its own (slope_lo,
// slope_hi): as a straight line when `reach` is infinite, otherwise bending
// towards a bound `reach` beyond that value (reach tanh(slope d / reach) at a
// distance d from the end), so that it still rises or falls throughout but
// carries values no further than `reach`; a reach of 0 holds the end's value.
// The default continues nothing.
struct Tails {
  double lo = -std::numeric_limits<double>::infinity();
  double hi = std::numeric_limits<double>::infinity();
  double at_lo = 0.0, at_hi = 0.0;
  double slope_lo = 0.0, slope_hi = 0.0;
  double reach = std::numeric_limits<double>::infinity();

  // Whether u lies beyond [lo, hi] (never for NaN), and then its value.
  bool beyond(double u, double& value) const {
    if (u < lo) {
      value = at_lo - along(slope_lo * (lo - u));
      return true;
    }
    if (u > hi) {
      value = at_hi + along(slope_hi * (u - hi));
      return true;
    }
    return false;
  }
  bool continues() const {
    return lo > -std::numeric_limits<double>::infinity() || hi < std::numeric_limits<double>::infinity();
  }

 private:
  // The change over a straight change s.
  double along(double s) const {
    if (reach == std::numeric_limits<double>::infinity()) return s;
    return reach > 0.0 ? reach * std::tanh(s / reach) : 0.0;
  }
};

// A map run straight between knots (x[k], y[k]) that rise together: x and y
// never fall, and one of the two rises from each knot to the next. Knots of
// equal x are a vertical step, read at its middle; knots of equal y a flat
// stretch. Its inverse is the same table read the other way round (x and y
// exchanged), to rounding, at every point of [x.front(), x.back()]: the value
// one direction reads at the middle of a vertical step, the other reads back
// inside the matching flat stretch. Empty: no table.
struct KnotTable {
  std::vector<double> x, y;

  // Whether u lies in [x.front(), x.back()] (never for NaN), and then its
  // value.
  bool inside(double u, double& value) const {
    if (x.empty() || !(u >= x.front() && u <= x.back())) return false;
    const auto above = std::upper_bound(x.begin(), x.end(), u);
    const std::size_t k = static_cast<std::size_t>(above - x.begin());
    if (x[k - 1] == u) {
      // u is a knot, or a run of equal ones: the middle of their values.
      const std::size_t first = static_cast<std::size_t>(std::lower_bound(x.begin(), above, u) - x.begin());
      value = first + 1 == k ? y[first] : 0.5 * (y[first] + y[k - 1]);
      return true;
    }
    // x[k - 1] < u < x[k]
    value = y[k - 1] + (y[k] - y[k - 1]) * ((u - x[k - 1]) / (x[k] - x[k - 1]));
    return true;
  }
};

// One value through a map of three pieces: the tails beyond their range, the
// table inside its own, the projection elsewhere.
inline double map_value(const Projection<double>& projection, const Tails& tails, const KnotTable& table,
                        double u) {
  double value;
  if (tails.beyond(u, value) || table.inside(u, value)) return value;
  return projection.forward(u);
}

struct Isomorphism {
  Isomorphism() = default;
  Isomorphism(Projection<double> forward_proj_, Projection<double> backward_proj_)
      : forward_proj(std::move(forward_proj_)), backward_proj(std::move(backward_proj_)) {}
  // Both projections from flat (centre, beta, weight) lists, with the
  // make_kernel kernel of the name.
  Isomorphism(const std::pair<std::vector<double>, std::vector<double>>& parameters, const std::string& kernel);

  // The tables (else the projections) inside the tails' range, the tails
  // beyond it.
  double forward(double u) const { return map_value(forward_proj, forward_tails, forward_table, u); }
  double backward(double u) const { return map_value(backward_proj, backward_tails, backward_table, u); }
  std::vector<double> forward(const std::vector<double>& u, int n_threads) const;
  std::vector<double> backward(const std::vector<double>& u, int n_threads) const;
  // The two projections' nodes; the tails and tables are not part of them.
  std::pair<std::vector<double>, std::vector<double>> serialize() const;

  Projection<double> forward_proj;
  Projection<double> backward_proj;
  // None unless set (knot_isomorphism): an isomorphism built from nodes is
  // its two projections everywhere.
  Tails forward_tails;
  Tails backward_tails;
  KnotTable forward_table;
  KnotTable backward_table;
};

// The isomorphism that runs straight between knots: source values that never
// fall (not all equal) paired by index with target values that rise strictly.
// It has no nodes: forward is the knot table from source to target, backward
// the same table read from target to source, so that backward(forward(u))
// gives u back to rounding wherever u lies between the outermost source
// knots. Beyond them forward goes on straight with the slope of the knots
// across the outermost gap of distinct source values at that end, and
// backward leaves the outermost target knots with the reciprocal slopes,
// carrying values at most `backward_reach` times the source knots' range
// beyond the outermost source knots (infinite: straight on). Knots out of
// order, of other lengths, fewer than 2 or not finite, or a negative or NaN
// reach: std::invalid_argument.
Isomorphism knot_isomorphism(const std::vector<double>& source, const std::vector<double>& target,
                             double backward_reach);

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
  // partition sizes divide by it), a tolerance is NaN (an infinite one means
  // no bound), min_beta is negative or either scale bound is not finite; the
  // counts and bounds derived from the others are checked by the fits
  // (ProjectionFitSettings::check).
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
