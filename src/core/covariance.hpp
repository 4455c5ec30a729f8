// Covariance models: a structure is a sill, a kernel type code, an Ellipsoid
// that scales lags and a kernel of the scaled distance; a model is a list of
// structures summed. Codes and names are shared by every part of the library
// (covariances, simulators, fits, projections); unknown codes act as nugget.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/ellipsoid.hpp"
#include "core/spatial_function.hpp"

namespace kestrune {

// A kernel as a function of the scaled distance.
using Kernel = std::function<double(double)>;

// Inline so that the estimators' inner loops can evaluate them without a
// call; the comparisons are written so that NaN takes the polynomial branch
// of the spherical kernel and the second branch of the nugget and idw kernels.
inline double spherical_kernel(double h) {
  if (h > 1.0) return 0.0;
  return 1.0 - 1.5 * h + 0.5 * h * h * h;
}
inline double gaussian_kernel(double h) { return std::exp(-3.0 * h * h); }
inline double exponential_kernel(double h) { return std::exp(-3.0 * h); }
inline double nugget_kernel(double h) { return h < 1e-8 ? 1.0 : 0.0; }
inline double idw_kernel(double h) { return h < 1e-6 ? 1000000.0 : 1.0 / (h * h); }

class Covariance {
 public:
  // Any other value of the 32 bits behaves as NUGGET.
  enum Type : std::int32_t { SPHERICAL = 1, GAUSSIAN = 2, EXPONENTIAL = 3, NUGGET = 4, IDW = 5 };

  Covariance(Type type_, double sill_, const Ellipsoid& anisotropy_, Kernel kernel_)
      : type(type_), sill(sill_), anisotropy(anisotropy_), kernel(std::move(kernel_)) {}

  static Covariance spherical(double sill, const Ellipsoid& ellipsoid);
  static Covariance gaussian(double sill, const Ellipsoid& ellipsoid);
  static Covariance exponential(double sill, const Ellipsoid& ellipsoid);
  // Ranges 1, 1, 1 and angles 0, 0, 0: a pure rotation, which keeps lengths.
  static Covariance nugget(double sill);

  // C(h) = sill * kernel(|A h|).
  double operator()(const Vector3d& lag) const { return sill * kernel(anisotropy.distance(lag)); }

  Type type;
  double sill;
  Ellipsoid anisotropy;
  Kernel kernel;
};

// The plain kernel of a code; every code but 1, 2, 3 and 5 gives the nugget.
Kernel make_kernel(Covariance::Type type);
// Byte-for-byte: "spherical" 1, "gaussian" 2, "exponential" 3, "idw" 5, else 4.
Covariance::Type parse_cov_type(const std::string& name);
std::string cov_type_name(Covariance::Type type);

// The sum over the list of sill_i * kernel_i(|A_i h|). A negative resolution
// uses each structure's own kernel; otherwise each kernel comes from
// get_kernel at that resolution.
SpatialFunction create_cov_computer(const std::vector<Covariance>& covs, int resolution);

// A kernel tabulated at steps of 1/resolution for codes 1 to 3 (a step
// function below distance 1, the closed form beyond); a copy of the
// structure's own kernel for any other code. The tables are process-wide and
// always hold the plain kernel of their code.
Kernel get_kernel(const Covariance& cov, int resolution);

// Makes every fork of the process wait for a table being built and hold the
// tables' lock across the fork, so that a child starts with it free. Its
// holders wait for nothing else. Registered once per process, at import.
void keep_kernel_tables_across_forks();

// Random nested models scattered around a base ellipsoid: n_covs lists of
// n_kernels structures of code 1 with kernel cov_kernel plus a nugget, sills
// normalised to sum 1; the base model (base ellipsoid, zero nugget) is among
// them at a random position.
std::vector<std::vector<Covariance>> generate_covariances(const Ellipsoid& ellipsoid, int n_kernels,
                                                          Kernel cov_kernel, int n_covs, int seed,
                                                          double delta_angle, double min_str_range,
                                                          double max_str_range, double min_sill, double max_sill);

std::ostream& operator<<(std::ostream& os, const std::vector<Covariance>& covs);

}  // namespace kestrune
