// The one result type of every variogram computation: experimental points
// (lag vector, semivariance, pair count, direction id) and the directions
// they belong to. An immutable value; the constructor checks that the point
// lists correspond and that every id names a direction, and indexes the
// points by direction once.
#pragma once

#include <tuple>
#include <vector>

#include "core/types.hpp"

namespace kestrune {

// (lags, semivariances, pair counts) of the points of one direction.
using VariogramCurve = std::tuple<Points, std::vector<double>, std::vector<int>>;

class experimental_variogram {
 public:
  // Throws std::invalid_argument when the four point lists differ in length
  // or a direction id lies outside [0, directions.size()).
  experimental_variogram(Points lags, std::vector<double> variogram, std::vector<int> npairs,
                         std::vector<int> direction_ids, Points directions);

  const std::vector<std::vector<int>>& lags_by_dir() const { return lags_by_dir_; }
  const Points& lags() const { return lags_; }
  const std::vector<double>& variogram() const { return variogram_; }
  const std::vector<int>& npairs() const { return npairs_; }
  const std::vector<int>& direction_ids() const { return direction_ids_; }
  const Points& directions() const { return directions_; }

  // The points carrying this id, in position order; an id that no point
  // carries gives three empty lists.
  VariogramCurve get_variogram_by_direction_id(int direction_id) const;
  // The curve of the stored direction nearest to dir / |dir| among those
  // with points (ties to the lowest id); opposite directions are distinct.
  VariogramCurve get_variogram(const Vector3d& dir) const;
  // Angles in degrees, azimuth from +y towards +x.
  VariogramCurve get_variogram(double azimuth, double dip) const;

 private:
  Points directions_;
  std::vector<int> direction_ids_;
  std::vector<int> npairs_;
  std::vector<double> variogram_;
  Points lags_;
  std::vector<std::vector<int>> lags_by_dir_;
};

}  // namespace kestrune
