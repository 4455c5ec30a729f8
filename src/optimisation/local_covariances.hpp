// Ensembles of local covariance models: the data split into folds around
// centres, one single-structure model fitted per centre. The three lists of a
// LocalCovariances correspond entry by entry; the constructor enforces it,
// since the ensembles read the centre and error of every model.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/covariance.hpp"
#include "core/types.hpp"
#include "optimisation/idw_optimisers.hpp"
#include "optimisation/kfold_fit.hpp"

namespace kestrune {

class LocalCovariances {
 public:
  LocalCovariances() = default;
  // Throws std::invalid_argument, naming the lengths, when the lists differ
  // in length.
  LocalCovariances(Points centers, std::vector<std::vector<Covariance>> covariances, std::vector<double> errors);

  const Points& centers() const { return centers_; }
  const std::vector<std::vector<Covariance>>& covariances() const { return covariances_; }
  const std::vector<double>& errors() const { return errors_; }
  std::size_t size() const { return covariances_.size(); }

  // For the ensembles, which have nothing to blend without a model: throws
  // std::invalid_argument when there is none.
  void require_models() const;

 private:
  Points centers_;
  std::vector<std::vector<Covariance>> covariances_;
  std::vector<double> errors_;
};

// One model per fold of create_folds(data_locs, data, R, center_size,
// n_centers, p.seed), R = (diagonal of the box of the data's extreme points)
// / n_centers * center_max_size, fitted by optimize_ellipsoid on the fold
// (ranges and neighbour radius relative to the fold's own box diagonal,
// every centre with p.seed). Each model is one structure of code 1
// (whatever the kernel), sill 1 and kernel cov_kernel; its error is the
// fit's. The centres are the folds' mean locations. With p.debug, progress
// goes to standard output and standard error.
LocalCovariances optimize_local_ellipsoids(const Points& data_locs, const std::vector<double>& data,
                                           const Kernel& cov_kernel, double min_range, double max_range,
                                           int n_centers, double center_max_size, int center_size,
                                           const ellipsoid_optimization_parameters& p);

// The same folds (radius R, center_size points each) and centres, each fold
// fitted by optimize_ellipsoid_using_kfold on the folds
// create_folds(fold, R, local_center_size, n_local_centers, p.seed) makes
// inside it: ranges up to max_local_range, regularisation weight
// p.regularization_const * p.n_partitions * (number of local folds). Each
// model is one structure of code cov_type, sill 1 and its plain kernel. Its
// error is its inverse-distance cross-validation error on all outer folds
// (neighbour radius R, local_center_size neighbours, power 3) plus 1e-4,
// divided by the sum over the centres, so the errors sum to 1. Throws
// std::invalid_argument when a model's cross-validation error is not finite
// (no fold yields an estimate), since the shares would then be NaN, and
// whatever the per-centre fits throw.
LocalCovariances optimize_local_ellipsoids_using_lbfgs(const Points& data_locs, const std::vector<double>& data,
                                                       const std::string& cov_type, int n_centers,
                                                       int n_local_centers, double center_max_size, int center_size,
                                                       int local_center_size, double max_local_range,
                                                       const ellipsoid_lbfgs_parameters& p);

}  // namespace kestrune
