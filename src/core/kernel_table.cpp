// Tabulated kernels of codes 1 to 3: one process-wide table per code, filled
// from the code's own plain kernel (never from a caller's kernel function, so
// that no covariance can change what later covariances of its code see).
// A table is immutable once published: a request at another resolution builds
// a new table and swaps the pointer under the kernel-table mutex, while the
// kernels handed out earlier keep the table they were made with.
#include <pthread.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/covariance.hpp"

namespace kestrune {

namespace {

using Table = std::shared_ptr<const std::vector<double>>;

bool is_tabulated(Covariance::Type type) {
  return type == Covariance::SPHERICAL || type == Covariance::GAUSSIAN || type == Covariance::EXPONENTIAL;
}

// The kernel-table mutex: only this file takes it. Constant-initialised, so
// it exists from load, before any kernel can be requested.
std::mutex kernel_table_mutex;

// The slots of codes 1, 2 and 3; read and written only under the mutex.
std::array<Table, 3>& table_slots() {
  static std::array<Table, 3> slots;
  return slots;
}

double closed_form(Covariance::Type type, double x) {
  switch (type) {
    case Covariance::GAUSSIAN:
      return gaussian_kernel(x);
    case Covariance::EXPONENTIAL:
      return exponential_kernel(x);
    default:  // spherical, beyond the table's range [0, 1)
      return 0.0;
  }
}

Table table_of(Covariance::Type type, int resolution) {
  std::lock_guard<std::mutex> lock(kernel_table_mutex);
  Table& slot = table_slots()[static_cast<std::size_t>(type) - 1];
  const std::size_t n = static_cast<std::size_t>(resolution);
  if (!slot || slot->size() != n) {
    auto values = std::make_shared<std::vector<double>>(n);
    const Kernel plain = make_kernel(type);
    const double denominator = static_cast<double>(resolution);
    for (std::size_t i = 0; i < n; ++i) (*values)[i] = plain(static_cast<double>(i) / denominator);
    slot = std::move(values);
  }
  return slot;
}

void lock_for_fork() { kernel_table_mutex.lock(); }
void unlock_after_fork() { kernel_table_mutex.unlock(); }

}  // namespace

void keep_kernel_tables_across_forks() {
  static std::once_flag once;
  std::call_once(once, [] { pthread_atfork(&lock_for_fork, &unlock_after_fork, &unlock_after_fork); });
}

Kernel get_kernel(const Covariance& cov, int resolution) {
  const Covariance::Type type = cov.type;
  if (!is_tabulated(type)) return cov.kernel;
  if (resolution <= 0) return [type](double h) { return closed_form(type, std::abs(h)); };

  const Table table = table_of(type, resolution);
  const double n = static_cast<double>(resolution);
  return [table, n, type](double h) {
    const double x = std::abs(h);
    const double scaled = n * x;
    // The range test also sends NaN to the closed form.
    if (scaled >= 0.0 && scaled < n) return (*table)[static_cast<std::size_t>(static_cast<std::int32_t>(scaled))];
    return closed_form(type, x);
  };
}

}  // namespace kestrune
