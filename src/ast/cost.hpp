// The cost objects of the expression solver: a Function node as a residual.
// AbstractScalarCost holds one function whose arguments take their values, by
// position, from one parameter block; a solve shares one mutex among all its
// costs, because costs share argument variables and sub-expressions whose
// caches every evaluation writes. Its construction and its functor are built
// with the solver; the Python class ScalarCost already names the type.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "ast/ast.hpp"

namespace kestrune {

template <typename T>
struct AbstractScalarCost {
  AbstractScalarCost(const AbstractScalarCost&) = delete;
  AbstractScalarCost& operator=(const AbstractScalarCost&) = delete;

  typename ast_of<T>::ScalarFunction scalar_fn;
  std::shared_ptr<typename ast_of<T>::Function> function;
  std::int32_t n_args = 0;
  std::shared_ptr<std::mutex> solver_mutex;
};

}  // namespace kestrune
