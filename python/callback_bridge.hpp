// The one bridge through which C++ calls Python callables (error functions,
// transiogram kernels, solver callbacks). The order of locks is fixed: a
// thread waits for a callback mutex only without the interpreter lock (a
// caller holding it releases it, takes the mutex, then takes it back), and a
// thread that already holds the mutex (a callable calling back into the
// library) goes straight in. A Python error becomes pybind11::error_already_set,
// which the parallel loop carries to the calling thread like any exception.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "core/callback_lock.hpp"

namespace kestrune {

// The process-wide mutexes of the calls into Python. They are the bridge's,
// not the core's, because only the bindings call Python; module.cpp defines
// them with the rest of the process-wide set-up, and makes them anew in a
// forked child (unless the forking thread holds one).

// Serialises calls into Python transiogram kernels.
std::mutex& transiogram_kernel_mutex();

// Holder of the mutex taken around calls into Python error functions; empty
// until the module body fills it at import.
std::shared_ptr<std::mutex>& callback_mutex_holder();

// Runs call() with `mutex` and the interpreter lock held.
template <class Call>
auto with_python(std::mutex& mutex, Call&& call) -> decltype(call()) {
  if (this_thread_holds(mutex)) {
    pybind11::gil_scoped_acquire gil;
    return call();
  }
  std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
  if (PyGILState_Check()) {
    pybind11::gil_scoped_release release;
    lock.lock();
  } else {
    lock.lock();
  }
  const HeldMark mark(mutex);
  pybind11::gil_scoped_acquire gil;
  return call();
}

// The result of a Python callable as R. What does not convert raises
// TypeError naming the callable by the parameter it was given as and what it
// must return ("python_callback must return a float, got str"), where
// pybind11 would say "Unable to cast Python instance ... to C++ type '?'";
// an int that a float cannot hold raises OverflowError, as float() does.
template <class R>
R callback_result(const pybind11::handle& result, const std::string& callback, const char* expected) {
  pybind11::detail::make_caster<R> caster;
  if (!caster.load(result, true)) {
    if (std::is_floating_point_v<R> && PyLong_Check(result.ptr()))
      throw std::overflow_error(callback + " must return " + expected + ", got an int too large to convert to float");
    throw pybind11::type_error(callback + " must return " + expected + ", got " + Py_TYPE(result.ptr())->tp_name);
  }
  return pybind11::detail::cast_op<R>(std::move(caster));
}

// A Python object held by C++ values (std::function closures) that are copied
// and destroyed on threads without the interpreter lock: copies share one
// reference, and the last one takes the lock to drop it.
using SharedPyObject = std::shared_ptr<const pybind11::object>;

inline SharedPyObject share_python_object(pybind11::object object) {
  return SharedPyObject(new pybind11::object(std::move(object)), [](const pybind11::object* p) {
    if (!Py_IsInitialized()) {  // at exit the reference goes with the interpreter
      const_cast<pybind11::object*>(p)->release();
      delete p;
      return;
    }
    pybind11::gil_scoped_acquire gil;
    delete p;
  });
}

// A Python callable as the std::function the core expects: each call takes
// `mutex` (process-wide, so it outlives the function) and the interpreter
// lock, converts the arguments, calls, and converts the result to R (a result
// of another type raises the TypeError of callback_result, naming the
// callable as `name` and the result it must give as `expected`).
template <class R, class... Args>
std::function<R(Args...)> python_function(pybind11::object callable, std::mutex& mutex, std::string name,
                                          const char* expected) {
  SharedPyObject held = share_python_object(std::move(callable));
  return [held, &mutex, name = std::move(name), expected](Args... args) -> R {
    return with_python(mutex, [&]() -> R {
      pybind11::object result = (*held)(args...);
      if constexpr (std::is_void_v<R>) {
        return;
      } else {
        return callback_result<R>(result, name, expected);
      }
    });
  };
}

}  // namespace kestrune
