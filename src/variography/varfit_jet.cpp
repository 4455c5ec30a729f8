// The variogram-map residual over double and ceres::Jet<double, 7>. Every
// block of a fit evaluates the same model at the same parameter point, so
// each thread keeps the normalised model of the last few points it saw (one
// per stride pass of a Jet evaluation, whose lanes differ) and builds the
// anisotropy matrices once per point, not once per block.
#include "variography/varfit.hpp"

#include <cstring>
#include <vector>

#include "core/cov_jet.hpp"

namespace kestrune {

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same_bits(const Jet& a, const Jet& b) {
  if (!same_bits(a.a, b.a)) return false;
  for (int i = 0; i < 7; ++i)
    if (!same_bits(a.v[i], b.v[i])) return false;
  return true;
}

template <typename T>
struct ModelCache {
  struct Entry {
    int type = -1;  // -1: empty, never matched
    int n = 0;
    std::vector<T> key;
    CovFunction<T> cov;
  };
  std::vector<Entry> entries;
  std::size_t next = 0;
};

// The normalised nested model of a parameter block, from this thread's cache
// when the block is bit for bit one it has seen.
template <typename T>
const CovFunction<T>& normalized_model(int type, int n, const T* params) {
  using Entry = typename ModelCache<T>::Entry;
  thread_local ModelCache<T> cache;
  const std::size_t size = 7 * static_cast<std::size_t>(n) + 1;
  for (auto& entry : cache.entries) {
    if (entry.type != type || entry.n != n) continue;
    bool same = true;
    for (std::size_t i = 0; i < size && same; ++i) same = same_bits(entry.key[i], params[i]);
    if (same) return entry.cov;
  }
  // A Jet evaluation makes n + 1 passes over the block, one key each.
  const std::size_t capacity = static_cast<std::size_t>(n) + 2;
  CovFunction<T> cov = create_normalized_nested_cov<T>(Covariance::Type(type), n, params);
  std::vector<T> key(params, params + size);
  Entry* entry;
  if (cache.entries.size() < capacity) {
    entry = &cache.entries.emplace_back();
  } else {
    // The oldest entry goes: a Jet evaluation cycles through its passes.
    cache.next %= cache.entries.size();
    entry = &cache.entries[cache.next++];
  }
  entry->type = -1;  // unmatched until whole
  entry->key.swap(key);
  entry->cov = std::move(cov);
  entry->n = n;
  entry->type = type;
  return entry->cov;
}

}  // namespace

template <typename T>
bool VarfitOptimization::operator()(T const* const* parameters, T* residuals) const {
  return errors->guard([&] {
    const CovFunction<T>& model = normalized_model<T>(cov_type, n_structures, parameters[0]);
    const Vector3<T> h = lag.cast<T>();
    const T r = 2.0 * (1.0 - model(h) - gamma);
    residuals[0] = weight * soft_residual<T>(r, 0.5);
    return true;
  });
}

template bool VarfitOptimization::operator()<double>(double const* const*, double*) const;
template bool VarfitOptimization::operator()<Jet>(Jet const* const*, Jet*) const;

}  // namespace kestrune
