// Differentiable covariance builders for the least-squares fits: templates
// over double (plain evaluation) and Jet (forward-mode derivatives). Angles
// are radians taken as they are. Compiled once per scalar type, in
// cov_jet.cpp and cov_jet_jet.cpp.
//
// Parameter layouts: one structure is [sill, r1, r2, r3, a1, a2, a3]
// (kStructureParameters scalars); a nested model of n structures is the n
// blocks in order followed by the nugget.
#pragma once

#include <cmath>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "core/covariance.hpp"
#include "fit/jet.hpp"

namespace kestrune {

// The scalars of one structure: sill, three ranges, three angles. That a Jet
// has as many lanes is a coincidence; a fit of n structures has
// kStructureParameters n + 1 parameters, whatever the lanes.
inline constexpr int kStructureParameters = 7;

template <typename T>
using Vector3 = Eigen::Matrix<T, 3, 1>;
template <typename T>
using Matrix3 = Eigen::Matrix<T, 3, 3>;
template <typename T>
using CovFunction = std::function<T(const Vector3<T>&)>;

// Thresholds and branches look at the value only, never at the lanes.
inline double value_of(double x) { return x; }
inline double value_of(const Jet& x) { return x.a; }

inline Vector3<Jet> to_jet_vec3(const Vector3d& v) { return Vector3<Jet>(Jet(v[0]), Jet(v[1]), Jet(v[2])); }
inline Vector3<Jet> zero_jet_vec3() { return Vector3<Jet>(Jet(0.0), Jet(0.0), Jet(0.0)); }

template <typename T>
struct generic_cov_structure {
  generic_cov_structure()
      : type(Covariance::NUGGET), sill(0.0), r1(0.0), r2(0.0), r3(0.0), a1(0.0), a2(0.0), a3(0.0) {}
  // Reads one structure's block [sill, r1, r2, r3, a1, a2, a3].
  generic_cov_structure(Covariance::Type type_, const T* block)
      : type(type_),
        sill(block[0]),
        r1(block[1]),
        r2(block[2]),
        r3(block[3]),
        a1(block[4]),
        a2(block[5]),
        a3(block[6]) {}

  Covariance::Type type;
  T sill, r1, r2, r3, a1, a2, a3;
};

// S * (Rx(a3) * Ry(a2)) * Rz(a1), S = diag(1/r1, 1/r2, 1/r3): the composition
// of the Ellipsoid, with a1 = 90 - azimuth, a2 = -dip, a3 = rake in radians.
template <typename T>
Matrix3<T> anisotropy_matrix(T r1, T r2, T r3, const T& a1, const T& a2, const T& a3) {
  using std::cos;
  using std::sin;
  for (T* r : {&r1, &r2, &r3})
    if (value_of(*r) <= 1e-30) *r = T(1.0);
  const T zero(0.0), one(1.0);
  const T c1 = cos(a1), s1 = sin(a1), c2 = cos(a2), s2 = sin(a2), c3 = cos(a3), s3 = sin(a3);
  Matrix3<T> rz, ry, rx;
  rz << c1, s1, zero, -s1, c1, zero, zero, zero, one;
  ry << c2, zero, -s2, zero, one, zero, s2, zero, c2;
  rx << one, zero, zero, zero, c3, s3, zero, -s3, c3;
  const Matrix3<T> rxy = rx * ry;
  Matrix3<T> m = rxy * rz;
  const T scale[3] = {one / r1, one / r2, one / r3};
  for (int i = 0; i < 3; ++i) m.row(i) *= scale[i];
  return m;
}

// sin and cos of one angle; for a Jet, ceres' sin and cos from one
// evaluation of each.
inline void sin_cos(double a, double* s, double* c) {
  *s = std::sin(a);
  *c = std::cos(a);
}
inline void sin_cos(const Jet& a, Jet* s, Jet* c) {
  const double sa = std::sin(a.a), ca = std::cos(a.a);
  *s = Jet(sa, ca * a.v);
  *c = Jet(ca, -sa * a.v);
}

// anisotropy_matrix with the rotations multiplied out by hand: every entry
// of Rx Ry Rz is a sum of at most two nonzero products, so leaving out the
// products by 0 and 1 gives the same values for a third of the arithmetic.
template <typename T>
Matrix3<T> expanded_anisotropy_matrix(T r1, T r2, T r3, const T& a1, const T& a2, const T& a3) {
  for (T* r : {&r1, &r2, &r3})
    if (value_of(*r) <= 1e-30) *r = T(1.0);
  const T one(1.0);
  T c1, s1, c2, s2, c3, s3;
  sin_cos(a1, &s1, &c1);
  sin_cos(a2, &s2, &c2);
  sin_cos(a3, &s3, &c3);
  const T s3s2 = s3 * s2, c3s2 = c3 * s2;
  const T scale[3] = {one / r1, one / r2, one / r3};
  Matrix3<T> m;
  m << c2 * c1, c2 * s1, -s2,                          //
      s3s2 * c1 - c3 * s1, s3s2 * s1 + c3 * c1, s3 * c2,  //
      c3s2 * c1 + s3 * s1, c3s2 * s1 - s3 * c1, c3 * c2;
  for (int i = 0; i < 3; ++i) m.row(i) *= scale[i];
  return m;
}

// The kernel of `type` at the scaled distance x, for models that are values;
// the closures of create_cov_kernel call it.
template <typename T>
T cov_kernel(Covariance::Type type, const T& x) {
  using std::exp;
  switch (type) {
    case Covariance::SPHERICAL:
      if (value_of(x) > 1.0) return T(0.0);
      return T(1.0) - 1.5 * x + 0.5 * x * x * x;
    case Covariance::GAUSSIAN:
      return exp(-3.0 * x * x);
    case Covariance::EXPONENTIAL:
      return exp(-3.0 * x);
    case Covariance::IDW:
      return value_of(x) < 1e-6 ? T(1000000.0) : T(1.0) / (x * x);
    default:
      return value_of(x) < 1e-30 ? T(1.0) : T(0.0);
  }
}

template <typename T>
std::function<T(const T&)> create_cov_kernel(Covariance::Type type) {
  switch (type) {
    case Covariance::SPHERICAL:
      return [](const T& x) -> T { return cov_kernel<T>(Covariance::SPHERICAL, x); };
    case Covariance::GAUSSIAN:
      return [](const T& x) -> T { return cov_kernel<T>(Covariance::GAUSSIAN, x); };
    case Covariance::EXPONENTIAL:
      return [](const T& x) -> T { return cov_kernel<T>(Covariance::EXPONENTIAL, x); };
    case Covariance::IDW:
      return [](const T& x) -> T { return cov_kernel<T>(Covariance::IDW, x); };
    default:
      return [](const T& x) -> T { return cov_kernel<T>(Covariance::NUGGET, x); };
  }
}

// |M h|. The square root has an infinite slope at 0, so its lanes there would
// be 0 * inf = NaN and poison the solver; the scaled length of the zero lag is
// 0 whatever the parameters, so its derivative is the limit 0. A lag of
// doubles (L) spares the products by its zero lanes.
//
// Over Jets, M h is written out row by row, the first product plus the sum of
// the other two (the order in which Eigen's product of a 3 x 3 Jet matrix
// adds them, so the same bits). This is the innermost step of every
// covariance fit; through Eigen the product stayed an out-of-line call of its
// own, and the fits took a quarter longer.
template <typename T, typename L = T>
T scaled_distance(const Matrix3<T>& m, const Vector3<L>& lag) {
  using std::sqrt;
  Vector3<T> s;
  if constexpr (std::is_same_v<T, double>) {
    s = m * lag;
  } else {
    for (int i = 0; i < 3; ++i) s[i] = m(i, 0) * lag[0] + (m(i, 1) * lag[1] + m(i, 2) * lag[2]);
  }
  const T squared = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
  if (value_of(squared) == 0.0) return T(0.0);
  return sqrt(squared);
}

template <typename T>
CovFunction<T> create_cov(const Covariance::Type& type, const T& sill, const T& r1, const T& r2, const T& r3,
                          const T& a1, const T& a2, const T& a3) {
  std::function<T(const T&)> kernel = create_cov_kernel<T>(type);
  const Matrix3<T> m = anisotropy_matrix<T>(r1, r2, r3, a1, a2, a3);
  return [kernel = std::move(kernel), m, sill](const Vector3<T>& lag) -> T {
    return sill * kernel(scaled_distance<T>(m, lag));
  };
}

template <typename T>
CovFunction<T> structure_to_cov(const generic_cov_structure<T>& s) {
  return create_cov<T>(s.type, s.sill, s.r1, s.r2, s.r3, s.a1, s.a2, s.a3);
}

// The structures summed in order, then a nugget on the raw lag length (no
// anisotropy): nugget below 1e-10, else 0.
template <typename T>
CovFunction<T> create_nested_cov(const std::vector<generic_cov_structure<T>>& structures, T nugget) {
  std::vector<CovFunction<T>> parts;
  parts.reserve(structures.size());
  for (const auto& s : structures) parts.push_back(structure_to_cov<T>(s));
  return [parts = std::move(parts), nugget](const Vector3<T>& lag) -> T {
    T total(0.0);
    for (const auto& part : parts) total += part(lag);
    const double x = value_of(lag[0]), y = value_of(lag[1]), z = value_of(lag[2]);
    total += std::sqrt(x * x + y * y + z * z) < 1e-10 ? nugget : T(0.0);
    return total;
  };
}

// A nested model of n structures of one code read from a block of
// kStructureParameters n + 1 scalars, sills and nugget divided by their total
// (nugget added first).
template <typename T>
CovFunction<T> create_normalized_nested_cov(const Covariance::Type& type, int n, const T* params) {
  const int count = n > 0 ? n : 0;
  T total = params[kStructureParameters * count];
  for (int k = 0; k < count; ++k) total += params[kStructureParameters * k];
  std::vector<generic_cov_structure<T>> structures;
  structures.reserve(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    generic_cov_structure<T> s(type, params + kStructureParameters * k);
    s.sill = params[kStructureParameters * k] / total;
    structures.push_back(std::move(s));
  }
  return create_nested_cov<T>(structures, params[kStructureParameters * count] / total);
}

// The model of create_normalized_nested_cov as a value, with no closure: the
// constructor reads the block once and builds every structure's share and
// matrix, so that a cost term evaluates it at all the lags of its residual
// block without rebuilding them. Same operations in the same order, so the
// same values.
template <typename T>
class NormalizedNestedCov {
 public:
  NormalizedNestedCov(Covariance::Type type, int n, const T* params);

  T operator()(const Vector3d& lag) const;

 private:
  struct Structure {
    T share;
    Matrix3<T> m;
  };
  Covariance::Type type_;
  std::vector<Structure> structures_;
  T nugget_share_;
};

template <typename T>
NormalizedNestedCov<T>::NormalizedNestedCov(Covariance::Type type, int n, const T* params) : type_(type) {
  // kStructureParameters n + 1 scalars, the nugget last.
  const int count = n > 0 ? n : 0;
  T total = params[kStructureParameters * count];
  for (int k = 0; k < count; ++k) total += params[kStructureParameters * k];
  structures_.reserve(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    const T* s = params + kStructureParameters * k;
    structures_.push_back({s[0] / total, expanded_anisotropy_matrix<T>(s[1], s[2], s[3], s[4], s[5], s[6])});
  }
  nugget_share_ = params[kStructureParameters * count] / total;
}

template <typename T>
T NormalizedNestedCov<T>::operator()(const Vector3d& lag) const {
  T sum(0.0);
  for (const Structure& s : structures_) sum += s.share * cov_kernel<T>(type_, scaled_distance<T>(s.m, lag));
  const double x = lag[0], y = lag[1], z = lag[2];
  sum += std::sqrt(x * x + y * y + z * z) < 1e-10 ? nugget_share_ : T(0.0);
  return sum;
}

// Damps residuals beyond 1 to grow like |r|^p: sign(r) (|r|^p / p - 1/p + 1),
// continuous with its slope at +-1; inside (and for NaN) r is returned as is.
template <typename T>
T soft_residual(const T& r, double p) {
  using std::abs;
  using std::pow;
  const double v = value_of(r);
  if (!(std::abs(v) > 1.0)) return r;
  const double sign = v > 0.0 ? 1.0 : -1.0;
  return sign * (pow(abs(r), p) / p - 1.0 / p + 1.0);
}

#define KESTRUNE_COV_JET_TEMPLATES(PREFIX, T)                                                                  \
  PREFIX Matrix3<T> anisotropy_matrix<T>(T, T, T, const T&, const T&, const T&);                              \
  PREFIX std::function<T(const T&)> create_cov_kernel<T>(Covariance::Type);                                   \
  PREFIX T scaled_distance<T>(const Matrix3<T>&, const Vector3<T>&);                                          \
  PREFIX CovFunction<T> create_cov<T>(const Covariance::Type&, const T&, const T&, const T&, const T&,         \
                                      const T&, const T&, const T&);                                         \
  PREFIX CovFunction<T> structure_to_cov<T>(const generic_cov_structure<T>&);                                 \
  PREFIX CovFunction<T> create_nested_cov<T>(const std::vector<generic_cov_structure<T>>&, T);                \
  PREFIX CovFunction<T> create_normalized_nested_cov<T>(const Covariance::Type&, int, const T*);              \
  PREFIX T soft_residual<T>(const T&, double);                                                                \
  PREFIX T cov_kernel<T>(Covariance::Type, const T&);                                                         \
  PREFIX Matrix3<T> expanded_anisotropy_matrix<T>(T, T, T, const T&, const T&, const T&);                     \
  PREFIX class NormalizedNestedCov<T>;

KESTRUNE_COV_JET_TEMPLATES(extern template, double)
KESTRUNE_COV_JET_TEMPLATES(extern template, Jet)

}  // namespace kestrune
