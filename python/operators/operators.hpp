// register_operators<T, A, B>: the seventeen arithmetic records that one
// ordered pair of node classes adds to the Python class of A, and the fifty
// runs of the registrars in their pair order. The dispatchers are plain
// functions, so pybind11 compiles one dispatcher per signature: the records
// with a node operand once per pair, those with a constant, which depend on A
// only, once per class. Each scalar type is compiled in a file of its own in
// this folder (real.cpp, jet.cpp): one file per class would parse and
// generate pybind11's shared code five times over for a few records each.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <type_traits>

#include "algebra/jet_list.hpp"
#include "ast/ast.hpp"
#include "ast/operators.hpp"
#include "node_arg.hpp"

namespace kestrune {

// A constant operand, a scalar T or a JetList<T>, that None never fills: for a
// bound class pybind11 loads None as "nothing" in the conversion pass and only
// fails once the call runs; here it fails to load in both passes, so the next
// record is tried. The constant itself stays with pybind11's own caster (a
// conversion's temporary lives until the call returns).
template <typename X>
struct ConstantArg {
  const X* value = nullptr;
};

}  // namespace kestrune

namespace pybind11::detail {

template <typename X>
struct type_caster<kestrune::ConstantArg<X>> {
 private:
  make_caster<X> inner_;

 public:
  PYBIND11_TYPE_CASTER(kestrune::ConstantArg<X>, make_caster<X>::name);

  bool load(handle src, bool convert) {
    if (src.is_none() || !inner_.load(src, convert)) return false;
    value.value = &cast_op<const X&>(inner_);
    return true;
  }
};

}  // namespace pybind11::detail

namespace kestrune {

// The pybind11 class of a node type, as register_ast_module declares it.
template <typename T, typename A>
using node_class = std::conditional_t<std::is_same_v<A, typename ast_of<T>::Expression>,
                                      pybind11::class_<A, std::shared_ptr<A>>,
                                      pybind11::class_<A, typename ast_of<T>::Expression, std::shared_ptr<A>>>;

namespace detail {

// Self is always the left operand, for __radd__ and __rmul__ too.
template <typename T, typename A>
struct constant_records {
  using Result = std::shared_ptr<typename ast_of<T>::Transformation>;
  using Self = NodeArg<A>;
  using Scalar = ConstantArg<T>;
  using Vector = ConstantArg<JetList<T>>;

  static Result add_scalar(const Self& a, const Scalar& c) {
    return kestrune::operator+<T, JetList<T>, JetList<JetList<T>>>(a.node, *c.value);
  }
  static Result add_vector(const Self& a, const Vector& v) {
    return kestrune::operator+<T, JetList<T>, JetList<JetList<T>>>(a.node, *v.value);
  }
  static Result mul_scalar(const Self& a, const Scalar& c) {
    return kestrune::operator*<T, JetList<T>, JetList<JetList<T>>>(a.node, *c.value);
  }
  static Result mul_vector(const Self& a, const Vector& v) {
    return kestrune::operator*<T, JetList<T>, JetList<JetList<T>>>(a.node, *v.value);
  }
  static Result sub_scalar(const Self& a, const Scalar& c) {
    return kestrune::operator-<T, JetList<T>, JetList<JetList<T>>>(a.node, *c.value);
  }
  static Result sub_vector(const Self& a, const Vector& v) {
    return kestrune::operator-<T, JetList<T>, JetList<JetList<T>>>(a.node, *v.value);
  }
  static Result div_scalar(const Self& a, const Scalar& c) {
    return kestrune::operator/<T, JetList<T>, JetList<JetList<T>>>(a.node, *c.value);
  }
};

template <typename T, typename A, typename B>
struct node_records {
  using Result = std::shared_ptr<typename ast_of<T>::Transformation>;

  static Result add(const NodeArg<A>& a, const NodeArg<B>& b) {
    return kestrune::operator+<T, JetList<T>, JetList<JetList<T>>>(a.node, b.node);
  }
  static Result mul(const NodeArg<A>& a, const NodeArg<B>& b) {
    return kestrune::operator*<T, JetList<T>, JetList<JetList<T>>>(a.node, b.node);
  }
  static Result sub(const NodeArg<A>& a, const NodeArg<B>& b) {
    return kestrune::operator-<T, JetList<T>, JetList<JetList<T>>>(a.node, b.node);
  }
  static Result div(const NodeArg<A>& a, const NodeArg<B>& b) {
    return kestrune::operator/<T, JetList<T>, JetList<JetList<T>>>(a.node, b.node);
  }
};

}  // namespace detail

// Plain methods, no keyword names and no operator flag: when no record takes
// the operand the call raises TypeError instead of answering NotImplemented.
template <typename T, typename A, typename B>
void register_operators(pybind11::module_& /*m*/, node_class<T, A>& cls) {
  using E = detail::node_records<T, A, B>;
  using C = detail::constant_records<T, A>;
  cls.def("__add__", &E::add);
  cls.def("__radd__", &E::add);
  cls.def("__add__", &C::add_scalar);
  cls.def("__radd__", &C::add_scalar);
  cls.def("__add__", &C::add_vector);
  cls.def("__radd__", &C::add_vector);
  cls.def("__mul__", &E::mul);
  cls.def("__rmul__", &E::mul);
  cls.def("__mul__", &C::mul_scalar);
  cls.def("__rmul__", &C::mul_scalar);
  cls.def("__mul__", &C::mul_vector);
  cls.def("__rmul__", &C::mul_vector);
  cls.def("__sub__", &E::sub);
  cls.def("__sub__", &C::sub_scalar);
  cls.def("__sub__", &C::sub_vector);
  cls.def("__truediv__", &E::div);
  cls.def("__truediv__", &C::div_scalar);
}

// The fifty runs: for each class X and then each class Y, both in the order
// Expression, Variable, Transformation, Kernel, Function, the registrar (X, Y)
// on X and then (Y, X) on Y. Every chain thus starts with the record whose
// operand is an Expression, which takes every node in the first pass.
template <typename T>
void register_operator_pairs(pybind11::module_& m, node_class<T, typename ast_of<T>::Expression>& expression,
                             node_class<T, typename ast_of<T>::Variable>& variable,
                             node_class<T, typename ast_of<T>::Transformation>& transformation,
                             node_class<T, typename ast_of<T>::Kernel>& kernel,
                             node_class<T, typename ast_of<T>::Function>& function) {
  const auto pair = [&m](auto& x, auto& y) {
    using X = typename std::decay_t<decltype(x)>::type;
    using Y = typename std::decay_t<decltype(y)>::type;
    register_operators<T, X, Y>(m, x);
    register_operators<T, Y, X>(m, y);
  };
  const auto row = [&](auto& x) {
    pair(x, expression);
    pair(x, variable);
    pair(x, transformation);
    pair(x, kernel);
    pair(x, function);
  };
  row(expression);
  row(variable);
  row(transformation);
  row(kernel);
  row(function);
}

// The five registrars of one scalar type and class A, and the twenty-five of
// one scalar type.
#define KESTRUNE_OPERATOR_RECORD(PREFIX, T, A, B) \
  PREFIX void register_operators<T, ast_of<T>::A, ast_of<T>::B>(pybind11::module_&, node_class<T, ast_of<T>::A>&);
#define KESTRUNE_OPERATOR_RECORDS(PREFIX, T, A)              \
  KESTRUNE_OPERATOR_RECORD(PREFIX, T, A, Expression)         \
  KESTRUNE_OPERATOR_RECORD(PREFIX, T, A, Variable)           \
  KESTRUNE_OPERATOR_RECORD(PREFIX, T, A, Transformation)     \
  KESTRUNE_OPERATOR_RECORD(PREFIX, T, A, Kernel)             \
  KESTRUNE_OPERATOR_RECORD(PREFIX, T, A, Function)
#define KESTRUNE_ALL_OPERATOR_RECORDS(PREFIX, T)       \
  KESTRUNE_OPERATOR_RECORDS(PREFIX, T, Expression)     \
  KESTRUNE_OPERATOR_RECORDS(PREFIX, T, Variable)       \
  KESTRUNE_OPERATOR_RECORDS(PREFIX, T, Transformation) \
  KESTRUNE_OPERATOR_RECORDS(PREFIX, T, Kernel)         \
  KESTRUNE_OPERATOR_RECORDS(PREFIX, T, Function)

KESTRUNE_ALL_OPERATOR_RECORDS(extern template, double)
KESTRUNE_ALL_OPERATOR_RECORDS(extern template, Jet)

}  // namespace kestrune
