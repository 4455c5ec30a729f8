#include "core/drillholes.hpp"

#include <cstdint>

#include "core/axes.hpp"
#include "core/random.hpp"

namespace kestrune {

std::pair<Points, std::vector<int>> create_random_drillholes(const DrillholeLayout& layout,
                                                             const Ellipsoid& deformation, int seed) {
  RNG engine = make_engine(seed);
  // In 64 bits so that any pair of 32-bit bounds has a difference; the drawn
  // count then lies between the two bounds and fits 32 bits.
  const double count_span =
      static_cast<double>(static_cast<std::int64_t>(layout.max_n_samples_by_dh) - layout.min_n_samples_by_dh);
  Points points;
  std::vector<int> dhids;
  for (int h = 0; h < layout.n_drillholes; ++h) {
    const double x0 = uniform01(engine) * layout.l1;
    const double y0 = uniform01(engine) * layout.l2;
    // The maximum is added to the minimum, not used as the top of the range.
    const double z0 = layout.min_dist_to_bottom + uniform01(engine) * layout.max_dist_to_bottom;
    const double azimuth = uniform(engine, layout.min_azimuth, layout.max_azimuth);
    const double dip = uniform(engine, layout.min_dip, layout.max_dip);
    const double length = uniform(engine, layout.min_length, layout.max_length);
    const int n_samples = static_cast<int>(layout.min_n_samples_by_dh + uniform01(engine) * count_span);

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
