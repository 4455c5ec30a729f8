#include "simulation/grid_generator.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include "core/grid.hpp"
#include "core/random.hpp"

namespace kestrune {

namespace {

// The sampled realisation, shared by the generator and every simulator it
// gives, so that a simulator outlives the generator that made it.
struct SampledField {
  std::vector<double> values;  // grid flat order, k fastest
  Ellipsoid ellipsoid;         // the structure's anisotropy
  CartesianGrid grid;
  std::int64_t n;
};

// The cell index along one axis of a grid-unit coordinate scaled by the cell
// count. Truncation puts anything less than one cell below the lower face in
// cell 0; farther out, the index is clamped to the nearest stored node.
std::int64_t clamped_cell(double q, std::int64_t n) {
  if (q < 1.0) return 0;
  if (q >= static_cast<double>(n)) return n - 1;
  return static_cast<std::int64_t>(q);
}

// The eight corners of the box [lo, hi], x slowest, z fastest, lower first.
Points box_corners(const Vector3d& lo, const Vector3d& hi) {
  Points box;
  box.reserve(8);
  for (double x : {lo.x(), hi.x()})
    for (double y : {lo.y(), hi.y()})
      for (double z : {lo.z(), hi.z()}) box.emplace_back(x, y, z);
  return box;
}

SpatialFunction read_rotated(std::shared_ptr<const SampledField> field, const Matrix3d& rotation) {
  return [field = std::move(field), rotation](const Vector3d& x) {
    const Vector3d y = field->ellipsoid.forward(x);
    const Vector3d z = rotation * y;
    const Vector3d f = field->grid.transformation().forward(z - field->grid.origin());
    const Vector3d& inv = field->grid.inv_number_of_cells();
    std::int64_t ijk[3];
    for (int a = 0; a < 3; ++a) {
      const double q = f[a] / inv[a];
      if (std::isnan(q)) return std::numeric_limits<double>::quiet_NaN();
      ijk[a] = clamped_cell(q, field->n);
    }
    return field->values[static_cast<std::size_t>(field->grid.index(ijk[0], ijk[1], ijk[2]))];
  };
}

}  // namespace

Points base_simulation_box(const Points& corners, const Covariance& cov, int n_threads) {
  const Points mapped = cov.anisotropy.forward(corners, n_threads);
  constexpr double inf = std::numeric_limits<double>::infinity();
  Vector3d ymin(inf, inf, inf), ymax(-inf, -inf, -inf);
  for (const Vector3d& y : mapped) {
    ymin = ymin.cwiseMin(y);
    ymax = ymax.cwiseMax(y);
  }
  const Vector3d extent = ymax - ymin;
  const Vector3d centre = (ymin + ymax) / 2.0;
  const double half_diagonal = extent.norm() / 2.0;
  // Each axis grows by the half diagonal times its own extent, and the upper
  // side starts from the midpoint of the new lower corner and the old upper
  // one: the box is not centred on the region.
  const Vector3d lo = centre - half_diagonal * extent;
  const Vector3d hi = (lo + ymax) / 2.0 + half_diagonal * extent;
  return box_corners(lo, hi);
}

SimulatorGenerator create_simulator_generator(const Ellipsoid& ellipsoid, const Points& corners,
                                              const SpatialFunction& base, int n, int n_threads) {
  const BoundingBox box(corners);
  // Rotation (90, 0, 0) keeps the grid axes on x, y and z.
  CartesianGrid grid(box.length(), IndexTriple(n, n, n), box.lower(), Vector3d(90.0, 0.0, 0.0));
  std::vector<double> values = evaluate_simulator(base, grid.locations(), n_threads);
  auto field = std::make_shared<const SampledField>(SampledField{std::move(values), ellipsoid, std::move(grid), n});

  return [field](int seed) {
    RNG engine = make_engine(seed);
    const double azimuth = uniform(engine, -180.0, 180.0);
    const double dip = uniform(engine, -180.0, 180.0);
    const double rake = uniform(engine, -180.0, 180.0);
    return read_rotated(field, Ellipsoid(1.0, 1.0, 1.0, azimuth, dip, rake).matrix());
  };
}

SimulatorGenerator create_simulator_generator(const std::vector<SimulatorGenerator>& generators) {
  return [generators](int seed) {
    RNG engine = make_engine(seed);
    std::vector<SpatialFunction> simulators;
    simulators.reserve(generators.size());
    // One draw per generator, taken just before it is called.
    for (const SimulatorGenerator& g : generators) {
      const int sub_seed = draw_seed(engine);
      simulators.push_back(g(sub_seed));
    }
    return create_simulator(simulators);
  };
}

SimulatorGenerator create_structure_generator(const Points& corners, const Covariance& cov, int n_threads,
                                              int n_base_simulation_points, const BaseSimulatorMaker& make_base) {
  const BoundingBox region(corners);
  const Points base_box = base_simulation_box(box_corners(region.lower(), region.upper()), cov, n_threads);
  const Covariance isotropic(cov.type, cov.sill, Ellipsoid(1.0, 1.0, 1.0, 0.0, 0.0, 0.0), cov.kernel);
  return create_simulator_generator(cov.anisotropy, base_box, make_base(base_box, isotropic),
                                    n_base_simulation_points, n_threads);
}

SimulatorGenerator combine_structure_generators(const std::vector<Covariance>& covs, int seed,
                                                const StructureGeneratorMaker& make_one) {
  RNG master = make_engine(seed);
  std::vector<SimulatorGenerator> generators;
  generators.reserve(covs.size());
  for (const Covariance& cov : covs) {
    if (cov.type == Covariance::NUGGET) {
      const double amplitude = std::sqrt(cov.sill);
      generators.push_back([amplitude](int s) { return create_nugget_simulator(amplitude, s); });
    } else {
      generators.push_back(make_one(cov, draw_seed(master)));
    }
  }
  return create_simulator_generator(generators);
}

}  // namespace kestrune
