// The module entry point and its body: process-wide set-up, the two
// thread-count functions, then every group's registration in a fixed order.
// The order of the calls is the order in which Python sees the names.
#include "convert.hpp"

#include <pthread.h>

#include <memory>
#include <mutex>
#include <new>

#include "callback_bridge.hpp"
#include "core/console.hpp"
#include "core/covariance.hpp"
#include "core/threads.hpp"
#include "registration.hpp"
#include "simulation/fft_threads.hpp"

namespace py = pybind11;

namespace kestrune {

namespace {
// The callback bridge's mutexes. A std::mutex and an empty std::shared_ptr are
// constant-initialised: both exist from load, before any code runs, whatever
// the order of the module's files; the body below fills the holder at import.
// At unload the holder drops the callback mutex; nothing else runs.
std::mutex g_transiogram_kernel_mutex;
std::shared_ptr<std::mutex> g_callback_mutex_holder;
}  // namespace

std::mutex& transiogram_kernel_mutex() { return g_transiogram_kernel_mutex; }
std::shared_ptr<std::mutex>& callback_mutex_holder() { return g_callback_mutex_holder; }

namespace {

// A child forked while another thread held a callback mutex (inside a Python
// callable, or waiting there for the interpreter lock) would wait for it for
// ever: that thread is not in the child. The fork cannot wait for the mutex
// instead, as it does for the FFT and console locks: the forking thread
// usually holds the interpreter lock, which the holder may be waiting for,
// and the callable may itself be waiting for the forking thread. So the
// child, which runs the forking thread alone, makes each mutex anew, unless
// that very thread holds it (it forked from inside a callable, and frees it
// when the callable returns).
void renew_unless_held(std::mutex& mutex) {
  if (!this_thread_holds(mutex)) new (&mutex) std::mutex();
}

void renew_callback_mutexes_in_child() {
  renew_unless_held(g_transiogram_kernel_mutex);
  if (g_callback_mutex_holder) renew_unless_held(*g_callback_mutex_holder);
}

// Everything the module keeps across a fork, registered once. The handlers
// that take locks before a fork run in the reverse order of registration:
// the FFT mutex first (its holders may take the kernel table's and print),
// then the kernel table's, then the console's, then OpenMP's idle threads
// are ended.
void keep_state_across_forks() {
  static std::once_flag once;
  std::call_once(once, [] {
    keep_threads_across_forks();
    keep_console_across_forks();
    keep_kernel_tables_across_forks();
    fft::init_fft_threads();
    pthread_atfork(nullptr, nullptr, &renew_callback_mutexes_in_child);
  });
}

}  // namespace

void init_module(py::module_& m) {
  callback_mutex_holder() = std::make_shared<std::mutex>();
  keep_state_across_forks();
  fft::set_fft_n_threads(0);

  m.def(
      "set_fft_n_threads", [](int n_threads) { fft::set_fft_n_threads(n_threads); }, py::arg("n_threads") = 0);
  m.def(
      "check_n_threads", [](int n_threads) { return check_n_threads(n_threads); }, py::arg("n_threads") = 0);

  register_geometry_module(m);
  register_covariance_module(m);
  register_grid_module(m);
  register_simulation_module(m);
  register_fim_module(m);
  register_tbsim_module(m);
  register_distribution_module(m);
  register_estimation_module(m);
  register_variogram_module(m);
  register_cross_validation_module(m);
  register_optimization_module(m);
  register_fft_module(m);
  register_ppmt_module(m);
  register_algebra_module(m);
  register_ceres_module(m);
  register_categorical_module(m);

  // Last: it wraps every function above that takes a list of points or numbers.
  name_list_arguments(m);
}

}  // namespace kestrune

// PYBIND11_MODULE checks the interpreter's major.minor version against the
// one the module was compiled for, and turns a failure of the body into an
// ImportError ("initialization failed" with the Python error as its cause).
PYBIND11_MODULE(kestrune, m) { kestrune::init_module(m); }
