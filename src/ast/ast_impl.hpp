// Definitions of the expression nodes, included only by the two files that
// compile them (ast.cpp for double, ast_jet.cpp for Jets). Every operation
// computes its result first and writes its node afterwards, so that a
// failure leaves the failing node as it was.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "algebra/text.hpp"
#include "ast/ast.hpp"
#include "ast/ast_blocks_impl.hpp"
#include "ast/result_copy.hpp"

namespace kestrune {

// Both caches are allocated whatever the kind, so store, print and the argument binding can
// dereference either one without a null test. The kind says which of the two is current; the other
// keeps its last content.
template <typename T, typename TList, typename TListList>
ast<T, TList, TListList>::Expression::Expression(std::int32_t object_type_, std::int32_t variable_type_)
    : object_type(object_type_),
      variable_type(variable_type_),
      scalar_value(std::make_shared<T>(T(0.0))),
      vector_value(std::make_shared<TList>(1)) {}

// The name comes from the tag the constructor was given, not from the dynamic type. An unknown tag
// gets the default text rather than an exception, so print still works on such a node.
template <typename T, typename TList, typename TListList>
std::string ast<T, TList, TListList>::Expression::object_type_name() const {
  switch (object_type) {
    case node_kind::value: return "value";
    case node_kind::variable: return "variable";
    case node_kind::transformation: return "transformation";
    case node_kind::expression: return "expression";
    case node_kind::kernel: return "kernel";
    case node_kind::function: return "function";
    default: return "invald";
  }
}

template <typename T, typename TList, typename TListList>
std::string ast<T, TList, TListList>::Expression::variable_type_name() const {
  // There is no third answer: a kind other than scalar reads as a vector, the same split that
  // print and the argument binding make.
  return variable_type == value_kind::scalar ? "scalar" : "vector";
}

template <typename T, typename TList, typename TListList>
void ast<T, TList, TListList>::Expression::print(std::ostream& out) const {
  // Printing reads the caches only and evaluates nothing, so it shows the result of the last
  // store, or the initial content of a node that has not been evaluated yet.
  out << "type = " << object_type_name() << " variable_type = " << variable_type_name() << " value = ";
  if (variable_type == value_kind::scalar) {
    write_scalar(out, *scalar_value);
    out << "\n";
    return;
  }
  out << "[";
  for (const T& x : vector_value->values) {
    write_scalar(out, x);
    out << ", ";
  }
  out << "]";
}

// Overwrites the cached scalar in place, so a reference returned earlier stays valid but shows the
// new value. The kind is a parameter because Function::eval(Expression&) passes its present kind
// instead of scalar.
template <typename T, typename TList, typename TListList>
const T& ast<T, TList, TListList>::Expression::store(const T& x, std::int32_t kind) {
  *scalar_value = x;
  variable_type = kind;
  return *scalar_value;
}

// Assigns into the existing list: its storage is reused when it is long
// enough, and a node's own cache passed back in is left as it is.
template <typename T, typename TList, typename TListList>
const TList& ast<T, TList, TListList>::Expression::store(const TList& v, std::int32_t kind) {
  if (&v != vector_value.get()) *vector_value = v;
  // The kind changes after the copy, so an assignment that throws, for instance when memory runs
  // out, leaves the node's kind as it was.
  variable_type = kind;
  return *vector_value;
}

// The list object stays the same, so references to it stay valid; only its
// storage is replaced.
template <typename T, typename TList, typename TListList>
const TList& ast<T, TList, TListList>::Expression::store(TList&& v, std::int32_t kind) {
  *vector_value = std::move(v);
  variable_type = kind;
  return *vector_value;
}

// ---------------------------------------------------------------- Value

namespace detail {
// These helpers are noreturn so that a method returning a reference can end in one of them without
// a return statement, as the refusing overloads of Kernel do.
[[noreturn]] inline void throw_invalid_eval_call() { throw std::runtime_error("invalid eval call!!!"); }
[[noreturn]] inline void throw_invalid_argument() { throw std::runtime_error("Invalid argument!!!"); }
[[noreturn]] inline void throw_invalid_call() { throw std::runtime_error("invalid call!!!\n"); }
}  // namespace detail

template <typename T, typename TList, typename TListList>
ast<T, TList, TListList>::Value::Value(T x) : Expression(node_kind::value, value_kind::scalar) {
  *this->scalar_value = x;
  // Evaluating a Value only reads its cache and binds no argument. A Function takes this flag over
  // from its body, and a Transformation hands its own to VectorPass.
  this->may_rebind = false;
}

template <typename T, typename TList, typename TListList>
ast<T, TList, TListList>::Value::Value(const TList& v) : Expression(node_kind::value, value_kind::vector) {
  *this->vector_value = v;
  this->may_rebind = false;
}

// A Value is strict about its kind: asking a vector for a scalar throws, whereas a Variable
// switches to scalar and answers from its scalar cache.
template <typename T, typename TList, typename TListList>
const T& ast<T, TList, TListList>::Value::eval() {
  if (this->variable_type == value_kind::vector) detail::throw_invalid_eval_call();
  return *this->scalar_value;
}

// The input is ignored because a Value is constant; the overload exists so that a Value can be the
// body of a Function evaluated with an input.
template <typename T, typename TList, typename TListList>
const T& ast<T, TList, TListList>::Value::eval(T) {
  return eval();
}

// The expression is not evaluated here, so its cache and kind stay untouched. A Function that
// needs it evaluated does so itself before calling its body.
template <typename T, typename TList, typename TListList>
const T& ast<T, TList, TListList>::Value::eval(Expression&) {
  return eval();
}

// The mirror of eval(): a scalar Value throws here rather than answering with a list of one
// element.
template <typename T, typename TList, typename TListList>
const TList& ast<T, TList, TListList>::Value::eval_vector() {
  if (this->variable_type == value_kind::scalar) detail::throw_invalid_eval_call();
  return *this->vector_value;
}

template <typename T, typename TList, typename TListList>
const TList& ast<T, TList, TListList>::Value::eval_vector(const TList&) {
  return eval_vector();
}

template <typename T, typename TList, typename TListList>
const TList& ast<T, TList, TListList>::Value::eval_vector(Expression&) {
  return eval_vector();
}

// ---------------------------------------------------------------- Variable

template <typename T, typename TList, typename TListList>
ast<T, TList, TListList>::Variable::Variable(std::string name_, T x)
    : Expression(node_kind::variable, value_kind::scalar), name(std::move(name_)) {
  *this->scalar_value = x;
  this->may_rebind = false;
}

template <typename T, typename TList, typename TListList>
ast<T, TList, TListList>::Variable::Variable(std::string name_, const TList& v)
    : Expression(node_kind::variable, value_kind::vector), name(std::move(name_)) {
  *this->vector_value = detail::copy_to_keep(v);
  this->may_rebind = false;
}

// Besides reading, this makes the variable scalar, and later bindings then read it as one. A
// variable built from a vector and not given a scalar since answers 0.0, the constructor's value;
// its list is kept.
template <typename T, typename TList, typename TListList>
const T& ast<T, TList, TListList>::Variable::eval() {
  this->variable_type = value_kind::scalar;
  return *this->scalar_value;
}

// This is how a variable takes a new value: the input is stored, and every expression holding this
// node sees it at its next evaluation that reads the variable.
template <typename T, typename TList, typename TListList>
const T& ast<T, TList, TListList>::Variable::eval(T x) {
  return this->store(x, value_kind::scalar);
}

// The expression is evaluated before the store, so if it throws the variable keeps its value and
// kind. Passing the variable itself is harmless, since its cache is then assigned to itself.
template <typename T, typename TList, typename TListList>
const T& ast<T, TList, TListList>::Variable::eval(Expression& e) {
  return this->store(e.eval(), value_kind::scalar);
}

// Reading the vector does not make the variable a vector node.
template <typename T, typename TList, typename TListList>
const TList& ast<T, TList, TListList>::Variable::eval_vector() {
  return *this->vector_value;
}

// Replaces the whole list, length included, and makes the variable a vector. The variable's own
// list may be passed in, since store skips the copy in that case.
template <typename T, typename TList, typename TListList>
const TList& ast<T, TList, TListList>::Variable::eval_vector(const TList& v) {
  return this->store(v, value_kind::vector);
}

template <typename T, typename TList, typename TListList>
const TList& ast<T, TList, TListList>::Variable::eval_vector(Expression& e) {
  return this->store(e.eval_vector(), value_kind::vector);
}

// ---------------------------------------------------------------- Transformation

// std::function throws std::bad_function_call when empty, before the store.
template <typename T, typename TList, typename TListList>
ast<T, TList, TListList>::Transformation::Transformation(ScalarMap map)
    : Expression(node_kind::transformation, value_kind::scalar), scalar_map(std::move(map)) {}

template <typename T, typename TList, typename TListList>
ast<T, TList, TListList>::Transformation::Transformation(VectorMap map)
    : Expression(node_kind::transformation, value_kind::vector), vector_map(std::move(map)) {}

// Fills vector_map_in_place and leaves vector_map empty. The eval_vector overloads test the
// in-place map first, so a node built here does not reach the empty one.
template <typename T, typename TList, typename TListList>
ast<T, TList, TListList>::Transformation::Transformation(VectorMapInPlace map)
    : Expression(node_kind::transformation, value_kind::vector), vector_map_in_place(std::move(map)) {}

// The map writes only after everything that can fail, so a failure leaves
// the cache as it was here too; so does a block evaluation, which checks
// everything before it starts.
template <typename T, typename TList, typename TListList>
const TList& ast<T, TList, TListList>::Transformation::store_in_place(TList* copy) {
  const detail::VectorPass pass(this->may_rebind);
  bool copied = false;
  // An id of 0 means no reuse, and the map runs on each call. Otherwise a node reached twice in
  // one pass is computed once: with id 7 the first visit computes and records 7, and the second
  // finds 7 and goes straight to the cache.
  if (pass.reuse_id() == 0 || computed_in_pass_ != pass.reuse_id()) {
    // A true result means that the blocks have filled the cache and also the copy, if one was
    // asked for. On false nothing has been computed yet and the map below must run.
    copied = elementwise && evaluate_in_blocks(pass.reuse_id(), copy);
    // The map receives the cache itself as its output, which saves a temporary list and lets the
    // storage of the previous result be used again.
    if (!copied) vector_map_in_place(*this->vector_value);
    // Recorded only once the computation has succeeded. If it were set earlier, an exception would
    // leave a stale cache marked as current, and a later visit in the same pass would return it.
    computed_in_pass_ = pass.reuse_id();
  }
  this->variable_type = value_kind::vector;
  // Still needed when the caller wants a copy and the blocks did not write it: either the map ran,
  // or the cache was reused from an earlier visit in this pass.
  if (copy && !copied) *copy = detail::copy_for_caller(*this->vector_value);
  return *this->vector_value;
}

// Without an input the map is called with 0.0. Nodes made by applying a Function do not look at
// it: their closure takes its inputs from the bound expressions.
template <typename T, typename TList, typename TListList>
const T& ast<T, TList, TListList>::Transformation::eval() {
  // Comes before the map, because the map can recurse through as many nested nodes as the height
  // counts.
  this->require_stack_for_height();
  return this->store(scalar_map(T(0.0)), value_kind::scalar);
}

template <typename T, typename TList, typename TListList>
const T& ast<T, TList, TListList>::Transformation::eval(T x) {
  this->require_stack_for_height();
  return this->store(scalar_map(x), value_kind::scalar);
}

template <typename T, typename TList, typename TListList>
const T& ast<T, TList, TListList>::Transformation::eval(Expression& e) {
  this->require_stack_for_height();
  const T& x = e.eval();
  return this->store(scalar_map(x), value_kind::scalar);
}

template <typename T, typename TList, typename TListList>
const TList& ast<T, TList, TListList>::Transformation::eval_vector() {
  this->require_stack_for_height();
  if (vector_map_in_place) return store_in_place();
  // A map must be given some list; the closures made by applying a Function ignore it. The result
  // is a temporary, so store moves it into the cache instead of copying its elements.
  return this->store(vector_map(TList(3)), value_kind::vector);
}

template <typename T, typename TList, typename TListList>
const TList& ast<T, TList, TListList>::Transformation::eval_vector(const TList& v) {
  this->require_stack_for_height();
  if (vector_map_in_place) return store_in_place();
  return this->store(vector_map(v), value_kind::vector);
}

template <typename T, typename TList, typename TListList>
const TList& ast<T, TList, TListList>::Transformation::eval_vector(Expression& e) {
  this->require_stack_for_height();
  // Evaluated even when the map is in place and will not take v, so that e's cache is refreshed
  // and a failure in e reaches the caller either way.
  const TList& v = e.eval_vector();
  if (vector_map_in_place) return store_in_place();
  return this->store(vector_map(v), value_kind::vector);
}

// The in-place maps ignore the list they would be given, so eval_vector(v)
// of such a node is its eval_vector().
template <typename T, typename TList, typename TListList>
TList ast<T, TList, TListList>::Transformation::eval_vector_copy() {
  // A node with an ordinary map has its result in the cache after evaluation, so a copy of the
  // cache is enough. Only the in-place path can produce the cache and the copy together.
  if (!vector_map_in_place) return detail::copy_for_caller(eval_vector());
  this->require_stack_for_height();
  TList copy;
  store_in_place(&copy);
  return copy;
}

template <typename T>
JetList<T> copy_of_eval_vector(typename ast_of<T>::Expression& node) {
  using Transformation = typename ast_of<T>::Transformation;
  // The tag justifies the static_cast: the Transformation constructors set it. A new node type
  // that reused this tag would make the cast undefined behaviour.
  if (node.object_type == node_kind::transformation) return static_cast<Transformation&>(node).eval_vector_copy();
  return detail::copy_for_caller(node.eval_vector());
}

template <typename T>
JetList<T> copy_of_eval_vector(typename ast_of<T>::Expression& node, const JetList<T>& v) {
  using Transformation = typename ast_of<T>::Transformation;
  // Only in-place nodes may drop v, because their maps take no input. A Transformation with an
  // ordinary map has to receive v and goes through the general path below.
  if (node.object_type == node_kind::transformation && static_cast<Transformation&>(node).vector_map_in_place)
    return static_cast<Transformation&>(node).eval_vector_copy();
  return detail::copy_for_caller(node.eval_vector(v));
}

// ---------------------------------------------------------------- Kernel

template <typename T, typename TList, typename TListList>
ast<T, TList, TListList>::Kernel::Kernel(KernelMap kernel_)
    : Expression(node_kind::kernel, value_kind::scalar), kernel(std::move(kernel_)) {}

// A kernel takes two lists, and this overload has no inputs to pass, so it supplies two
// placeholder ones. The call finishes before the store, so a kernel that throws leaves the cache
// unchanged.
template <typename T, typename TList, typename TListList>
const T& ast<T, TList, TListList>::Kernel::eval() {
  return this->store(kernel(TList(3), TList(3)), value_kind::scalar);
}

template <typename T, typename TList, typename TListList>
const T& ast<T, TList, TListList>::Kernel::eval(T) {
  detail::throw_invalid_argument();
}

template <typename T, typename TList, typename TListList>
const T& ast<T, TList, TListList>::Kernel::eval(Expression&) {
  detail::throw_invalid_argument();
}

// A kernel's result is a single scalar, so all three vector overloads refuse instead of wrapping
// it in a list.
template <typename T, typename TList, typename TListList>
const TList& ast<T, TList, TListList>::Kernel::eval_vector() {
  detail::throw_invalid_call();
}

template <typename T, typename TList, typename TListList>
const TList& ast<T, TList, TListList>::Kernel::eval_vector(const TList&) {
  detail::throw_invalid_call();
}

template <typename T, typename TList, typename TListList>
const TList& ast<T, TList, TListList>::Kernel::eval_vector(Expression&) {
  detail::throw_invalid_call();
}

// ---------------------------------------------------------------- Function

template <typename T, typename TList, typename TListList>
ast<T, TList, TListList>::Function::Function(const VariableList& args_, const std::shared_ptr<Expression>& body_)
    : Expression(node_kind::function, body_ ? body_->variable_type : value_kind::scalar), args(args_), body(body_) {
  // The initializer list has already looked at the body to take its kind, which is why it tests
  // for null there and falls back to scalar; that fallback is never seen, since the constructor
  // throws here.
  if (!body) throw std::invalid_argument("function body is empty");
  // Checked once here so that binding and the wrappers can dereference arguments freely. Positions
  // count from 0: a null second argument is reported as argument 1.
  for (std::size_t i = 0; i < args.size(); ++i)
    if (!args[i]) throw std::invalid_argument("function argument " + std::to_string(i) + " is empty");
  // Only the body counts towards the height, since evaluating a Function descends into the body
  // and not into the argument list.
  this->height = detail::height_above(body->height);
  this->may_rebind = body->may_rebind;
}

template <typename T, typename TList, typename TListList>
ast<T, TList, TListList>::Function::~Function() {
  // The body is handed over to the deferred release so that a long chain of nodes is not destroyed
  // by equally deep recursion of destructors.
  if (body) detail::release_node(std::move(body));
}

template <typename T, typename TList, typename TListList>
const T& ast<T, TList, TListList>::Function::eval() {
  this->require_stack_for_height();
  // The body is evaluated at whatever values its variables hold now. The result is copied into
  // this node's cache, so evaluating the body elsewhere later does not change it.
  return this->store(body->eval(), value_kind::scalar);
}

template <typename T, typename TList, typename TListList>
const T& ast<T, TList, TListList>::Function::eval(T x) {
  this->require_stack_for_height();
  // The input goes to the body, not to the arguments. If the body is a Variable it takes x as its
  // value; if it is a Value, x has no effect.
  return this->store(body->eval(x), value_kind::scalar);
}

// Leaves the node's kind as it was.
template <typename T, typename TList, typename TListList>
const T& ast<T, TList, TListList>::Function::eval(Expression& e) {
  this->require_stack_for_height();
  // Makes sure that e is evaluated even if the body ignores it, as a Value does. A body that uses
  // e evaluates it again itself.
  e.eval();
  return this->store(body->eval(e), this->variable_type);
}

template <typename T, typename TList, typename TListList>
const TList& ast<T, TList, TListList>::Function::eval_vector() {
  this->require_stack_for_height();
  return this->store(body->eval_vector(), value_kind::vector);
}

template <typename T, typename TList, typename TListList>
const TList& ast<T, TList, TListList>::Function::eval_vector(const TList& v) {
  this->require_stack_for_height();
  return this->store(body->eval_vector(v), value_kind::vector);
}

template <typename T, typename TList, typename TListList>
const TList& ast<T, TList, TListList>::Function::eval_vector(Expression& e) {
  this->require_stack_for_height();
  e.eval_vector();
  return this->store(body->eval_vector(e), value_kind::vector);
}

namespace detail {
inline std::string arity_text(std::size_t n_args, std::size_t given) {
  return "function takes " + count_of(n_args, "argument") + ", " + std::to_string(given) + " given";
}

// The wrappers take one input per argument, as applications do: with fewer,
// the arguments left out would answer with what an earlier call wrote.
inline void require_arity(std::size_t n_args, std::size_t given) {
  // Too many inputs are refused as well as too few: the writers loop over the inputs and index the
  // arguments by the same number, so a surplus would read past the end of the arguments.
  if (given != n_args) throw std::invalid_argument(arity_text(n_args, given));
}
}  // namespace detail

// An application binds every argument: with fewer expressions the others
// would keep whatever an earlier evaluation left in them, and the result
// would depend on history rather than on the call.
template <typename T, typename TList, typename TListList>
void ast<T, TList, TListList>::Function::require_arity(std::size_t given) const {
  if (given != args.size()) throw std::invalid_argument(detail::arity_text(args.size(), given));
}

// An argument expression is read in its own current kind and the argument
// takes that kind; an argument bound to itself keeps its list untouched.
template <typename T, typename TList, typename TListList>
void ast<T, TList, TListList>::Function::bind_arguments(const VariableList& args, const ExpressionList& exprs) {
  // Relies on its callers for validity: operator() has refused a wrong count and empty
  // expressions, and the constructor has refused empty arguments, so nothing is tested again on
  // each evaluation.
  for (std::size_t j = 0; j < exprs.size(); ++j) {
    Expression& e = *exprs[j];
    Variable& a = *args[j];
    if (e.variable_type == value_kind::scalar) {
      *a.scalar_value = e.eval();
      a.variable_type = value_kind::scalar;
    } else {
      // v refers to the cache of e, which its next evaluation overwrites. Copying it into the
      // argument's own list keeps the bound value apart from that.
      const TList& v = e.eval_vector();
      if (&v != a.vector_value.get()) *a.vector_value = v;
      a.variable_type = value_kind::vector;
    }
  }
}

// The closures own what they evaluate (body, arguments, expressions), not the
// Function node, and ignore the value the Transformation passes them. A
// scalar application of a vector body answers with the body's norm (for
// Jets the algebra's norm, whose lanes are NaN at zero). The closures hold the
// body and the expressions through the deferred release, since applications
// nest as deep as operator chains do.
template <typename T, typename TList, typename TListList>
std::shared_ptr<typename ast<T, TList, TListList>::Transformation> ast<T, TList, TListList>::Function::operator()(
    const ExpressionList& exprs) const {
  require_arity(exprs.size());
  // The new node must stand above everything its closure evaluates, hence the maximum over body
  // and expressions. With a body of height 3 and expressions of heights 1 and 5, below ends at 5.
  std::uint32_t below = body->height;
  for (std::size_t j = 0; j < exprs.size(); ++j) {
    if (!exprs[j]) throw std::invalid_argument("expression " + std::to_string(j) + " is empty");
    below = std::max(below, exprs[j]->height);
  }
  const detail::OperandNode<Expression> held_body(body);
  const detail::OperandList<Expression> held_exprs(exprs);
  std::shared_ptr<Transformation> node;
  // The Function's kind at the time of application decides which map the node gets. The closures
  // test the body's kind again at each evaluation, so either map copes with a body of the other
  // kind.
  if (this->variable_type == value_kind::scalar)
    node = std::make_shared<Transformation>(ScalarMap([body = held_body, args = args, exprs = held_exprs](T) -> T {
      // Binding is repeated at every evaluation because the argument variables are shared with
      // other applications of the same function, which leave their own values in them.
      bind_arguments(args, exprs.get());
      return scalar_or_norm(*body);
    }));
  else
    node = std::make_shared<Transformation>(
        VectorMap([body = held_body, args = args, exprs = held_exprs](const TList&) -> TList {
          bind_arguments(args, exprs.get());
          // Tested after binding, since binding can change the kind when the body is itself one of
          // the arguments. A scalar result of 2.5 becomes a list holding just 2.5.
          if (body->variable_type == value_kind::scalar) return TList(std::vector<T>{body->eval()});
          return body->eval_vector();
        }));
  node->height = detail::height_above(below);
  return node;
}

template <typename T, typename TList, typename TListList>
std::shared_ptr<typename ast<T, TList, TListList>::Transformation> ast<T, TList, TListList>::Function::operator()(
    const TList& x) const {
  require_arity(x.size());
  ExpressionList values;
  values.reserve(x.size());
  // Each element becomes a constant node, so the application keeps the values x has now. For
  // arguments a and b, x = (1, 2) binds a to 1 and b to 2.
  for (const T& xi : x.values) values.push_back(std::make_shared<Value>(xi));
  return (*this)(values);
}

template <typename T, typename TList, typename TListList>
std::shared_ptr<typename ast<T, TList, TListList>::Transformation> ast<T, TList, TListList>::Function::operator()(
    const TListList& xs) const {
  require_arity(xs.size());
  ExpressionList values;
  values.reserve(xs.size());
  // Each list becomes a vector constant, so binding turns the matching argument into a vector even
  // if it was created as a scalar.
  for (const TList& xi : xs.values) values.push_back(std::make_shared<Value>(xi));
  return (*this)(values);
}

template <typename T, typename TList, typename TListList>
T ast<T, TList, TListList>::Function::scalar_or_norm(Expression& body) {
  // The kind is read at the moment of the call, so callers must bind or write the arguments first.
  if (body.variable_type == value_kind::scalar) return body.eval();
  return jetlist_norm(body.eval_vector());
}

// ---------------------------------------------------------------- wrappers

// The wrappers check every input against its argument before the first
// write, so that a refused call leaves the arguments as they were.
namespace detail {

template <typename Args>
void require_first_elements(const Args& args, std::size_t n_inputs) {
  require_arity(args.size(), n_inputs);
  // Input i is a single number, written into element 0 of a vector argument, so a list of length 0
  // has no place for it. Scalar arguments need no such test.
  for (std::size_t i = 0; i < n_inputs; ++i)
    if (args[i]->variable_type != value_kind::scalar && args[i]->vector_value->size() == 0)
      throw std::invalid_argument("argument " + std::to_string(i) +
                                  " is an empty vector: it has no first element to take input " +
                                  std::to_string(i));
}

template <typename Args, typename Rows>
void require_rows(const Args& args, const Rows& rows) {
  require_arity(args.size(), rows.size());
  // An empty row is refused only for a scalar argument, which needs element 0. For a vector
  // argument it is valid and leaves that argument with an empty list.
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (args[i]->variable_type == value_kind::scalar && rows[i].empty())
      throw std::invalid_argument("row " + std::to_string(i) + " is empty: scalar argument " + std::to_string(i) +
                                  " takes the row's first element");
}

// Row i into argument i: the first element for a scalar argument, the whole
// row (its length included) for a vector one.
template <typename Args, typename Rows>
void write_rows(const Args& args, const Rows& rows) {
  // Must follow require_rows on the same inputs, which guarantees both the index range and the
  // first element read below. With a vector and a scalar argument, rows (1, 2) and (3) write the
  // list (1, 2) and the number 3.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto& a = *args[i];
    if (a.variable_type == value_kind::scalar)
      *a.scalar_value = rows[i][0];
    else
      a.vector_value->values.assign(rows[i].begin(), rows[i].end());
  }
}

}  // namespace detail

template <typename T, typename TList, typename TListList>
typename ast<T, TList, TListList>::ScalarFunction ast<T, TList, TListList>::Function::scalar_function() const {
  // The closure shares ownership of body and arguments, so it may outlive the Function node. It
  // writes into the shared variables themselves, so calls that share variables must not overlap.
  return [body = body, args = args](const TList& x) -> T {
    detail::require_first_elements(args, x.size());
    // The kinds of the arguments are kept. A vector argument changes in its first element only: a
    // list (5, 6, 7) given input 2 becomes (2, 6, 7).
    for (std::size_t i = 0; i < x.size(); ++i) {
      Variable& a = *args[i];
      if (a.variable_type == value_kind::scalar)
        *a.scalar_value = x.values[i];
      else
        a.vector_value->values[0] = x.values[i];
    }
    return scalar_or_norm(*body);
  };
}

template <typename T, typename TList, typename TListList>
typename ast<T, TList, TListList>::TransFunction ast<T, TList, TListList>::Function::transformation_function() const {
  // The kind is captured when the wrapper is made, so later changes to the Function's kind do not
  // alter how this closure evaluates the body.
  return [args = args, body = body, kind = this->variable_type](const JetMatrix<T>& m) -> TList {
    detail::require_rows(args, m.rows);
    detail::write_rows(args, m.rows);
    if (kind == value_kind::scalar) return TList(std::vector<T>{body->eval()});
    // Returned by value: the caller gets a list of its own, which the next evaluation of the body
    // does not overwrite.
    return body->eval_vector();
  };
}

template <typename T, typename TList, typename TListList>
typename ast<T, TList, TListList>::KernelFunction ast<T, TList, TListList>::Function::kernel_function() const {
  return [args = args, body = body](const JetMatrix<T>& m) -> T {
    detail::require_rows(args, m.rows);
    detail::write_rows(args, m.rows);
    // A kernel must answer with one number, so a vector body is reduced to its norm. Unlike
    // transformation_function, this follows the body's kind at each call.
    return scalar_or_norm(*body);
  };
}

// ---------------------------------------------------------------- makers

template <typename T>
std::shared_ptr<typename ast_of<T>::Transformation> make_scalar_transformation(
    const typename ast_of<T>::ScalarMap& map) {
  // The type of the map selects the constructor, and with it the kind of the node: a ScalarMap
  // gives a scalar node, the two vector map types give vector nodes.
  return std::make_shared<typename ast_of<T>::Transformation>(map);
}

template <typename T>
std::shared_ptr<typename ast_of<T>::Transformation> make_vector_transformation(
    const typename ast_of<T>::VectorMap& map) {
  return std::make_shared<typename ast_of<T>::Transformation>(map);
}

template <typename T>
std::shared_ptr<typename ast_of<T>::Transformation> make_vector_transformation_in_place(
    typename ast_of<T>::VectorMapInPlace map) {
  // Taken by value and moved on, so a caller that passes a temporary does not pay for a copy of
  // the function object and what it captured.
  return std::make_shared<typename ast_of<T>::Transformation>(std::move(map));
}

}  // namespace kestrune
