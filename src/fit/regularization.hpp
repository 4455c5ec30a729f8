// The regularisation term shared by the least-squares covariance fits (the
// variogram-map fit and the k-fold ellipsoid fit): a pull of every range
// towards short values relative to a reference and of every sill towards 1.
// It lives beside the differentiable covariance builders because both fits,
// in two subsystems, add it to their problems.
#pragma once

#include "fit/jet.hpp"

namespace kestrune {

// Four residuals per structure of a block [sill, r1, r2, r3, a1, a2, a3] x n
// (a trailing nugget is not read): for each range, with a = (r - ref) / ref,
// w / (a^2 + 1) below the reference and w (a^2 + 1) from it on, so the
// residual grows with the range through w / 2 (range 0), w (the reference)
// and 2 w (twice it); then w 0.001 (sill - 1)^2. Evaluated through
// ceres::DynamicAutoDiffCostFunction (stride kJetLanes); it cannot fail.
struct Regularization {
  int cov_type;  // the fit's kernel code; the term does not read it
  double r1_ref;
  double r2_ref;
  double r3_ref;
  double weight;
  int n_structures;

  int n_residuals() const { return 4 * (n_structures > 0 ? n_structures : 0); }

  template <typename T>
  bool operator()(T const* const* parameters, T* residuals) const;
};

#define KESTRUNE_REGULARIZATION_TEMPLATES(PREFIX, T) \
  PREFIX bool Regularization::operator()<T>(T const* const*, T*) const;

KESTRUNE_REGULARIZATION_TEMPLATES(extern template, double)
KESTRUNE_REGULARIZATION_TEMPLATES(extern template, Jet)

}  // namespace kestrune
