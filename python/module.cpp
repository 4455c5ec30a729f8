// The module entry point and its body: process-wide set-up, the two
// thread-count functions, then every group's registration in a fixed order.
// The order of the calls is the order in which Python sees the names.
#include "convert.hpp"

#include <memory>
#include <mutex>

#include "callback_bridge.hpp"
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

void init_module(py::module_& m) {
  callback_mutex_holder() = std::make_shared<std::mutex>();
  keep_threads_across_forks();
  fft::init_fft_threads();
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
