#include "core/drillholes.hpp"

#include <cstdint>

#include "core/axes.hpp"
#include "core/random.hpp"

namespace kestrune {

std::pair<Points, std::vector<int>> create_random_drillholes(
    double l1, double l2, int n_drillholes, double min_azimuth, double max_azimuth, double min_dip, double max_dip,
    double min_length, double max_length, double min_dist_to_bottom, double max_dist_to_bottom,
    int min_n_samples_by_dh, int max_n_samples_by_dh, const Ellipsoid& deformation, int seed) {
  RNG engine = make_engine(seed);
  // In 64 bits so that any pair of 32-bit bounds has a difference; the drawn
  // count then lies between the two bounds and fits 32 bits.
  const double count_span =
      static_cast<double>(static_cast<std::int64_t>(max_n_samples_by_dh) - min_n_samples_by_dh);
  Points points;
  std::vector<int> dhids;
  for (int h = 0; h < n_drillholes; ++h) {
    const double x0 = uniform01(engine) * l1;
    const double y0 = uniform01(engine) * l2;
    // The maximum is added to the minimum, not used as the top of the range.
    const double z0 = min_dist_to_bottom + uniform01(engine) * max_dist_to_bottom;
    const double azimuth = uniform(engine, min_azimuth, max_azimuth);
    const double dip = uniform(engine, min_dip, max_dip);
    const double length = uniform(engine, min_length, max_length);
    const int n_samples = static_cast<int>(min_n_samples_by_dh + uniform01(engine) * count_span);

    const Vector3d d = Direction(azimuth, dip);
    const double step = length / n_samples;
    for (int j = 0; j < n_samples; ++j) {
      const double s = j * step;
      const Vector3d q(x0 + s * d.x(), y0 + s * d.y(), z0 + s * d.z());
      points.push_back(deformation.backward(q));
      dhids.push_back(h);
    }
  }
  return {std::move(points), std::move(dhids)};
}

}  // namespace kestrune
