// Turning-bands lines and the simulators built from them. The lines of one
// structure are kept as plain records in one table, not as n separate
// std::function values, so that a point is evaluated by one tight loop of
// projections and table look-ups; the values are still added in line order.
#include "simulation/tbsim.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <utility>

#include "core/checks.hpp"
#include "core/directions.hpp"
#include "core/globals.hpp"
#include "core/random.hpp"
#include "simulation/grid_generator.hpp"

namespace kestrune {

namespace {

constexpr double kTwoSqrt3 = 3.4641016151377544;  // a unit cell's ramp of variance 1
constexpr double kSqrt2 = 1.4142135623730951;     // a cosine of variance 1
constexpr double kCellLimit = 10000.0;
constexpr std::uint32_t kStartModulus = 99999999u;

// The coordinate of x along the projection vector m, summed in one fixed
// order for corners and evaluated points alike.
inline double project(const Vector3d& m, const Vector3d& x) {
  return m.z() * x.z() + (m.x() * x.x() + m.y() * x.y());
}

// -w when `negative` is 1, w when it is 0, without a branch.
inline double with_sign_bit(double w, std::uint64_t negative) {
  std::uint64_t bits;
  std::memcpy(&bits, &w, sizeof bits);
  bits ^= negative << 63;
  std::memcpy(&w, &bits, sizeof bits);
  return w;
}

struct Line {
  enum Kind : std::uint8_t { CELL, COSINE, NOISE };
  Vector3d m;  // projection vector, A^T d (divided by the cell length for exponential lines)
  double w;    // weight
  double a;    // CELL: offset; COSINE: angular frequency
  double b;    // CELL: the largest projection that selects its own cell, nbits - 1.5; COSINE: phase
  std::size_t index;  // CELL: first word of the sign table; NOISE: position in the noise list
  Kind kind;
};

// The ordered lines of one simulator.
class Lines {
 public:
  void reserve(std::size_t n) { lines_.reserve(n); }

  void add_noise(double w, int seed) {
    lines_.push_back(Line{Vector3d::Zero(), w, 0.0, 0.0, noise_.size(), Line::NOISE});
    noise_.push_back(create_nugget_simulator(w, seed));
  }

  void add_cosine(double w, const Vector3d& m, double omega, double phase) {
    lines_.push_back(Line{m, w, omega, phase, 0, Line::COSINE});
  }

  // Sizes the sign table from the corners' projections and draws the offset
  // and the signs from `engine`; too wide a range gives a point-noise line
  // seeded by the engine's next raw draw.
  void add_cell(double w, const Points& corners, const Vector3d& m, RNG& engine) {
    if (corners.empty()) throw std::invalid_argument("corners must hold at least one point to size a cell line");
    double lo = 1e30, hi = -1e30;
    for (const Vector3d& c : corners) {
      const double p = project(m, c);
      if (p < lo) lo = p;
      if (p > hi) hi = p;
    }
    // Compared as a double, so a range too wide for any integer (or not a
    // number) is past the limit too.
    const double cells = std::ceil(hi - lo) + 2.0;
    if (!(cells <= kCellLimit)) {
      add_noise(w, draw_seed(engine));
      return;
    }
    const double offset = lo - uniform01(engine);
    // Cell 0 and the two top cells are margin around the covered range.
    const std::int64_t nbits = static_cast<std::int64_t>(cells) + 2;
    const std::size_t first = signs_.size();
    signs_.resize(first + static_cast<std::size_t>((nbits + 63) / 64), 0);
    for (std::int64_t k = 0; k < nbits; ++k)
      if (uniform01(engine) < 0.5) signs_[first + static_cast<std::size_t>(k >> 6)] |= std::uint64_t{1} << (k & 63);
    lines_.push_back(Line{m, w, offset, static_cast<double>(nbits) - 1.5, first, Line::CELL});
  }

  double operator()(const Vector3d& x) const {
    double value = 0.0;
    for (const Line& line : lines_) value += evaluate(line, x);
    return value;
  }

 private:
  double evaluate(const Line& line, const Vector3d& x) const {
    switch (line.kind) {
      case Line::CELL: {
        const double s = project(line.m, x) - line.a;
        // The cell is floor(s) + 1 clamped to [0, nbits - 1]: clamping s to
        // [-0.5, nbits - 1.5] first leaves a range where truncation is exact.
        // A NaN projection lands in cell 0 and stays NaN through v.
        double t = s > -0.5 ? s : -0.5;
        t = t < line.b ? t : line.b;
        const std::int64_t k = t < 0.0 ? 0 : static_cast<std::int64_t>(t) + 1;
        // Outside the covered range v leaves [-0.5, 0.5): the end cells' ramps go on.
        const double v = s - static_cast<double>(k) + 0.5;
        // The signs are random, so a branch on them would be mispredicted
        // half the time: the bit goes straight into the sign of w instead.
        const std::uint64_t negative = (signs_[line.index + static_cast<std::size_t>(k >> 6)] >> (k & 63)) & 1u;
        return with_sign_bit(line.w, negative) * v * kTwoSqrt3;
      }
      case Line::COSINE:
        return std::cos(line.a * project(line.m, x) + line.b) * line.w * kSqrt2;
      default:
        return noise_[line.index](x);
    }
  }

  std::vector<Line> lines_;
  std::vector<std::uint64_t> signs_;  // every cell line's bits, a set bit marking a negative cell
  std::vector<SpatialFunction> noise_;
};

SpatialFunction as_simulator(Lines lines) {
  auto shared = std::make_shared<const Lines>(std::move(lines));
  return [shared](const Vector3d& x) { return (*shared)(x); };
}

Vector3d projection_vector(const Vector3d& d, const Ellipsoid& ellipsoid) { return ellipsoid.matrix().transpose() * d; }

void add_spherical_line(Lines& lines, double w, const Points& corners, const Vector3d& m, int seed) {
  RNG engine = make_engine(seed);
  lines.add_cell(w, corners, m, engine);
}

// A mixture of spherical lines whose cell length b follows the mixture of
// gamma laws (shape 3 with probability 2/3, shape 2 with probability 1/3,
// scale 1/3 for both) under which the ranges' average of the spherical
// kernel is exactly exp(-3h).
void add_exponential_line(Lines& lines, double w, const Points& corners, const Vector3d& m, int seed) {
  RNG engine = make_engine(seed);
  const double shape = 3.0 * uniform01(engine) < 2.0 ? 3.0 : 2.0;
  std::gamma_distribution<double> gamma(shape, 1.0 / 3.0);
  const double b = gamma(engine);
  lines.add_cell(w, corners, m / b, engine);
}

// A cosine whose wave vector omega * d is normal with variance 6 per axis, so
// that its covariance along the lag is exp(-3h^2).
void add_gaussian_line(Lines& lines, double w, const Vector3d& m, int seed) {
  RNG engine = make_engine(seed);
  StandardNormal normal;
  const double z1 = normal(engine);
  const double z2 = normal(engine);
  const double z3 = normal(engine);
  const double u = uniform01(engine);
  lines.add_cosine(w, m, std::sqrt(6.0 * (z1 * z1 + z2 * z2 + z3 * z3)), 2.0 * PI * u);
}

}  // namespace

SpatialFunction spherical_line_simulator(double w, const Points& corners, const Vector3d& d,
                                         const Ellipsoid& ellipsoid, int seed) {
  Lines lines;
  add_spherical_line(lines, w, corners, projection_vector(d, ellipsoid), seed);
  return as_simulator(std::move(lines));
}

SpatialFunction exponential_line_simulator(double w, const Points& corners, const Vector3d& d,
                                           const Ellipsoid& ellipsoid, int seed) {
  Lines lines;
  add_exponential_line(lines, w, corners, projection_vector(d, ellipsoid), seed);
  return as_simulator(std::move(lines));
}

SpatialFunction gaussian_line_simulator(double w, const Vector3d& d, const Ellipsoid& ellipsoid, int seed) {
  Lines lines;
  add_gaussian_line(lines, w, projection_vector(d, ellipsoid), seed);
  return as_simulator(std::move(lines));
}

// The corners size the cell lines and the sampled boxes: a NaN or infinite
// corner would give them no size at all, so every entry refuses one first.
SpatialFunction create_tbsim_simulator(const Points& corners, const Covariance& cov, int seed, int n) {
  require_finite_points(corners, "corners");
  RNG engine = make_engine(seed);
  const std::uint32_t start = raw_draw(engine) % kStartModulus;
  const Points directions = generate_random_semisphere(n, start);  // a negative n throws std::length_error
  const double w = std::sqrt(cov.sill / static_cast<double>(n));

  Lines lines;
  lines.reserve(directions.size());
  for (const Vector3d& d : directions) {
    const int line_seed = draw_seed(engine);
    switch (cov.type) {
      case Covariance::SPHERICAL:
        add_spherical_line(lines, w, corners, projection_vector(d, cov.anisotropy), line_seed);
        break;
      case Covariance::GAUSSIAN:
        add_gaussian_line(lines, w, projection_vector(d, cov.anisotropy), line_seed);
        break;
      case Covariance::EXPONENTIAL:
        add_exponential_line(lines, w, corners, projection_vector(d, cov.anisotropy), line_seed);
        break;
      default:
        lines.add_noise(w, line_seed);
    }
  }
  return as_simulator(std::move(lines));
}

SpatialFunction create_tbsim_simulator(const Points& corners, const std::vector<Covariance>& covs, int seed, int n) {
  require_finite_points(corners, "corners");
  return sum_structure_simulators(covs, seed, [&](const Covariance& cov, int sub_seed) {
    return create_tbsim_simulator(corners, cov, sub_seed, n);
  });
}

SimulatorFactory create_tbsim_factory(const Points& corners, int n) {
  require_finite_points(corners, "corners");
  return [corners, n](const std::vector<Covariance>& covs, int seed) {
    return create_tbsim_simulator(corners, covs, seed, n);
  };
}

SimulatorGenerator create_tbsim_simulator_generator(const Points& corners, const Covariance& cov, int seed, int n,
                                                    int n_threads, int n_base_simulation_points) {
  require_finite_points(corners, "corners");
  return create_structure_generator(corners, cov, n_threads, n_base_simulation_points,
                                    [&](const Points& base_box, const Covariance& isotropic) {
                                      return create_tbsim_simulator(base_box, isotropic, seed, n);
                                    });
}

SimulatorGenerator create_tbsim_simulator_generator(const Points& corners, const std::vector<Covariance>& covs,
                                                    int seed, int n, int n_threads, int n_base_simulation_points) {
  require_finite_points(corners, "corners");
  return combine_structure_generators(covs, seed, [&](const Covariance& cov, int sub_seed) {
    return create_tbsim_simulator_generator(corners, cov, sub_seed, n, n_threads, n_base_simulation_points);
  });
}

}  // namespace kestrune
