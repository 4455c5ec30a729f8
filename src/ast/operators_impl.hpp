// Definitions of the operators on expression nodes, included only by the two
// files that compile them (operators.cpp for double, operators_jet.cpp for
// Jets). A map copies the left operand's value before it evaluates the right
// operand: evaluating one node may rewrite the cache of another (a Function
// application binds its arguments), and the caches are returned by reference.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "ast/operators.hpp"

namespace kestrune {
namespace detail {

template <typename T, typename TList, typename TListList>
struct operator_nodes {
  using Ast = ast<T, TList, TListList>;
  using Result = std::shared_ptr<typename Ast::Transformation>;
  using Operand = OperandNode<typename Ast::Expression>;

  // The new node stands one level above its node operands (see deep_trees.hpp).
  template <typename Map>
  static Result scalar(std::uint32_t height, Map map) {
    Result node = make_scalar_transformation<T>(typename Ast::ScalarMap(std::move(map)));
    node->height = height;
    return node;
  }
  template <typename Map>
  static Result vector(std::uint32_t height, Map map) {
    Result node = make_vector_transformation<T>(typename Ast::VectorMap(std::move(map)));
    node->height = height;
    return node;
  }
  static std::uint32_t above(const typename Ast::Expression& a) { return height_above(a.height); }
  static std::uint32_t above(const typename Ast::Expression& a, const typename Ast::Expression& b) {
    return height_above(std::max(a.height, b.height));
  }

  // The element-wise results of two vector nodes work on the copy of the left
  // value that the map must take anyway, instead of copying it once more; the
  // arithmetic, the index order and the length rule (and its error) are those
  // of jetlist_plus_jetlist and jetlist_minus_jetlist.
  static void add_in_place(TList& x, const TList& y) {
    require_same_length(x, y, "the left operand of a vector sum", "its right operand");
    for (std::size_t i = 0; i < x.size(); ++i) x.values[i] += y.values[i];
  }
  static void subtract_in_place(TList& x, const TList& y) {
    require_same_length(x, y, "the left operand of a vector difference", "its right operand");
    for (std::size_t i = 0; i < x.size(); ++i) x.values[i] -= y.values[i];
  }

  // Both node operands of one kind, which is returned (true for scalars).
  static bool same_kind(const typename Ast::Expression& a, const typename Ast::Expression& b) {
    const bool scalar = is_scalar_kind(a.variable_type);
    if (is_scalar_kind(b.variable_type) != scalar) throw_invalid_variable_types();
    return scalar;
  }
};

}  // namespace detail

// ---------------------------------------------------------------- operator*

template <typename T, typename TList, typename TListList>
std::shared_ptr<typename ast<T, TList, TListList>::Transformation> operator*(
    const std::shared_ptr<typename ast<T, TList, TListList>::Expression>& a,
    const std::shared_ptr<typename ast<T, TList, TListList>::Expression>& b) {
  using N = detail::operator_nodes<T, TList, TListList>;
  const bool scalar = N::same_kind(*a, *b);
  const typename N::Operand left(a), right(b);
  if (scalar)
    return N::scalar(N::above(*a, *b), [left, right](T) -> T {
      const T x = left->eval();
      return x * right->eval();
    });
  return N::scalar(N::above(*a, *b), [left, right](T) -> T {
    const TList x = left->eval_vector();
    return jetlist_dot(x, right->eval_vector());
  });
}

template <typename T, typename TList, typename TListList>
std::shared_ptr<typename ast<T, TList, TListList>::Transformation> operator*(
    const std::shared_ptr<typename ast<T, TList, TListList>::Expression>& a, const TList& v) {
  using N = detail::operator_nodes<T, TList, TListList>;
  const typename N::Operand left(a);
  if (detail::is_scalar_kind(a->variable_type))
    return N::vector(N::above(*a), [left, v](const TList&) -> TList { return jetlist_times_scalar(v, left->eval()); });
  return N::scalar(N::above(*a), [left, v](T) -> T { return jetlist_dot(left->eval_vector(), v); });
}

template <typename T, typename TList, typename TListList>
std::shared_ptr<typename ast<T, TList, TListList>::Transformation> operator*(
    const std::shared_ptr<typename ast<T, TList, TListList>::Expression>& a, T c) {
  using N = detail::operator_nodes<T, TList, TListList>;
  const typename N::Operand left(a);
  if (detail::is_scalar_kind(a->variable_type))
    return N::scalar(N::above(*a), [left, c](T) -> T { return left->eval() * c; });
  return N::vector(N::above(*a),
                   [left, c](const TList&) -> TList { return jetlist_times_scalar(left->eval_vector(), c); });
}

// ---------------------------------------------------------------- operator-

template <typename T, typename TList, typename TListList>
std::shared_ptr<typename ast<T, TList, TListList>::Transformation> operator-(
    const std::shared_ptr<typename ast<T, TList, TListList>::Expression>& a,
    const std::shared_ptr<typename ast<T, TList, TListList>::Expression>& b) {
  using N = detail::operator_nodes<T, TList, TListList>;
  const bool scalar = N::same_kind(*a, *b);
  const typename N::Operand left(a), right(b);
  if (scalar)
    return N::scalar(N::above(*a, *b), [left, right](T) -> T {
      const T x = left->eval();
      return x - right->eval();
    });
  return N::vector(N::above(*a, *b), [left, right](const TList&) -> TList {
    TList x = left->eval_vector();
    N::subtract_in_place(x, right->eval_vector());
    return x;
  });
}

// A scalar node minus a constant vector builds a vector node that cannot be
// computed; its map holds the left node like every other map.
template <typename T, typename TList, typename TListList>
std::shared_ptr<typename ast<T, TList, TListList>::Transformation> operator-(
    const std::shared_ptr<typename ast<T, TList, TListList>::Expression>& a, const TList& v) {
  using N = detail::operator_nodes<T, TList, TListList>;
  const typename N::Operand left(a);
  if (detail::is_scalar_kind(a->variable_type))
    return N::vector(N::above(*a), [left](const TList&) -> TList { throw_invalid_rhs(); });
  return N::vector(N::above(*a),
                   [left, v](const TList&) -> TList { return jetlist_minus_jetlist(left->eval_vector(), v); });
}

template <typename T, typename TList, typename TListList>
std::shared_ptr<typename ast<T, TList, TListList>::Transformation> operator-(
    const std::shared_ptr<typename ast<T, TList, TListList>::Expression>& a, T c) {
  using N = detail::operator_nodes<T, TList, TListList>;
  const typename N::Operand left(a);
  if (detail::is_scalar_kind(a->variable_type))
    return N::scalar(N::above(*a), [left, c](T) -> T { return left->eval() - c; });
  return N::vector(N::above(*a), [left](const TList&) -> TList { throw_invalid_rhs(); });
}

// ---------------------------------------------------------------- operator+

template <typename T, typename TList, typename TListList>
std::shared_ptr<typename ast<T, TList, TListList>::Transformation> operator+(
    const std::shared_ptr<typename ast<T, TList, TListList>::Expression>& a,
    const std::shared_ptr<typename ast<T, TList, TListList>::Expression>& b) {
  using N = detail::operator_nodes<T, TList, TListList>;
  const bool scalar = N::same_kind(*a, *b);
  const typename N::Operand left(a), right(b);
  if (scalar)
    return N::scalar(N::above(*a, *b), [left, right](T) -> T {
      const T x = left->eval();
      return x + right->eval();
    });
  return N::vector(N::above(*a, *b), [left, right](const TList&) -> TList {
    TList x = left->eval_vector();
    N::add_in_place(x, right->eval_vector());
    return x;
  });
}

template <typename T, typename TList, typename TListList>
std::shared_ptr<typename ast<T, TList, TListList>::Transformation> operator+(
    const std::shared_ptr<typename ast<T, TList, TListList>::Expression>& a, const TList& v) {
  using N = detail::operator_nodes<T, TList, TListList>;
  const typename N::Operand left(a);
  if (detail::is_scalar_kind(a->variable_type))
    return N::vector(N::above(*a), [left](const TList&) -> TList { throw_invalid_lhs(); });
  return N::vector(N::above(*a),
                   [left, v](const TList&) -> TList { return jetlist_plus_jetlist(left->eval_vector(), v); });
}

// A constant scalar added to a vector node is refused at once, unlike the
// difference, which builds a node that fails when evaluated.
template <typename T, typename TList, typename TListList>
std::shared_ptr<typename ast<T, TList, TListList>::Transformation> operator+(
    const std::shared_ptr<typename ast<T, TList, TListList>::Expression>& a, T c) {
  using N = detail::operator_nodes<T, TList, TListList>;
  if (!detail::is_scalar_kind(a->variable_type)) throw_invalid_rhs();
  const typename N::Operand left(a);
  return N::scalar(N::above(*a), [left, c](T) -> T { return left->eval() + c; });
}

// ---------------------------------------------------------------- operator/

template <typename T, typename TList, typename TListList>
std::shared_ptr<typename ast<T, TList, TListList>::Transformation> operator/(
    const std::shared_ptr<typename ast<T, TList, TListList>::Expression>& a,
    const std::shared_ptr<typename ast<T, TList, TListList>::Expression>& b) {
  using N = detail::operator_nodes<T, TList, TListList>;
  const bool scalar = N::same_kind(*a, *b);
  const typename N::Operand left(a), right(b);
  if (scalar)
    return N::scalar(N::above(*a, *b), [left, right](T) -> T {
      const T x = left->eval();
      return x / right->eval();
    });
  return N::scalar(N::above(*a, *b), [left, right](T) -> T {
    const TList x = left->eval_vector();
    const TList& y = right->eval_vector();
    return jetlist_dot(x, y) / jetlist_dot(y, y);
  });
}

template <typename T, typename TList, typename TListList>
std::shared_ptr<typename ast<T, TList, TListList>::Transformation> operator/(
    const std::shared_ptr<typename ast<T, TList, TListList>::Expression>& a, T c) {
  using N = detail::operator_nodes<T, TList, TListList>;
  const typename N::Operand left(a);
  if (detail::is_scalar_kind(a->variable_type))
    return N::scalar(N::above(*a), [left, c](T) -> T { return left->eval() / c; });
  return N::vector(N::above(*a),
                   [left, c](const TList&) -> TList { return jetlist_div_scalar(left->eval_vector(), c); });
}

}  // namespace kestrune
