// Averages of anisotropy ellipsoids. Each ellipsoid becomes its axis matrix
// (rows: the axes, with the length of their ranges plus 1e-6); the matrices
// are merged heaviest first, each time the one closest to the running average
// after aligning its rows with it (every order and sign of the three rows).
#pragma once

#include <vector>

#include "core/ellipsoid.hpp"
#include "core/nei_getter.hpp"
#include "core/types.hpp"

namespace kestrune {

// Throws std::invalid_argument for empty or unequal lists, a weight that is
// not finite or negative, and weights summing to 0.
Ellipsoid ensemble_model(const std::vector<double>& w, const std::vector<double>& r1, const std::vector<double>& r2,
                         const std::vector<double>& r3, const std::vector<double>& azimuth,
                         const std::vector<double>& dip, const std::vector<double>& rake);

// ensemble_model of the ellipsoids' ranges and angles, read from their
// canonical matrices.
Ellipsoid ensemble_ellipsoid(const std::vector<double>& w, const std::vector<Ellipsoid>& ellipsoids);

// At every target the ensemble of the ellipsoids of its neighbours among
// ellipsoid_locs (chosen by `search`), weighted by ellipsoid_weights[k] /
// (h^3 + eps) for a neighbour at distance h. A target without neighbours, or
// whose weights sum to 0, keeps the identity ellipsoid. Throws
// std::invalid_argument for lists that do not correspond to ellipsoid_locs,
// for an entry of ellipsoid_weights that is not finite or negative, and for
// a neighbour weight that is not finite (a target on a location with eps = 0).
std::vector<Ellipsoid> ensemble_local_ellipsoids(const Points& target_locs, const Points& ellipsoid_locs,
                                                 const std::vector<Ellipsoid>& ellipsoids,
                                                 const std::vector<double>& ellipsoid_weights,
                                                 const SearchSettings& search, double eps, int n_threads);

}  // namespace kestrune
