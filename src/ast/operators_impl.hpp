// Definitions of the operators on expression nodes, included only by the two
// files that compile them (operators.cpp for double, operators_jet.cpp for
// Jets). A vector map writes its result straight into its node's cache, and
// reads its operands' results by reference: over long vectors a graph then
// costs one pass per node and no allocation, and the element-wise nodes also
// carry what they compute (Elementwise), so that a tree of them can go a block
// of elements at a time instead (ast_blocks_impl.hpp). The left operand's
// value is copied before the right operand is evaluated only when that
// evaluation may rebind a variable (a Function application below it), which
// could change the value behind the reference.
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
  using Expression = typename Ast::Expression;
  using Result = std::shared_ptr<typename Ast::Transformation>;
  using Operand = OperandNode<Expression>;
  using Elementwise = typename Ast::Elementwise;
  using Op = typename Elementwise::Op;

  // Where a new node stands among its node operands: one level above the
  // highest (see deep_trees.hpp), and able to rebind if either is.
  struct Place {
    std::uint32_t height;
    bool may_rebind;
  };
  static Place above(const Expression& a) { return {height_above(a.height), a.may_rebind}; }
  static Place above(const Expression& a, const Expression& b) {
    return {height_above(std::max(a.height, b.height)), a.may_rebind || b.may_rebind};
  }

  template <typename Map>
  static Result scalar(Place place, Map map) {
    return placed(make_scalar_transformation<T>(typename Ast::ScalarMap(std::move(map))), place);
  }
  // The map writes into the node's cache: void(TList& out).
  template <typename Map>
  static Result vector(Place place, Map map) {
    return placed(make_vector_transformation_in_place<T>(typename Ast::VectorMapInPlace(std::move(map))), place);
  }
  // An element-wise vector node. Its map computes `op` a whole operand at a
  // time, and shares it with the node rather than holding the operands
  // itself: `op` is the node's one hold on each operand, so that the owner
  // count of an operand tells whether anything but its parents holds it.
  template <typename Map>
  static Result elementwise(Place place, Elementwise op, Map map) {
    auto shared = std::make_shared<const Elementwise>(std::move(op));
    Result node = vector(place, [shared, map](TList& out) { map(*shared, out); });
    node->elementwise = std::move(shared);
    return node;
  }
  static Elementwise of_nodes(Op op, const Operand& left, const Operand& right) {
    return {op, left, right, TList(), T(0.0)};
  }
  static Elementwise with_constant(Op op, const Operand& left, const TList& v) {
    return {op, left, Operand(nullptr), v, T(0.0)};
  }
  static Elementwise with_scalar(Op op, const Operand& left, T c) {
    return {op, left, Operand(nullptr), TList(), c};
  }

  static Result placed(Result node, Place place) {
    node->height = place.height;
    node->may_rebind = place.may_rebind;
    return node;
  }

  // Evaluates the left operand, then the right one, as vectors, and hands
  // both values to f; the left one by reference unless evaluating the right
  // operand may change it.
  // Both within one pass, so that a node shared by the two (g * g) is
  // computed once when nothing below can rebind (see VectorPass).
  template <typename F>
  static auto with_vectors(const Operand& left, const Operand& right, F&& f) {
    const VectorPass pass(left->may_rebind || right->may_rebind);
    const TList& x = left->eval_vector();
    if (!right->may_rebind) return f(x, right->eval_vector());
    const TList copy(x);
    return f(copy, right->eval_vector());
  }

  // Both node operands of one kind, which is returned (true for scalars).
  static bool same_kind(const Expression& a, const Expression& b) {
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
    return N::with_vectors(left, right, [](const TList& x, const TList& y) { return jetlist_dot(x, y); });
  });
}

template <typename T, typename TList, typename TListList>
std::shared_ptr<typename ast<T, TList, TListList>::Transformation> operator*(
    const std::shared_ptr<typename ast<T, TList, TListList>::Expression>& a, const TList& v) {
  using N = detail::operator_nodes<T, TList, TListList>;
  const typename N::Operand left(a);
  if (detail::is_scalar_kind(a->variable_type))
    return N::vector(N::above(*a), [left, v](TList& out) { jetlist_times_scalar(v, left->eval(), out); });
  return N::scalar(N::above(*a), [left, v](T) -> T { return jetlist_dot(left->eval_vector(), v); });
}

template <typename T, typename TList, typename TListList>
std::shared_ptr<typename ast<T, TList, TListList>::Transformation> operator*(
    const std::shared_ptr<typename ast<T, TList, TListList>::Expression>& a, T c) {
  using N = detail::operator_nodes<T, TList, TListList>;
  const typename N::Operand left(a);
  if (detail::is_scalar_kind(a->variable_type))
    return N::scalar(N::above(*a), [left, c](T) -> T { return left->eval() * c; });
  return N::elementwise(N::above(*a), N::with_scalar(N::Op::times_scalar, left, c),
                        [](const typename N::Elementwise& e, TList& out) {
                          jetlist_times_scalar(e.left->eval_vector(), e.scalar, out);
                        });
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
  return N::elementwise(N::above(*a, *b), N::of_nodes(N::Op::minus, left, right),
                        [](const typename N::Elementwise& e, TList& out) {
                          N::with_vectors(e.left, e.right, [&out](const TList& x, const TList& y) {
                            jetlist_minus_jetlist(x, y, out);
                          });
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
    return N::vector(N::above(*a), [left](TList&) { throw_invalid_rhs(); });
  return N::elementwise(N::above(*a), N::with_constant(N::Op::minus_constant, left, v),
                        [](const typename N::Elementwise& e, TList& out) {
                          jetlist_minus_jetlist(e.left->eval_vector(), e.constant, out);
                        });
}

template <typename T, typename TList, typename TListList>
std::shared_ptr<typename ast<T, TList, TListList>::Transformation> operator-(
    const std::shared_ptr<typename ast<T, TList, TListList>::Expression>& a, T c) {
  using N = detail::operator_nodes<T, TList, TListList>;
  const typename N::Operand left(a);
  if (detail::is_scalar_kind(a->variable_type))
    return N::scalar(N::above(*a), [left, c](T) -> T { return left->eval() - c; });
  return N::vector(N::above(*a), [left](TList&) { throw_invalid_rhs(); });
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
  return N::elementwise(N::above(*a, *b), N::of_nodes(N::Op::plus, left, right),
                        [](const typename N::Elementwise& e, TList& out) {
                          N::with_vectors(e.left, e.right, [&out](const TList& x, const TList& y) {
                            jetlist_plus_jetlist(x, y, out);
                          });
                        });
}

template <typename T, typename TList, typename TListList>
std::shared_ptr<typename ast<T, TList, TListList>::Transformation> operator+(
    const std::shared_ptr<typename ast<T, TList, TListList>::Expression>& a, const TList& v) {
  using N = detail::operator_nodes<T, TList, TListList>;
  const typename N::Operand left(a);
  if (detail::is_scalar_kind(a->variable_type))
    return N::vector(N::above(*a), [left](TList&) { throw_invalid_lhs(); });
  return N::elementwise(N::above(*a), N::with_constant(N::Op::plus_constant, left, v),
                        [](const typename N::Elementwise& e, TList& out) {
                          jetlist_plus_jetlist(e.left->eval_vector(), e.constant, out);
                        });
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
    return N::with_vectors(left, right,
                           [](const TList& x, const TList& y) { return jetlist_dot(x, y) / jetlist_dot(y, y); });
  });
}

template <typename T, typename TList, typename TListList>
std::shared_ptr<typename ast<T, TList, TListList>::Transformation> operator/(
    const std::shared_ptr<typename ast<T, TList, TListList>::Expression>& a, T c) {
  using N = detail::operator_nodes<T, TList, TListList>;
  const typename N::Operand left(a);
  if (detail::is_scalar_kind(a->variable_type))
    return N::scalar(N::above(*a), [left, c](T) -> T { return left->eval() / c; });
  return N::elementwise(N::above(*a), N::with_scalar(N::Op::div_scalar, left, c),
                        [](const typename N::Elementwise& e, TList& out) {
                          jetlist_div_scalar(e.left->eval_vector(), e.scalar, out);
                        });
}

}  // namespace kestrune
