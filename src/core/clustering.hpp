// Clustering of points that lie along straight traces, by the angle at one
// point between the directions to two others (folded into [0, pi/2]). Nearness
// is judged in the scaled space of an Ellipsoid; angles in world coordinates.
#pragma once

#include <map>
#include <vector>

#include "core/ellipsoid.hpp"

namespace kestrune {

// Cluster id -> cluster id -> smallest angle between the two clusters, in degrees.
using AngularDistanceTable = std::map<int, std::map<int, double>>;

// The angle at c between the directions to a and to b, in radians, folded into
// [0, pi/2]; pi/2 when either direction has zero length.
double compute_angular_distance(const Vector3d& a, const Vector3d& b, const Vector3d& c);

// One label per point (-1: no cluster); clusters are numbered 0, 1, ... in the
// order their seeds are found. angular_tol is in degrees.
std::vector<int> find_clusters(const Points& locs, const Ellipsoid& anisotropy, double r_tol, double angular_tol,
                               double support_threshold, int min_support_size, int n_threads);

// For every pair of clusters that comes below 90 degrees, the smallest angle
// over triples of nearby points of the two; symmetric. Negative labels take no part.
AngularDistanceTable compute_angular_distance_between_clusters(const Ellipsoid& anisotropy, const Points& locs,
                                                               const std::vector<int>& clusters, double r_tol);

// Relabels clusters reached from a root cluster's points, through neighbours
// within r_tol, whose distance to the root in D is below angular_tol (degrees).
// Throws std::out_of_range when a root that meets a candidate has no row in D.
std::vector<int> merge_clusters(const AngularDistanceTable& D, const Points& locs, const std::vector<int>& clusters,
                                const std::vector<int>& ignored_ids, double angular_tol, double r_tol,
                                const Ellipsoid& ani);

}  // namespace kestrune
