#include "core/globals.hpp"

#include <cmath>

namespace kestrune {
namespace {
// Definition order is construction order; destruction runs in reverse.
std::mutex g_transiogram_kernel_mutex;
std::shared_ptr<std::mutex> g_callback_mutex_holder;
std::mutex g_kernel_table_mutex;
}  // namespace

const double PI = std::acos(-1.0);

std::mutex& transiogram_kernel_mutex() { return g_transiogram_kernel_mutex; }
std::shared_ptr<std::mutex>& callback_mutex_holder() { return g_callback_mutex_holder; }
std::mutex& kernel_table_mutex() { return g_kernel_table_mutex; }

}  // namespace kestrune
