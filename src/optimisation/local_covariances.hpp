// Ensembles of local covariance models: the data split into folds around
// centres, one single-structure model fitted per centre. The three lists of a
// LocalCovariances correspond entry by entry; the constructor enforces it,
// since the ensembles read the centre and error of every model.
#pragma once

#include <cstddef>
#include <vector>

#include "core/covariance.hpp"
#include "core/types.hpp"
#include "optimisation/idw_optimisers.hpp"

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
// / n_centers * center_max_size, fitted by optimize_ellipsoid_using_idw on
// the fold (ranges and neighbour radius relative to the fold's own box
// diagonal, every centre with p.seed). Each model is one structure of code 1
// (whatever the kernel), sill 1 and kernel cov_kernel; its error is the
// fit's. The centres are the folds' mean locations. With p.debug, progress
// goes to standard output and standard error.
LocalCovariances optimize_local_ellipsoids(const Points& data_locs, const std::vector<double>& data,
                                           const Kernel& cov_kernel, double min_range, double max_range,
                                           int n_centers, double center_max_size, int center_size,
                                           const ellipsoid_optimization_parameters& p);

}  // namespace kestrune
