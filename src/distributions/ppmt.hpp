// The projection-pursuit multivariate transform: a chain of steps, each
// standardising the columns, rotating the rows, mapping every column through
// its own isomorphism onto its normal scores and standardising again. The
// steps are built once and only read afterwards, so forward and backward may
// run on any number of threads; each writes only its own rows.
#pragma once

#include <memory>
#include <vector>

#include <Eigen/Core>

#include "distributions/isomorphism.hpp"

namespace kestrune {

struct PPMT {
  struct Step {
    // One sample (d entries) through the step; a sample of another length:
    // std::invalid_argument.
    Eigen::VectorXd forward(const Eigen::VectorXd& x) const;
    Eigen::VectorXd backward(const Eigen::VectorXd& y) const;
    // Every row of a matrix of d columns, in parallel.
    Eigen::MatrixXd forward(const Eigen::MatrixXd& X, int n_threads) const;
    Eigen::MatrixXd backward(const Eigen::MatrixXd& Y, int n_threads) const;

    // The same, on a row held in x, with y as workspace (no allocation).
    void forward_in_place(Eigen::VectorXd& x, Eigen::VectorXd& y) const;
    void backward_in_place(Eigen::VectorXd& x, Eigen::VectorXd& y) const;
    // The two halves of forward_in_place: the standardised row rotated, then
    // the rotated row through the isomorphisms and standardised again.
    void rotate_in_place(Eigen::VectorXd& x, Eigen::VectorXd& y) const;
    void map_in_place(Eigen::VectorXd& x) const;
    Eigen::Index dimension() const { return rotation.rows(); }

    Eigen::MatrixXd rotation;          // forward applies its transpose
    Eigen::MatrixXd inverse_rotation;  // backward applies its transpose
    Eigen::VectorXd input_mean;
    Eigen::VectorXd input_std;
    Eigen::VectorXd output_mean;
    Eigen::VectorXd output_std;
    std::vector<Isomorphism> isomorphisms;
  };

  // Builds n_steps steps from data (n x d). Each column of each step is
  // mapped through n_bins knots, its quantiles paired with their normal
  // scores, from its smallest to its largest value (knot_isomorphism). Past
  // them the backward maps carry values at most extrapolation_tol times a
  // column's range beyond its extremes (infinity: straight on). Refuses
  // (std::invalid_argument) a negative n_steps, a prob_random_rotation
  // outside [0, 1], a min_v or max_v not finite or min_v > max_v, n_bins < 2,
  // a negative or NaN extrapolation_tol, fewer than 2 rows, no column, fewer
  // rows than columns, a non-finite entry, a constant column, and columns so
  // dependent that a rotated column is constant (naming step and column).
  PPMT(const Eigen::MatrixXd& data, int n_steps, double prob_random_rotation, int n_threads, int seed, double min_v,
       double max_v, double extrapolation_tol, int n_bins);

  // Rows of a matrix of d columns, or one sample of d entries, through the
  // steps in order (forward) or in reverse order (backward). Inside the range
  // of the data each was built from, backward is the inverse of forward to
  // rounding.
  Eigen::MatrixXd forward(const Eigen::MatrixXd& data, int n_threads) const;
  Eigen::MatrixXd backward(const Eigen::MatrixXd& data, int n_threads) const;
  Eigen::VectorXd forward(const Eigen::VectorXd& u) const;
  Eigen::VectorXd backward(const Eigen::VectorXd& u) const;

  std::vector<std::shared_ptr<Step>> steps;
};

// Fills `step` from the current data X and returns X transformed by it. p is
// the probability of a random rotation (the first step passes -1: always the
// SVD rotation).
Eigen::MatrixXd build_step(PPMT::Step& step, const Eigen::MatrixXd& X, double p, int n_threads, int seed,
                           double min_v, double max_v, double extrapolation_tol, int n_bins);

}  // namespace kestrune
