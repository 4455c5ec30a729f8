// The cost objects of the expression solver: a Function node as a residual.
// A solve shares one mutex among all its costs, because costs share argument
// variables and sub-expressions whose caches every evaluation writes; it also
// shares where the first exception of its functors is kept, since none may
// cross ceres::Solve (on a Ceres worker thread that would end the process).
// The functors are compiled for Jets alone, in cost_jet.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ast/ast.hpp"

namespace kestrune {

class FirstError;

// One residual: argument i of the function takes value i of the single
// parameter block. Ceres calls the functor with doubles when it needs
// residuals only and with Jets (their lanes seeded) for Jacobians.
template <typename T>
struct AbstractScalarCost {
  // Takes the function's ScalarFunction once. Without a mutex the cost gets
  // one of its own. Without `errors` an exception leaves the functor; with
  // it the functor keeps it there and reports a failed evaluation.
  explicit AbstractScalarCost(const std::shared_ptr<typename ast_of<T>::Function>& function,
                              std::shared_ptr<std::mutex> mutex = nullptr, FirstError* errors = nullptr);
  AbstractScalarCost(const AbstractScalarCost&) = delete;
  AbstractScalarCost& operator=(const AbstractScalarCost&) = delete;

  // U is double or Jet. Holds solver_mutex from the first write into the
  // arguments until the residual is written.
  template <typename U>
  bool operator()(const U* const* parameters, U* residuals) const;

  typename ast_of<T>::ScalarFunction scalar_fn;
  std::shared_ptr<typename ast_of<T>::Function> function;
  std::int32_t n_args = 0;
  std::shared_ptr<std::mutex> solver_mutex;
  FirstError* errors = nullptr;  // not owned; kept by the solve
};

// A residual vector: argument i of the function takes parameter block i,
// whole for a vector argument, its first value for a scalar one. Built for
// Jets alone.
template <typename T>
struct AbstractVectorCost {
  // For a function of vector kind, evaluates its body at the arguments'
  // current values and keeps that vector as the function's own; its length is
  // the number of residuals (which may be 0: the solve refuses such a cost).
  explicit AbstractVectorCost(const std::shared_ptr<typename ast_of<T>::Function>& function,
                              std::shared_ptr<std::mutex> mutex = nullptr, FirstError* errors = nullptr);
  AbstractVectorCost(const AbstractVectorCost&) = delete;
  AbstractVectorCost& operator=(const AbstractVectorCost&) = delete;

  // A result of another length than residual_count fails the evaluation
  // (std::runtime_error) and writes no residual.
  template <typename U>
  bool operator()(const U* const* parameters, U* residuals) const;

  typename ast_of<T>::TransFunction vector_fn;
  std::shared_ptr<typename ast_of<T>::Function> function;
  std::vector<int> block_sizes;
  std::int32_t residual_count = 0;
  std::shared_ptr<std::mutex> solver_mutex;
  FirstError* errors = nullptr;  // not owned; kept by the solve
};

#define KESTRUNE_COST_TEMPLATES(PREFIX, T) PREFIX struct AbstractScalarCost<T>;

// The solver differentiates Jet expressions alone: the vector cost and the
// functors Ceres calls exist over Jet only.
#define KESTRUNE_COST_JET_TEMPLATES(PREFIX)                                                   \
  PREFIX bool AbstractScalarCost<Jet>::operator()(const double* const*, double*) const;     \
  PREFIX bool AbstractScalarCost<Jet>::operator()(const Jet* const*, Jet*) const;           \
  PREFIX struct AbstractVectorCost<Jet>;                                                    \
  PREFIX bool AbstractVectorCost<Jet>::operator()(const double* const*, double*) const;     \
  PREFIX bool AbstractVectorCost<Jet>::operator()(const Jet* const*, Jet*) const;

KESTRUNE_COST_TEMPLATES(extern template, double)
KESTRUNE_COST_TEMPLATES(extern template, Jet)
KESTRUNE_COST_JET_TEMPLATES(extern template)

}  // namespace kestrune
