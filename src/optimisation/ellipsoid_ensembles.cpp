// The merge works on axis matrices and a scratch that the local ensembles
// keep per thread. Weights are checked before the merge sorts them: a NaN
// would break the sort's ordering, and a zero sum would average 0 / 0.
#include "optimisation/ellipsoid_ensembles.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/canonical_axes.hpp"
#include "core/checks.hpp"
#include "core/nei_getter.hpp"
#include "core/neighborhood.hpp"
#include "core/parallel.hpp"

namespace kestrune {

namespace {

// Reduces weighted ellipsoids to one by averaging 3 x 3 axis matrices. The entry points check
// their lists, turn each ellipsoid into such a matrix with axis_matrix, and hand weights and
// matrices to merge, which calls align for every pairing it considers and inverts the row lengths
// of the average at the end. The local form does this once per target, with weights that fall with
// distance, sharing the precomputed matrices between threads while each thread has its own lists
// and scratch. The weights must be checked before merge runs, since it takes the heaviest one as
// its divisor's start.
constexpr std::array<std::array<int, 3>, 6> kPermutations{
    {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}}};
// With the 6 row orders these 8 sign patterns give 48 candidates per alignment. Mirrored ones are
// among them, because a row and its negative describe the same axis.
constexpr std::array<std::array<double, 3>, 8> kSigns{{{1, 1, 1},
                                                       {1, 1, -1},
                                                       {1, -1, 1},
                                                       {1, -1, -1},
                                                       {-1, 1, 1},
                                                       {-1, 1, -1},
                                                       {-1, -1, 1},
                                                       {-1, -1, -1}}};

void check_weights(const std::vector<double>& w, const char* name) {
  double total = 0.0;
  for (std::size_t i = 0; i < w.size(); ++i) {
    // The NaN and infinity test has to come first in effect: NaN < 0.0 is false, so the sign test
    // alone would let a NaN through.
    if (!std::isfinite(w[i]) || w[i] < 0.0)
      throw std::invalid_argument(std::string(name) + " must be finite and non-negative, got " + name + "[" +
                                  std::to_string(i) + "] = " + std::to_string(w[i]));
    total += w[i];
  }
  // An empty list also ends here with a total of 0, which is why the callers test for emptiness
  // beforehand and give their own message.
  if (!(total > 0.0)) throw std::invalid_argument(std::string(name) + " must not sum to 0");
}

// Rows: the axes of the ellipsoid, each as long as its range plus 1e-6.
Matrix3d axis_matrix(double r1, double r2, double r3, double azimuth, double dip, double rake) {
  // The reciprocals go in as ranges because the matrix scales each row by one over its range, so
  // the rows come out with the range's length. The 1e-6 keeps a range of 0 from dividing by zero:
  // it gives a row of length 1e-6.
  return Ellipsoid(1.0 / (r1 + 1e-6), 1.0 / (r2 + 1e-6), 1.0 / (r3 + 1e-6), azimuth, dip, rake).matrix();
}

// Goes through sorted ranges and angles instead of inverting the matrix directly, so that an
// Ellipsoid gets the same 1e-6 offset as one given by its numbers.
Matrix3d axis_matrix(const Ellipsoid& ellipsoid) {
  const EllipsoidInfo i = extract_ellipsoid_info(sort_matrix3d(ellipsoid.matrix(), true));
  return axis_matrix(i.r1, i.r2, i.r3, i.azimuth, i.dip, i.rake);
}

// Buffers that merge resets on entry, so nothing carries over between calls and only their storage
// is reused. One instance must not serve two threads at once.
struct MergeScratch {
  std::vector<std::pair<double, std::size_t>> order;
  std::vector<char> merged;
};

// The rows of b reordered and turned to lie closest to m; the distance is
// NaN when every candidate's is.
std::pair<Matrix3d, double> align(const Matrix3d& b, const Matrix3d& m) {
  Matrix3d best = b;
  double best_distance = 1e30;
  bool found = false;
  for (const auto& perm : kPermutations) {
    for (const auto& sign : kSigns) {
      Matrix3d candidate;
      for (int k = 0; k < 3; ++k) candidate.row(k) = sign[k] * b.row(perm[k]);
      const double distance = (candidate - m).norm();
      // The strict comparison keeps the first of equally close candidates, which makes the result
      // repeatable, and it is false for a NaN distance, so such a candidate is never taken.
      if (distance < best_distance) {
        best_distance = distance;
        best = candidate;
        found = true;
      }
    }
  }
  return {best, found ? best_distance : std::nan("")};
}

// The weights are checked by the caller (finite, non-negative, positive sum),
// so the heaviest weight is positive and every running weight too.
Ellipsoid merge(const std::vector<double>& w, const std::vector<Matrix3d>& axes, MergeScratch& scratch) {
  const std::size_t n = axes.size();
  scratch.order.clear();
  // Negated weights make the ascending sort put the heaviest first; equal weights fall back to the
  // lower index. Weights 0.2, 0.5, 0.3 give the order 1, 2, 0.
  for (std::size_t i = 0; i < n; ++i) scratch.order.emplace_back(-w[i], i);
  std::sort(scratch.order.begin(), scratch.order.end());
  scratch.merged.assign(n, 0);

  Matrix3d m = axes[scratch.order[0].second];
  double d = w[scratch.order[0].second];
  // The flags follow positions in scratch.order, not indices into axes, so position 0 is the
  // heaviest ellipsoid.
  scratch.merged[0] = 1;
  for (std::size_t round = 1; round < n; ++round) {
    std::size_t chosen = n;
    double chosen_distance = 1e40;
    Matrix3d chosen_axes = Matrix3d::Zero();
    for (std::size_t j = 1; j < n; ++j) {
      if (scratch.merged[j]) continue;
      // Every remaining matrix is aligned afresh in each round, because m has moved since the last
      // one. That makes the number of alignments grow with the square of n.
      const auto [aligned, distance] = align(axes[scratch.order[j].second], m);
      if (distance < chosen_distance) {
        chosen_distance = distance;
        chosen = j;
        chosen_axes = aligned;
      }
    }
    if (chosen == n) break;  // no distance is a number
    const double v = w[scratch.order[chosen].second];
    // Running weighted mean: d is the weight already in m. With weights 0.5, 0.3 and 0.2 the first
    // step divides by 0.8 and the second by 1.0, so each matrix ends up with its own share.
    m = (v * chosen_axes + d * m) / (v + d);
    d += v;
    scratch.merged[chosen] = 1;
  }
  // Back to an anisotropy matrix: a row of length L becomes one of length 1 / L.
  for (int k = 0; k < 3; ++k) m.row(k) /= m.row(k).squaredNorm();
  return Ellipsoid(sort_matrix3d(m, true));
}

}  // namespace

Ellipsoid ensemble_model(const std::vector<double>& w, const std::vector<double>& r1, const std::vector<double>& r2,
                         const std::vector<double>& r3, const std::vector<double>& azimuth,
                         const std::vector<double>& dip, const std::vector<double>& rake) {
  require_same_length(w, r1, "w", "r1");
  require_same_length(w, r2, "w", "r2");
  require_same_length(w, r3, "w", "r3");
  require_same_length(w, azimuth, "w", "azimuth");
  require_same_length(w, dip, "w", "dip");
  require_same_length(w, rake, "w", "rake");
  if (w.empty()) throw std::invalid_argument("an ensemble of ellipsoids needs at least one ellipsoid, got none");
  check_weights(w, "w");
  std::vector<Matrix3d> axes;
  axes.reserve(w.size());
  // The length checks above are what allow one index into all seven lists. The weights need not
  // sum to 1, as merge divides by their running sum.
  for (std::size_t i = 0; i < w.size(); ++i) axes.push_back(axis_matrix(r1[i], r2[i], r3[i], azimuth[i], dip[i], rake[i]));
  MergeScratch scratch;
  return merge(w, axes, scratch);
}

Ellipsoid ensemble_ellipsoid(const std::vector<double>& w, const std::vector<Ellipsoid>& ellipsoids) {
  require_same_length(w, ellipsoids, "w", "ellipsoids");
  if (w.empty()) throw std::invalid_argument("an ensemble of ellipsoids needs at least one ellipsoid, got none");
  check_weights(w, "w");
  std::vector<Matrix3d> axes;
  axes.reserve(w.size());
  for (const Ellipsoid& e : ellipsoids) axes.push_back(axis_matrix(e));
  MergeScratch scratch;
  return merge(w, axes, scratch);
}

std::vector<Ellipsoid> ensemble_local_ellipsoids(const Points& target_locs, const Points& ellipsoid_locs,
                                                 const std::vector<Ellipsoid>& ellipsoids,
                                                 const std::vector<double>& ellipsoid_weights,
                                                 const SearchSettings& search, double eps, int n_threads) {
  require_same_length(ellipsoids, ellipsoid_locs, "ellipsoids", "ellipsoid_locs");
  require_same_length(ellipsoid_weights, ellipsoid_locs, "ellipsoid_weights", "ellipsoid_locs");
  // A list of zeros passes here, unlike in check_weights: whether the weights have a positive sum
  // is decided separately among each target's neighbours.
  for (std::size_t k = 0; k < ellipsoid_weights.size(); ++k)
    if (!std::isfinite(ellipsoid_weights[k]) || ellipsoid_weights[k] < 0.0)
      throw std::invalid_argument("ellipsoid_weights must be finite and non-negative, got ellipsoid_weights[" +
                                  std::to_string(k) + "] = " + std::to_string(ellipsoid_weights[k]));
  search.check(ellipsoid_locs);

  // Each known ellipsoid's axis matrix once, not once per target that uses it.
  std::vector<Matrix3d> known_axes;
  known_axes.reserve(ellipsoids.size());
  for (const Ellipsoid& e : ellipsoids) known_axes.push_back(axis_matrix(e));

  const Neighborhood neighborhood(ellipsoid_locs);
  const NeiGetter getter = create_nei_getter(ellipsoid_locs, neighborhood, search);
  std::vector<Ellipsoid> result(target_locs.size());

  struct State {
    std::vector<double> weights;
    std::vector<Matrix3d> axes;
    MergeScratch scratch;
  };
  parallel_for(
      static_cast<std::int64_t>(target_locs.size()), n_threads, [] { return State(); },
      [&](State& s, std::int64_t i) {
        const Vector3d& x = target_locs[static_cast<std::size_t>(i)];
        const std::vector<std::size_t> neis = getter(x);
        s.weights.clear();
        s.axes.clear();
        double total = 0.0;
        for (const std::size_t k : neis) {
          const double h = (x - ellipsoid_locs[k]).norm();
          // An ellipsoid of weight 2 at distance 2 with eps = 0 gets 2 / 8 = 0.25.
          const double w = ellipsoid_weights[k] / (h * h * h + eps);
          if (!std::isfinite(w))
            throw std::invalid_argument("the weight of ellipsoid_locs[" + std::to_string(k) + "] at target_locs[" +
                                        std::to_string(i) + "] is " + std::to_string(w) +
                                        " (a target on a location with eps = 0 divides by 0)");
          s.weights.push_back(w);
          s.axes.push_back(known_axes[k]);
          total += w;
        }
        // No neighbour, or no weight among them: nothing to average.
        if (!(total > 0.0)) return;
        // Meets merge's precondition: the sum is positive here, so the largest weight is as well.
        for (double& w : s.weights) w /= total;
        // Each task writes only its own element, so the threads need no lock on result.
        result[i] = merge(s.weights, s.axes, s.scratch);
      });
  return result;
}

}  // namespace kestrune
