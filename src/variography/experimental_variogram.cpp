// The experimental variogram record: its checks, its index by direction and
// the curve queries; see experimental_variogram.hpp.
#include "variography/experimental_variogram.hpp"

#include <stdexcept>
#include <string>
#include <utility>

#include "core/axes.hpp"
#include "core/checks.hpp"

namespace kestrune {

experimental_variogram::experimental_variogram(Points lags, std::vector<double> variogram, std::vector<int> npairs,
                                               std::vector<int> direction_ids, Points directions)
    : directions_(std::move(directions)),
      direction_ids_(std::move(direction_ids)),
      npairs_(std::move(npairs)),
      variogram_(std::move(variogram)),
      lags_(std::move(lags)) {
  // The parameters have already been moved from, so the checks read the members. Equal lengths let
  // one position i index all four lists in the queries.
  require_same_length(variogram_, lags_, "variogram", "lags");
  require_same_length(npairs_, lags_, "npairs", "lags");
  require_same_length(direction_ids_, lags_, "direction_ids", "lags");
  const std::size_t n_directions = directions_.size();
  for (std::size_t i = 0; i < direction_ids_.size(); ++i) {
    const int id = direction_ids_[i];
    if (id < 0 || static_cast<std::size_t>(id) >= n_directions)
      throw std::invalid_argument("direction id " + std::to_string(id) + " at position " + std::to_string(i) +
                                  " does not name one of the " + std::to_string(n_directions) + " directions");
  }
  // Each direction gets a list, even one without points: ids {0, 2, 0} over three directions give
  // {0, 2}, {}, {1}.
  lags_by_dir_.resize(n_directions);
  for (std::size_t i = 0; i < direction_ids_.size(); ++i)
    lags_by_dir_[static_cast<std::size_t>(direction_ids_[i])].push_back(static_cast<int>(i));
}

// Scans the ids instead of subscripting lags_by_dir_, so any integer is accepted, including -1.
VariogramCurve experimental_variogram::get_variogram_by_direction_id(int direction_id) const {
  VariogramCurve curve;
  // The names refer to the tuple's own elements, so each push_back fills curve itself.
  auto& [lags, values, counts] = curve;
  for (std::size_t i = 0; i < direction_ids_.size(); ++i) {
    if (direction_ids_[i] != direction_id) continue;
    lags.push_back(lags_[i]);
    values.push_back(variogram_[i]);
    counts.push_back(npairs_[i]);
  }
  return curve;
}

// Compares straight-line distances: for dir (3, 4, 0), u is (0.6, 0.8, 0), which lies 0.89 from
// (1, 0, 0) and 0.63 from (0, 1, 0), so the latter wins if it has points.
VariogramCurve experimental_variogram::get_variogram(const Vector3d& dir) const {
  // A zero dir normalises to NaN, which no distance compares below: no curve.
  const Vector3d u = dir / dir.norm();
  double best = 1e30;
  // Stays -1 when nothing qualifies; the constructor refuses negative ids, so the final lookup
  // then returns three empty lists.
  int chosen = -1;
  for (std::size_t k = 0; k < directions_.size(); ++k) {
    const double d = (directions_[k] - u).norm();
    if (best > d && !lags_by_dir_[k].empty()) {
      chosen = static_cast<int>(k);
      best = d;
    }
  }
  return get_variogram_by_direction_id(chosen);
}

VariogramCurve experimental_variogram::get_variogram(double azimuth, double dip) const {
  return get_variogram(Direction(azimuth, dip));
}

}  // namespace kestrune
