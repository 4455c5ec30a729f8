// Expression trees over double and Jet (fit/jet.hpp): shared nodes that
// evaluate to a scalar or a vector and keep their last result in caches of
// their own, overwritten in place by every evaluation and returned by
// reference; within one vector evaluation a node met twice answers from its
// cache (detail::VectorPass), and a tree of the operators' element-wise nodes
// over long vectors is evaluated a block of elements at a time
// (ast_blocks_impl.hpp). Nothing locks: a tree, and every tree sharing a
// node with it, is evaluated by one thread at a time. The member
// definitions live in ast_impl.hpp and are compiled once per scalar type, in
// ast.cpp and ast_jet.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "algebra/jet_list.hpp"
#include "algebra/jet_matrix.hpp"
#include "ast/deep_trees.hpp"

namespace kestrune {

// Kind codes of a node's `object_type`; 3 belongs to the abstract Expression
// and no node carries it.
namespace node_kind {
constexpr std::int32_t value = 0;
constexpr std::int32_t variable = 1;
constexpr std::int32_t transformation = 2;
constexpr std::int32_t expression = 3;
constexpr std::int32_t kernel = 4;
constexpr std::int32_t function = 5;
}  // namespace node_kind

namespace detail {

// One pass of vector evaluation on the calling thread: opened by the first
// vector node (or dot product of vector nodes) that an evaluation reaches,
// and joined by every one below it. While a pass runs, the only things that
// could change what its nodes read are the argument bindings of a Function
// application; a pass whose first node has none below it (may_rebind false)
// therefore sees every node compute the same list each time it is met, and a
// node shared by two operands (g * g, g a graph) computes it once and answers
// from its cache the second time. The answer is the same list either way;
// only the work differs. Passes are numbered per thread from a number of the
// thread's own, so that no two passes anywhere share a number.
class VectorPass {
 public:
  explicit VectorPass(bool may_rebind);
  ~VectorPass();
  VectorPass(const VectorPass&) = delete;
  VectorPass& operator=(const VectorPass&) = delete;

  // The pass's number when its nodes may answer from their caches, else 0.
  std::uint64_t reuse_id() const { return reuse_id_; }

 private:
  std::uint64_t reuse_id_;
};

}  // namespace detail

// Codes of a node's `variable_type`: which cache holds its current value.
namespace value_kind {
constexpr std::int32_t vector = 0;
constexpr std::int32_t scalar = 1;
}  // namespace value_kind

template <typename T, typename TList, typename TListList>
struct ast {
  struct Expression;
  struct Value;
  struct Variable;
  struct Transformation;
  struct Kernel;
  struct Function;

  using ExpressionList = std::vector<std::shared_ptr<Expression>>;
  using VariableList = std::vector<std::shared_ptr<Variable>>;
  using ScalarMap = std::function<T(T)>;
  using VectorMap = std::function<TList(const TList&)>;
  // A vector map that writes its result into the list it is given, the
  // node's own cache, instead of returning a new list: over long vectors an
  // evaluation then reuses the cache's storage rather than allocating a list
  // and freeing the old one. It must finish everything that can fail
  // (evaluating operands, checking lengths) before its first write, so that a
  // failure leaves the node as it was.
  using VectorMapInPlace = std::function<void(TList& out)>;
  using KernelMap = std::function<T(const TList&, const TList&)>;
  // What a vector node of the arithmetic operators computes from its
  // operands element by element (below).
  struct Elementwise;
  // The plain numeric functions made from a Function node.
  using ScalarFunction = std::function<T(const TList&)>;
  using TransFunction = std::function<TList(const JetMatrix<T>&)>;
  using KernelFunction = std::function<T(const JetMatrix<T>&)>;

  // The six operations return the node's own cache, valid while the node
  // lives; an operation that fails writes nothing into its node.
  struct Expression {
    Expression(std::int32_t object_type, std::int32_t variable_type);
    virtual ~Expression() = default;
    Expression(const Expression&) = delete;
    Expression& operator=(const Expression&) = delete;

    virtual const T& eval() = 0;
    virtual const T& eval(T x) = 0;
    // Evaluates e too, so e is taken as the shared node it is.
    virtual const T& eval(Expression& e) = 0;
    virtual const TList& eval_vector() = 0;
    virtual const TList& eval_vector(const TList& v) = 0;
    virtual const TList& eval_vector(Expression& e) = 0;

    std::string object_type_name() const;
    std::string variable_type_name() const;
    // One line for a scalar node; a vector node's description ends without a
    // line feed. Nothing is flushed.
    void print(std::ostream& out) const;

    std::int32_t object_type;
    std::int32_t variable_type;
    // Allocated once here and never re-seated: evaluation writes through them.
    std::shared_ptr<T> scalar_value;
    std::shared_ptr<TList> vector_value;
    // Levels of nodes below this one on its longest path to a leaf (0 for a
    // leaf), set by whoever builds a node over others; trees never change
    // shape, so it stays true.
    std::uint32_t height = 0;
    // Whether evaluating this node may change the value of another node that
    // was evaluated before it: true when a Function application, which binds
    // its argument variables, lies below, and for nodes whose maps the
    // library did not write. A parent reads its left operand's result by
    // reference, and copies it first only when the right operand may rebind.
    bool may_rebind = true;

   protected:
    // Before a node recurses into its operands: a deep tree must find the
    // stack it needs (deep_trees.hpp).
    void require_stack_for_height() const {
      if (height >= detail::kUncheckedHeight) detail::require_stack_left();
    }
    const T& store(const T& x, std::int32_t kind);
    const TList& store(const TList& v, std::int32_t kind);
    // A list computed for this node alone (a map's result) is moved in
    // instead of copied: evaluating a graph over long vectors would otherwise
    // copy every intermediate result once more.
    const TList& store(TList&& v, std::int32_t kind);
  };

  // Element i of the result is left[i] + right[i], left[i] - right[i],
  // left[i] + constant[i], left[i] - constant[i], left[i] * scalar or
  // left[i] / scalar, the operands being vector nodes. The node's map
  // computes the same thing a whole operand at a time; this description lets
  // a tree of such nodes be evaluated a block of elements at a time instead,
  // with the same arithmetic on every element, so the same values.
  struct Elementwise {
    enum class Op { plus, minus, plus_constant, minus_constant, times_scalar, div_scalar };
    Op op;
    detail::OperandNode<Expression> left;
    // plus and minus only; empty otherwise.
    detail::OperandNode<Expression> right;
    // plus_constant and minus_constant only.
    TList constant;
    // times_scalar and div_scalar only.
    T scalar;
  };

  // A constant: answers in the kind it was built with, refuses the other and
  // never writes its caches.
  struct Value : Expression {
    explicit Value(T x);
    explicit Value(const TList& v);

    const T& eval() override;
    const T& eval(T x) override;
    const T& eval(Expression& e) override;
    const TList& eval_vector() override;
    const TList& eval_vector(const TList& v) override;
    const TList& eval_vector(Expression& e) override;
  };

  // A named input: evaluation with an argument stores it; without one, the
  // variable answers from its cache.
  struct Variable : Expression {
    Variable(std::string name, T x);
    Variable(std::string name, const TList& v);

    const T& eval() override;
    const T& eval(T x) override;
    const T& eval(Expression& e) override;
    const TList& eval_vector() override;
    const TList& eval_vector(const TList& v) override;
    const TList& eval_vector(Expression& e) override;

    std::string name;
  };

  // A node computed by one of its maps; the operations of the kind without a
  // map fail with std::bad_function_call before anything is stored. A vector
  // node has either vector_map or vector_map_in_place, which ignores the list
  // the vector operations are given, as the operators' maps do.
  struct Transformation : Expression {
    explicit Transformation(ScalarMap map);
    explicit Transformation(VectorMap map);
    explicit Transformation(VectorMapInPlace map);

    const T& eval() override;
    const T& eval(T x) override;
    const T& eval(Expression& e) override;
    const TList& eval_vector() override;
    const TList& eval_vector(const TList& v) override;
    const TList& eval_vector(Expression& e) override;

    // eval_vector(), also returning a copy of the result, for callers that
    // hand the result on as a list of its own (the Python methods). A node
    // evaluated a block at a time copies each block of its result as it
    // writes it, while the block is still in cache.
    TList eval_vector_copy();

    ScalarMap scalar_map;
    VectorMap vector_map;
    VectorMapInPlace vector_map_in_place;
    // Set beside vector_map_in_place by the operators whose vector nodes
    // compute element by element; empty for every other node.
    std::shared_ptr<const Elementwise> elementwise;

   private:
    struct Blocks;  // ast_blocks_impl.hpp

    // Runs vector_map_in_place on the cache, unless the cache already holds
    // what it would write (detail::VectorPass); with `copy`, copies the
    // result there.
    const TList& store_in_place(TList* copy = nullptr);
    // Evaluates the tree below an element-wise node a block at a time, when
    // it is made of element-wise nodes over variables and values only, has
    // no Function application below it and is long enough for the blocks to
    // pay; returns false, having done nothing, otherwise.
    bool evaluate_in_blocks(std::uint64_t pass, TList* copy);
    // The reusing pass that last wrote the cache through the in-place map
    // (or a block evaluation of a tree above the node).
    std::uint64_t computed_in_pass_ = 0;
  };

  // A scalar node computed from two lists. No operation of the library makes
  // one and its Python class has no constructor; the constructor here serves
  // native callers.
  struct Kernel : Expression {
    explicit Kernel(KernelMap kernel);

    const T& eval() override;
    const T& eval(T x) override;
    const T& eval(Expression& e) override;
    const TList& eval_vector() override;
    const TList& eval_vector(const TList& v) override;
    const TList& eval_vector(Expression& e) override;

    KernelMap kernel;
  };

  // A body over argument variables. Evaluating the node evaluates the body
  // with whatever the arguments hold; applying it to expressions builds a
  // Transformation that first binds them to the arguments, by position.
  struct Function : Expression {
    // Refuses an empty body or argument with std::invalid_argument.
    Function(const VariableList& args, const std::shared_ptr<Expression>& body);
    // Releases the body through the deferred release: functions nest.
    ~Function() override;

    const T& eval() override;
    const T& eval(T x) override;
    const T& eval(Expression& e) override;
    const TList& eval_vector() override;
    const TList& eval_vector(const TList& v) override;
    const TList& eval_vector(Expression& e) override;

    // A scalar Transformation when the node is a scalar node now, otherwise a
    // vector one; it shares the body, the arguments and the expressions but
    // not this node. Evaluates nothing. One expression per argument: more or
    // fewer, or an empty expression, are refused with std::invalid_argument.
    std::shared_ptr<Transformation> operator()(const ExpressionList& exprs) const;
    // One new scalar Value per element of x, in order, then as above.
    std::shared_ptr<Transformation> operator()(const TList& x) const;
    // One new vector Value per inner list of xs, in order, then as above.
    std::shared_ptr<Transformation> operator()(const TListList& xs) const;

    // Writes expression j into argument j for j in order, each before the
    // next expression is evaluated; exprs holds as many as args.
    static void bind_arguments(const VariableList& args, const ExpressionList& exprs);

    // The function as a plain numeric function of its arguments: input i is
    // written into argument i (no argument changes its kind), then the body
    // is evaluated once. The closures share the body and the arguments, not
    // this node. A call of more or fewer inputs than arguments, or one that
    // would write outside a list (an empty row for a scalar argument, an
    // empty vector argument under scalar_function), is refused with
    // std::invalid_argument before anything is written.
    //
    // One value per argument, into a scalar argument's value or a vector
    // argument's first element; the body's value, a vector body reduced to
    // its Euclidean norm.
    ScalarFunction scalar_function() const;
    // One row per argument: a scalar argument takes the row's first element,
    // a vector argument the whole row. A one-element list when this node was
    // a scalar node as the wrapper was made, otherwise the body's vector;
    // never reduced.
    TransFunction transformation_function() const;
    // The rows as for transformation_function(), the result as for
    // scalar_function().
    KernelFunction kernel_function() const;

    VariableList args;
    std::shared_ptr<Expression> body;

   private:
    void require_arity(std::size_t given) const;
    // The body's scalar value, or the norm of its vector value.
    static T scalar_or_norm(Expression& body);
  };
};

template <typename T>
using ast_of = ast<T, JetList<T>, JetList<JetList<T>>>;

// node.eval_vector(), or node.eval_vector(v), with a copy of the result: what
// the Python methods return. Where the node's evaluation goes a block at a
// time (Transformation::eval_vector_copy), the copy is made block by block.
template <typename T>
JetList<T> copy_of_eval_vector(typename ast_of<T>::Expression& node);
template <typename T>
JetList<T> copy_of_eval_vector(typename ast_of<T>::Expression& node, const JetList<T>& v);

// The makers of operator nodes: a scalar node with only a scalar map, or a
// vector node with only a vector map.
template <typename T>
std::shared_ptr<typename ast_of<T>::Transformation> make_scalar_transformation(
    const typename ast_of<T>::ScalarMap& map);
template <typename T>
std::shared_ptr<typename ast_of<T>::Transformation> make_vector_transformation(
    const typename ast_of<T>::VectorMap& map);
template <typename T>
std::shared_ptr<typename ast_of<T>::Transformation> make_vector_transformation_in_place(
    typename ast_of<T>::VectorMapInPlace map);

#define KESTRUNE_AST_TEMPLATES(PREFIX, T)                                                                   \
  PREFIX struct ast<T, JetList<T>, JetList<JetList<T>>>;                                                   \
  PREFIX std::shared_ptr<ast_of<T>::Transformation> make_scalar_transformation<T>(                         \
      const ast_of<T>::ScalarMap&);                                                                        \
  PREFIX std::shared_ptr<ast_of<T>::Transformation> make_vector_transformation<T>(const ast_of<T>::VectorMap&); \
  PREFIX std::shared_ptr<ast_of<T>::Transformation> make_vector_transformation_in_place<T>(                 \
      ast_of<T>::VectorMapInPlace);                                                                         \
  PREFIX JetList<T> copy_of_eval_vector<T>(ast_of<T>::Expression&);                                         \
  PREFIX JetList<T> copy_of_eval_vector<T>(ast_of<T>::Expression&, const JetList<T>&);

KESTRUNE_AST_TEMPLATES(extern template, double)
KESTRUNE_AST_TEMPLATES(extern template, Jet)

}  // namespace kestrune
