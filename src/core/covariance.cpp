// Covariance structures, kernel codes and names, the covariance computer, random
// candidate models and the text form of a list. The tabulated kernels live in
// kernel_table.cpp because of their process-wide state.
#include "core/covariance.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/random.hpp"

namespace kestrune {

Covariance Covariance::spherical(double sill, const Ellipsoid& ellipsoid) {
  return Covariance(SPHERICAL, sill, ellipsoid, spherical_kernel);
}

Covariance Covariance::gaussian(double sill, const Ellipsoid& ellipsoid) {
  return Covariance(GAUSSIAN, sill, ellipsoid, gaussian_kernel);
}

Covariance Covariance::exponential(double sill, const Ellipsoid& ellipsoid) {
  return Covariance(EXPONENTIAL, sill, ellipsoid, exponential_kernel);
}

Covariance Covariance::nugget(double sill) {
  // With unit ranges the scaled distance is the plain length of the lag, so the 1e-8 threshold of
  // nugget_kernel is in the units of the coordinates.
  return Covariance(NUGGET, sill, Ellipsoid(1, 1, 1, 0, 0, 0), nugget_kernel);
}

Kernel make_kernel(Covariance::Type type) {
  switch (type) {
    case Covariance::SPHERICAL:
      return spherical_kernel;
    case Covariance::GAUSSIAN:
      return gaussian_kernel;
    case Covariance::EXPONENTIAL:
      return exponential_kernel;
    case Covariance::IDW:
      return idw_kernel;
    default:
      return nugget_kernel;
  }
}

// The match is case-sensitive and nothing is reported for an unknown name: "Spherical" gives
// NUGGET, just as an empty name does.
Covariance::Type parse_cov_type(const std::string& name) {
  if (name == "spherical") return Covariance::SPHERICAL;
  if (name == "gaussian") return Covariance::GAUSSIAN;
  if (name == "exponential") return Covariance::EXPONENTIAL;
  if (name == "idw") return Covariance::IDW;
  return Covariance::NUGGET;
}

// The names are those parse_cov_type reads, so codes 1 to 5 survive a round trip. An unknown code
// such as 9 is written as "nugget" and comes back as 4.
std::string cov_type_name(Covariance::Type type) {
  switch (type) {
    case Covariance::SPHERICAL:
      return "spherical";
    case Covariance::GAUSSIAN:
      return "gaussian";
    case Covariance::EXPONENTIAL:
      return "exponential";
    case Covariance::IDW:
      return "idw";
    default:
      return "nugget";
  }
}

SpatialFunction create_cov_computer(const std::vector<Covariance>& covs, int resolution) {
  std::vector<Kernel> kernels;
  kernels.reserve(covs.size());
  // Kernels are chosen once here, not for each lag. Resolution 0 already counts as a request for
  // get_kernel; only negative values keep the structure's own kernel. The returned function holds
  // its own copies of both lists, so it may outlive the caller's.
  for (const auto& cov : covs) kernels.push_back(resolution < 0 ? cov.kernel : get_kernel(cov, resolution));
  // Evaluated for every pair of points by the estimators' workers: read-only,
  // no allocation.
  return [covs, kernels = std::move(kernels)](const Vector3d& lag) {
    double total = 0.0;
    // For a spherical sill of 0.7 and a nugget of 0.3, a lag at scaled distance 0.5 in the first
    // and beyond 1e-8 in the second gives 0.7 * (1 - 0.75 + 0.0625) = 0.21875; a zero lag gives
    // the full 1.0. An empty list gives 0.
    for (std::size_t i = 0; i < covs.size(); ++i) total += covs[i].sill * kernels[i](covs[i].anisotropy.distance(lag));
    return total;
  };
}

std::vector<std::vector<Covariance>> generate_covariances(const Ellipsoid& ellipsoid, int n_kernels,
                                                          Kernel cov_kernel, int n_covs, int seed,
                                                          double delta_angle, double min_str_range,
                                                          double max_str_range, double min_sill, double max_sill) {
  std::vector<std::vector<Covariance>> models;
  // This comes before the argument checks, so a request for no models returns an empty list even
  // with an invalid n_kernels or zero sills.
  if (n_covs <= 0) return models;
  // Either case leaves the base model (zero nugget) with a total sill of 0,
  // and the normalisation would turn its sills into NaN.
  if (n_kernels <= 0)
    throw std::invalid_argument("generate_covariances: n_kernels must be at least 1, got " +
                                std::to_string(n_kernels));
  if (min_sill == 0.0 && max_sill == 0.0)
    throw std::invalid_argument("generate_covariances: min_sill and max_sill are both 0, so no model has a sill");

  // One engine feeds every draw below and the final shuffle, so adding, dropping or reordering a
  // draw changes the models that a seed gives.
  RNG engine = make_engine(seed);
  const EllipsoidInfo info = ellipsoid.info();
  const double largest = std::max(info.r1, std::max(info.r2, info.r3));
  const std::size_t n_structures = static_cast<std::size_t>(n_kernels);

  models.reserve(static_cast<std::size_t>(n_covs));
  std::vector<Vector3d> shapes(n_structures);
  std::vector<double> sills(n_structures);
  std::vector<Ellipsoid> ellipsoids(n_structures);
  for (int i = 0; i < n_covs; ++i) {
    // Nested shapes: each structure's ranges grow from the previous ones and
    // are ordered largest first; together they span a drawn total range.
    double a_sum = 0.0, b_sum = 0.0, c_sum = 0.0, length_sum = 0.0;
    for (auto& shape : shapes) {
      // Each draw is added to the one before, so a <= b <= c, and the running sums keep that
      // order. With min_str_range 0.1 and draws 0.2, 0.3 and 0.4, the first structure has a = 0.3,
      // b = 0.6 and c = 1.0.
      const double a = uniform01(engine) + min_str_range;
      const double b = a + uniform01(engine);
      const double c = b + uniform01(engine);
      a_sum += a;
      b_sum += b;
      c_sum += c;
      const double d = Vector3d(c_sum, b_sum, a_sum).norm();
      const double u = uniform01(engine);
      // Dividing by d leaves only the proportions of the sums, so the length of the shape is u.
      // Sums of 1.0, 0.6 and 0.3 give d = 1.204, and u = 0.5 then gives about (0.415, 0.249,
      // 0.125).
      shape = Vector3d((c_sum / d) * u, (b_sum / d) * u, (a_sum / d) * u);
      length_sum += shape.norm();
    }
    const double total_range = uniform(engine, min_str_range, max_str_range);
    // The lengths of the shapes now add up to total_range: lengths 0.5 and 0.3 with a total of 0.4
    // become 0.25 and 0.15.
    for (auto& shape : shapes) shape = shape / length_sum * total_range;

    for (std::size_t k = 0; k < n_structures; ++k) {
      // Model 0 is the base model: each of its structures takes the given ellipsoid unchanged, and
      // its shapes, though drawn, are not used. The others turn each structure separately, by up
      // to delta_angle either way; with delta_angle 10 a draw of 0.75 adds 5 degrees.
      if (i > 0) {
        const double azimuth = info.azimuth + (-delta_angle + 2.0 * delta_angle * uniform01(engine));
        const double dip = info.dip + (-delta_angle + 2.0 * delta_angle * uniform01(engine));
        const double rake = info.rake + (-delta_angle + 2.0 * delta_angle * uniform01(engine));
        // Shapes are fractions of the largest base range, so a shape of (0.2, 0.1, 0.05) with a
        // largest range of 200 gives ranges 40, 20 and 10.
        const Vector3d ranges = largest * shapes[k];
        ellipsoids[k] = Ellipsoid(ranges[0], ranges[1], ranges[2], azimuth, dip, rake);
      } else {
        ellipsoids[k] = ellipsoid;
      }
      sills[k] = uniform(engine, min_sill, max_sill);
    }
    const double nugget = i > 0 ? uniform(engine, min_sill, max_sill) : 0.0;
    double total = 0.0;
    for (double s : sills) total += s;
    // The nugget must be in the total before the division below, or the sills would not sum to 1.
    // Sills of 0.5 and 0.9 with a nugget of 0.6 total 2.0 and become 0.25, 0.45 and 0.3.
    total += nugget;

    std::vector<Covariance> model;
    model.reserve(n_structures + 1);
    for (std::size_t k = 0; k < n_structures; ++k)
      model.emplace_back(Covariance::SPHERICAL, sills[k] / total, ellipsoids[k], cov_kernel);
    // The nugget is appended even when its sill is 0, so every model has n_kernels + 1 structures
    // with the nugget last.
    model.push_back(Covariance::nugget(nugget / total));
    models.push_back(std::move(model));
  }
  shuffle(models, engine);
  return models;
}

// Each structure is followed by a comma, the last one too, so a list ends in "},]" and an empty
// list is "[]". Sills follow the precision of the stream, while the ellipsoid's numbers have the
// fixed format of its to_string.
std::ostream& operator<<(std::ostream& os, const std::vector<Covariance>& covs) {
  os << "[";
  for (const auto& cov : covs)
    os << "{" << "sill:" << cov.sill << "," << "anisotropy:" << cov.anisotropy << "," << "type:"
       << cov_type_name(cov.type) << "}" << ",";
  return os << "]";
}

}  // namespace kestrune
