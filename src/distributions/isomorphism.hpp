// Isomorphisms: a forward projection and a separately fitted backward one, so
// that backward(forward(u)) is close to u only as far as the two fits agree.
// The settings object derives every bound of the fit from the data's ranges;
// the multivariate transform fits one isomorphism per column and step with it.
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

// The continuation of a map beyond [lo, hi]. A kernel average is bounded by
// its weights and, far from its nodes, tends to the weight of the widest node
// wherever that sits, so past the knots it was fitted to it may turn back;
// its continuation keeps the direction instead. It leaves the map at each end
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

// A map read at increasing points and run straight between them: x and y
// both rise strictly. A kernel average fitted to a steep or bent normal-score
// map can dip between its knots, and a map that falls sends two values to one,
// so that no backward map gives both back. Read densely and kept only at the
// points where it rises past everything before and stays below everything
// after, it rises throughout: it follows the fitted map wherever that rose and
// runs straight across each dip. (Looking a value up is also several times
// faster than summing the kernels.) Empty: no table.
struct RisingTable {
  std::vector<double> x, y;

  // Whether u lies in [x.front(), x.back()] (never for NaN), and then its
  // value.
  bool inside(double u, double& value) const {
    if (x.empty() || !(u >= x.front() && u <= x.back())) return false;
    const std::size_t k = static_cast<std::size_t>(std::upper_bound(x.begin(), x.end(), u) - x.begin());
    if (k == x.size()) {
      value = y.back();
      return true;
    }
    // x[k - 1] <= u < x[k]
    value = y[k - 1] + (y[k] - y[k - 1]) * ((u - x[k - 1]) / (x[k] - x[k - 1]));
    return true;
  }
};

// One value through a map of three pieces: the tails beyond their range, the
// table inside its own, the projection elsewhere.
inline double map_value(const Projection<double>& projection, const Tails& tails, const RisingTable& table,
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
  // None unless set (continue_beyond_knots): an isomorphism built from nodes
  // is its two projections everywhere.
  Tails forward_tails;
  Tails backward_tails;
  // None unless set (tabulate_rising).
  RisingTable forward_table;
  RisingTable backward_table;
};

// Makes an isomorphism fitted to knots (source sorted ascending, not all
// equal) rise throughout their range. The forward projection is read at the
// knots and evenly between distinct ones (at least 16 points a gap, at least
// 1024 in all); the forward table keeps the two ends and every point whose
// value is above all values before it and below all after it. The backward
// projection is read at the forward table's values at every point and kept the
// same way. A projection that does not send the first point below the last
// gets no table (nor does the backward one when the forward one got none).
void tabulate_rising(Isomorphism& iso, const std::vector<double>& source);

// Continues an isomorphism fitted to knots that both increase (source sorted
// ascending, not all equal, target likewise, paired by index) beyond them, so
// that it keeps increasing past the data it was fitted to. The forward map
// leaves its projection (or table) at the outermost source knots, from its
// own value there, straight on with the slope of the knots across the
// outermost gap of distinct source values at that end. The backward map
// leaves its projection (or table) at the forward images of those knots with
// the reciprocal slopes, and carries values at most `backward_reach` times the
// source knots' range beyond its values there (infinite: straight on). When
// the fitted forward map does not send the lowest knot below the highest, the
// backward map gets no tails.
void continue_beyond_knots(Isomorphism& iso, const std::vector<double>& source, const std::vector<double>& target,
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
