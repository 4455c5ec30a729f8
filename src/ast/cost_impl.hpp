// Definitions of the cost objects, included only by the two files that
// compile them (cost.cpp for double, whose cost serves Python alone, and
// cost_jet.cpp for the Jets the solver differentiates with).
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "algebra/jet_matrix.hpp"
#include "ast/ast.hpp"
#include "ast/cost.hpp"
#include "fit/least_squares.hpp"

namespace kestrune {

namespace detail {

// Ceres passes doubles when it wants residuals only: constant Jets then.
inline Jet parameter_jet(double x) { return Jet(x); }
inline const Jet& parameter_jet(const Jet& x) { return x; }
inline void write_residual(const Jet& r, double* out) { *out = r.a; }
inline void write_residual(const Jet& r, Jet* out) { *out = r; }

// Runs body() under the solve's mutex. With `errors`, an exception is kept
// there and the evaluation reported failed; once one is kept, every later
// evaluation fails at once, since the solve can only end in that error.
template <class Body>
bool evaluate_cost(FirstError* errors, std::mutex& mutex, Body&& body) {
  const auto locked = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return body();
  };
  if (errors == nullptr) return locked();
  if (errors->failed()) return false;
  return errors->guard(locked);
}

template <typename Function>
void require_function(const std::shared_ptr<Function>& function) {
  if (!function) throw std::invalid_argument("a cost needs a function");
}

}  // namespace detail

template <typename T>
AbstractScalarCost<T>::AbstractScalarCost(const std::shared_ptr<typename ast_of<T>::Function>& function_,
                                          std::shared_ptr<std::mutex> mutex, FirstError* errors_)
    : scalar_fn((detail::require_function(function_), function_->scalar_function())),
      function(function_),
      n_args(static_cast<std::int32_t>(function_->args.size())),
      solver_mutex(mutex ? std::move(mutex) : std::make_shared<std::mutex>()),
      errors(errors_) {}

template <typename T>
template <typename U>
bool AbstractScalarCost<T>::operator()(const U* const* parameters, U* residuals) const {
  return detail::evaluate_cost(errors, *solver_mutex, [&] {
    JetList<T> x(static_cast<std::size_t>(n_args));
    for (std::int32_t i = 0; i < n_args; ++i) x.values[i] = detail::parameter_jet(parameters[0][i]);
    detail::write_residual(scalar_fn(x), residuals);
    return true;
  });
}

template <typename T>
AbstractVectorCost<T>::AbstractVectorCost(const std::shared_ptr<typename ast_of<T>::Function>& function_,
                                          std::shared_ptr<std::mutex> mutex, FirstError* errors_)
    : vector_fn((detail::require_function(function_), function_->transformation_function())),
      function(function_),
      solver_mutex(mutex ? std::move(mutex) : std::make_shared<std::mutex>()),
      errors(errors_) {
  block_sizes.reserve(function->args.size());
  for (const auto& a : function->args)
    block_sizes.push_back(a->variable_type == value_kind::scalar ? 1 : static_cast<int>(a->vector_value->size()));
  if (function->variable_type == value_kind::scalar) {
    residual_count = 1;
  } else {
    // The Function node's own evaluation keeps the body's vector as its value.
    residual_count = static_cast<std::int32_t>(function->eval_vector().size());
  }
}

template <typename T>
template <typename U>
bool AbstractVectorCost<T>::operator()(const U* const* parameters, U* residuals) const {
  return detail::evaluate_cost(errors, *solver_mutex, [&] {
    JetMatrix<T> m(block_sizes.size());
    for (std::size_t i = 0; i < block_sizes.size(); ++i) {
      m.rows[i].reserve(static_cast<std::size_t>(block_sizes[i]));
      for (int k = 0; k < block_sizes[i]; ++k) m.rows[i].push_back(detail::parameter_jet(parameters[i][k]));
    }
    const JetList<T> r = vector_fn(m);
    if (r.size() != static_cast<std::size_t>(residual_count))
      throw std::runtime_error("a vector cost's function returned " + detail::count_of(r.size(), "value") +
                               " where " + detail::count_of(static_cast<std::size_t>(residual_count), "residual") +
                               " were declared");
    for (std::int32_t k = 0; k < residual_count; ++k) detail::write_residual(r.values[k], residuals + k);
    return true;
  });
}

}  // namespace kestrune
