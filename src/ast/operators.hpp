// Arithmetic on expression nodes: operator*, operator-, operator+ and
// operator/ combine a node with another node, a constant vector or a constant
// scalar into a new Transformation whose map evaluates its operands afresh at
// every evaluation. Kinds are read once, at construction, and decide both the
// kind of the new node and which slot (eval or eval_vector) its map calls on
// each operand. Compiled once per scalar type, in operators.cpp and
// operators_jet.cpp.
#pragma once

#include <memory>
#include <stdexcept>
#include <utility>

#include "algebra/jet_list.hpp"
#include "ast/ast.hpp"
#include "ast/deep_trees.hpp"

namespace kestrune {

// The evaluation failures of the scalar-with-vector combinations that build a
// node but cannot compute it.
[[noreturn]] inline void throw_invalid_rhs() { throw std::runtime_error("Invalid rhs!!!"); }
[[noreturn]] inline void throw_invalid_lhs() { throw std::runtime_error("Invalid lhs!!!"); }

namespace detail {

[[noreturn]] inline void throw_invalid_variable_types() { throw std::runtime_error("Invalid variable types"); }

// True for a scalar node, false for a vector node; any other kind is refused.
inline bool is_scalar_kind(std::int32_t kind) {
  if (kind == value_kind::scalar) return true;
  if (kind != value_kind::vector) throw_invalid_variable_types();
  return false;
}

}  // namespace detail

// The operators are called with their template arguments spelled out (the
// node types are nested, so nothing is deduced). Node operands are never
// empty: the bindings refuse a missing node before they get here. On failure
// nothing is built: std::runtime_error "Invalid variable types" when the kinds
// do not combine, "Invalid rhs!!!" for a vector node plus a constant scalar.
//
// Vector results are computed by the algebra's list operations, whose length
// check applies at every evaluation (lengths can change as variables take new
// values): the two vectors of an element-wise result, a dot product or a
// quotient must have equal lengths, or the evaluation fails with
// std::invalid_argument naming both. A scalar, node or constant, scales a
// vector of any length.
template <typename T, typename TList, typename TListList>
std::shared_ptr<typename ast<T, TList, TListList>::Transformation> operator*(
    const std::shared_ptr<typename ast<T, TList, TListList>::Expression>& a,
    const std::shared_ptr<typename ast<T, TList, TListList>::Expression>& b);
template <typename T, typename TList, typename TListList>
std::shared_ptr<typename ast<T, TList, TListList>::Transformation> operator*(
    const std::shared_ptr<typename ast<T, TList, TListList>::Expression>& a, const TList& v);
template <typename T, typename TList, typename TListList>
std::shared_ptr<typename ast<T, TList, TListList>::Transformation> operator*(
    const std::shared_ptr<typename ast<T, TList, TListList>::Expression>& a, T c);

template <typename T, typename TList, typename TListList>
std::shared_ptr<typename ast<T, TList, TListList>::Transformation> operator-(
    const std::shared_ptr<typename ast<T, TList, TListList>::Expression>& a,
    const std::shared_ptr<typename ast<T, TList, TListList>::Expression>& b);
template <typename T, typename TList, typename TListList>
std::shared_ptr<typename ast<T, TList, TListList>::Transformation> operator-(
    const std::shared_ptr<typename ast<T, TList, TListList>::Expression>& a, const TList& v);
template <typename T, typename TList, typename TListList>
std::shared_ptr<typename ast<T, TList, TListList>::Transformation> operator-(
    const std::shared_ptr<typename ast<T, TList, TListList>::Expression>& a, T c);

template <typename T, typename TList, typename TListList>
std::shared_ptr<typename ast<T, TList, TListList>::Transformation> operator+(
    const std::shared_ptr<typename ast<T, TList, TListList>::Expression>& a,
    const std::shared_ptr<typename ast<T, TList, TListList>::Expression>& b);
template <typename T, typename TList, typename TListList>
std::shared_ptr<typename ast<T, TList, TListList>::Transformation> operator+(
    const std::shared_ptr<typename ast<T, TList, TListList>::Expression>& a, const TList& v);
template <typename T, typename TList, typename TListList>
std::shared_ptr<typename ast<T, TList, TListList>::Transformation> operator+(
    const std::shared_ptr<typename ast<T, TList, TListList>::Expression>& a, T c);

// The quotient of two vector nodes is the scalar k that best fits a = k b in
// the least-squares sense, dot(a, b) / dot(b, b): exactly k when a = k b, and
// an IEEE quotient (NaN for a zero b) like every other division here.
template <typename T, typename TList, typename TListList>
std::shared_ptr<typename ast<T, TList, TListList>::Transformation> operator/(
    const std::shared_ptr<typename ast<T, TList, TListList>::Expression>& a,
    const std::shared_ptr<typename ast<T, TList, TListList>::Expression>& b);
template <typename T, typename TList, typename TListList>
std::shared_ptr<typename ast<T, TList, TListList>::Transformation> operator/(
    const std::shared_ptr<typename ast<T, TList, TListList>::Expression>& a, T c);

#define KESTRUNE_AST_OPERATORS(PREFIX, T)                                                             \
  PREFIX std::shared_ptr<ast_of<T>::Transformation> operator*<T, JetList<T>, JetList<JetList<T>>>(   \
      const std::shared_ptr<ast_of<T>::Expression>&, const std::shared_ptr<ast_of<T>::Expression>&); \
  PREFIX std::shared_ptr<ast_of<T>::Transformation> operator*<T, JetList<T>, JetList<JetList<T>>>(   \
      const std::shared_ptr<ast_of<T>::Expression>&, const JetList<T>&);                             \
  PREFIX std::shared_ptr<ast_of<T>::Transformation> operator*<T, JetList<T>, JetList<JetList<T>>>(   \
      const std::shared_ptr<ast_of<T>::Expression>&, T);                                             \
  PREFIX std::shared_ptr<ast_of<T>::Transformation> operator-<T, JetList<T>, JetList<JetList<T>>>(   \
      const std::shared_ptr<ast_of<T>::Expression>&, const std::shared_ptr<ast_of<T>::Expression>&); \
  PREFIX std::shared_ptr<ast_of<T>::Transformation> operator-<T, JetList<T>, JetList<JetList<T>>>(   \
      const std::shared_ptr<ast_of<T>::Expression>&, const JetList<T>&);                             \
  PREFIX std::shared_ptr<ast_of<T>::Transformation> operator-<T, JetList<T>, JetList<JetList<T>>>(   \
      const std::shared_ptr<ast_of<T>::Expression>&, T);                                             \
  PREFIX std::shared_ptr<ast_of<T>::Transformation> operator+<T, JetList<T>, JetList<JetList<T>>>(   \
      const std::shared_ptr<ast_of<T>::Expression>&, const std::shared_ptr<ast_of<T>::Expression>&); \
  PREFIX std::shared_ptr<ast_of<T>::Transformation> operator+<T, JetList<T>, JetList<JetList<T>>>(   \
      const std::shared_ptr<ast_of<T>::Expression>&, const JetList<T>&);                             \
  PREFIX std::shared_ptr<ast_of<T>::Transformation> operator+<T, JetList<T>, JetList<JetList<T>>>(   \
      const std::shared_ptr<ast_of<T>::Expression>&, T);                                             \
  PREFIX std::shared_ptr<ast_of<T>::Transformation> operator/<T, JetList<T>, JetList<JetList<T>>>(   \
      const std::shared_ptr<ast_of<T>::Expression>&, const std::shared_ptr<ast_of<T>::Expression>&); \
  PREFIX std::shared_ptr<ast_of<T>::Transformation> operator/<T, JetList<T>, JetList<JetList<T>>>(   \
      const std::shared_ptr<ast_of<T>::Expression>&, T);

KESTRUNE_AST_OPERATORS(extern template, double)
KESTRUNE_AST_OPERATORS(extern template, Jet)

}  // namespace kestrune
