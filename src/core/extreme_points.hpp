// Cheap extents of large point sets: the points extreme along a fixed family
// of random directions, and a random search for the rotation under which
// their axis-aligned box is small. Both are reproducible for a seed; the
// winner of the rotation search also depends on the thread count, because
// each thread runs its share of the iterations on an engine of its own.
#pragma once

#include <tuple>

#include "core/ellipsoid.hpp"
#include "core/grid.hpp"

namespace kestrune {

// For each of the 2 * n_rays directions of generate_random_sphere(n_rays,
// seed), the points of smallest and of largest projection (lowest index on
// ties), in order of first appearance and without repeats.
Points extreme_points(const Points& locations, int n_rays, int seed, int n_threads);

// The rotation (an Ellipsoid of unit ranges) that minimises the sum of
// log(1 + length) over the axes of the box of a sample of the extreme points,
// with iteration 0 trying the identity; returned with the box of all the
// extreme points turned by it. A negative sample_size samples them all.
std::tuple<Ellipsoid, BoundingBox> optimize_rotation(const Points& locations, int sample_size, int n_iterations,
                                                     int n_threads, int seed, bool use_fixed_samples, int n_rays);

}  // namespace kestrune
