// Process-wide objects that exist from the moment the library is loaded.
// They are defined together in globals.cpp so that their construction order
// (and hence their reverse destruction order at unload) is the order below.
#pragma once

#include <memory>
#include <mutex>

namespace kestrune {

// Serialises calls into Python transiogram kernels.
std::mutex& transiogram_kernel_mutex();

// Holder of the mutex taken around calls into Python error functions; empty
// until the module body fills it at import.
std::shared_ptr<std::mutex>& callback_mutex_holder();

// Guards the process-wide tabulated kernels.
std::mutex& kernel_table_mutex();

// pi, computed once as acos(-1).
extern const double PI;

}  // namespace kestrune
