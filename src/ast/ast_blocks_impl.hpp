// Evaluation of a tree of element-wise operator nodes a block of elements at
// a time, included only by ast_impl.hpp. Over long vectors, node-by-node
// evaluation makes one pass over memory per node, and no intermediate list
// stays in cache until its parent reads it; here every node computes one
// small block of its result into scratch space before any node starts the
// next block, so that a parent reads its operands' blocks from the first-level
// cache. Only the nodes whose cache someone may read keep their result: the
// root, and a node that something outside the tree holds; an intermediate
// result of a formula, owned only by its parents in the tree, has no reader
// but them and writes no list at all. Each element gets the arithmetic its
// node's map would give it, in the same order, so the values are bit for bit
// those of the node-by-node evaluation.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "algebra/jet_list.hpp"
#include "ast/ast.hpp"
#include "ast/deep_trees.hpp"
#include "ast/result_copy.hpp"

namespace kestrune {

namespace detail {

// Small: the blocks of every live intermediate result and of the operands
// they read stay in the first-level cache together, and the lists the tree
// reads are met a little of each at a time, as they would be by one loop over
// all of them (measured over 10^6 doubles: 512 bytes best, 8 KB one and a
// half times as slow).
constexpr std::size_t kBlockBytes = 512;

template <typename T>
constexpr std::size_t block_elements() {
  return std::max<std::size_t>(1, kBlockBytes / sizeof(T));
}

// Lists shorter than this stay in the first-level cache from one node to the
// next anyway: they are evaluated node by node, which plans nothing.
constexpr std::size_t kBlocksFromBytes = std::size_t{32} << 10;

}  // namespace detail

template <typename T, typename TList, typename TListList>
struct ast<T, TList, TListList>::Transformation::Blocks {
  using Op = typename Elementwise::Op;

  // A node of the tree, once however often it is met.
  struct Node {
    Expression* node = nullptr;
    std::size_t length = 0;
    // Owners of the node (its std::shared_ptr's use count) as first met, and
    // operand places of the tree's computed nodes that hold it: when the two
    // differ, something outside the tree holds the node and may read its
    // cache, which is then written.
    long owners = 0;
    std::size_t places = 0;
    bool computed = false;
    // A computed node that keeps its result copies each block to its cache,
    // here.
    bool keeps = false;
    T* write = nullptr;
    // A leaf's elements.
    const T* read = nullptr;
    int slot = -1;      // a computed node's block of scratch space
    int last_use = -1;  // the last step that reads it
  };

  struct Step {
    Op op;
    int out, left, right;
    const T* constant;
    T scalar;
  };

  explicit Blocks(std::uint64_t pass_) : pass(pass_) {}

  // Whether the tree under root can be evaluated so: element-wise nodes (not
  // yet computed in this pass) over variables, vector values and nodes
  // computed in this pass, all of one length. Reads the nodes, changes none.
  bool plan(Transformation& root) {
    const int top = add(root, 0);
    if (top < 0 || !nodes[top].computed) return false;
    for (std::size_t k = 0; k < steps.size(); ++k) {
      nodes[steps[k].left].last_use = static_cast<int>(k);
      if (steps[k].right >= 0) nodes[steps[k].right].last_use = static_cast<int>(k);
    }
    // Scratch blocks: one per computed node, taken when it is computed and
    // given back after its last reader, so that a long chain needs a few.
    // The output's block is taken before the operands' are given back, so
    // that it never is one of them.
    std::vector<int> free_slots;
    for (std::size_t k = 0; k < steps.size(); ++k) {
      const Step& s = steps[k];
      Node& out = nodes[s.out];
      out.keeps = s.out == top || out.owners != static_cast<long>(out.places);
      if (free_slots.empty()) {
        out.slot = n_slots++;
      } else {
        out.slot = free_slots.back();
        free_slots.pop_back();
      }
      const int operands[2] = {s.left, s.right == s.left ? -1 : s.right};
      for (const int i : operands)
        if (i >= 0 && nodes[i].slot >= 0 && nodes[i].last_use == static_cast<int>(k))
          free_slots.push_back(nodes[i].slot);
    }
    root_index = top;
    return true;
  }

  // Writes every block of every step; the caches of the nodes that keep
  // their result are sized first, and `copy` (if any) receives the root's
  // blocks as they are written. Nothing here fails but an allocation, which
  // comes before the first element is written.
  void run(TList* copy) {
    constexpr std::size_t b = detail::block_elements<T>();
    const std::size_t n = nodes[root_index].length;
    std::vector<T> scratch(static_cast<std::size_t>(n_slots) * b);
    if (copy) {
      copy->values.clear();
      detail::reserve_for_copy(*copy, n);
    }
    for (Node& node : nodes)
      if (node.keeps) {
        TList& cache = *node.node->vector_value;
        detail::resize_for_overwrite(cache, n);
        node.write = cache.values.data();
      }
    for (std::size_t start = 0; start < n; start += b) {
      const std::size_t len = std::min(b, n - start);
      const auto block = [&](int i) -> const T* {
        const Node& node = nodes[i];
        return node.computed ? scratch.data() + static_cast<std::size_t>(node.slot) * b : node.read + start;
      };
      for (const Step& s : steps) {
        const Node& out = nodes[s.out];
        T* o = scratch.data() + static_cast<std::size_t>(out.slot) * b;
        compute(s, block(s.left), s.right >= 0 ? block(s.right) : nullptr, start, o, len);
        if (out.keeps) std::copy(o, o + len, out.write + start);
      }
      if (copy) {
        const T* r = block(root_index);
        copy->values.insert(copy->values.end(), r, r + len);
      }
    }
    // The intermediates that kept their result now hold this pass's value,
    // as their own evaluation would have left them.
    for (const Node& node : nodes)
      if (node.keeps && node.node != nodes[root_index].node) {
        auto& t = static_cast<Transformation&>(*node.node);
        t.variable_type = value_kind::vector;
        if (pass != 0) t.computed_in_pass_ = pass;
      }
  }

 private:
  // The node's index, adding it (and what it reads) on first meeting; -1
  // when the tree cannot be evaluated in blocks.
  int add(Expression& e, long owners) {
    const auto found = index.find(&e);
    if (found != index.end()) return found->second;
    Node node;
    node.node = &e;
    node.owners = owners;
    int left = -1, right = -1;
    const Elementwise* op = nullptr;
    if (e.object_type == node_kind::transformation) {
      auto& t = static_cast<Transformation&>(e);
      const bool done_in_this_pass = pass != 0 && t.computed_in_pass_ == pass;
      if (!done_in_this_pass) {
        if (!t.elementwise) return -1;
        op = t.elementwise.get();
        left = add(*op->left, op->left.get().use_count());
        if (left < 0) return -1;
        node.length = nodes[left].length;
        if (op->op == Op::plus || op->op == Op::minus) {
          right = add(*op->right, op->right.get().use_count());
          if (right < 0 || nodes[right].length != node.length) return -1;
        } else if (op->op == Op::plus_constant || op->op == Op::minus_constant) {
          if (op->constant.size() != node.length) return -1;
        }
        ++nodes[left].places;
        if (right >= 0) ++nodes[right].places;
        node.computed = true;
      }
    } else if (e.object_type != node_kind::variable &&
               !(e.object_type == node_kind::value && e.variable_type == value_kind::vector)) {
      return -1;
    }
    if (!node.computed) {
      node.read = e.vector_value->values.data();
      node.length = e.vector_value->size();
    }
    const int id = static_cast<int>(nodes.size());
    nodes.push_back(node);
    if (op) steps.push_back({op->op, id, left, right, op->constant.values.data(), op->scalar});
    index.emplace(&e, id);
    return id;
  }

  // The element-wise arithmetic of the operators' maps (algebra/jet_list.hpp),
  // left operand first. The output never shares memory with an operand.
  static void compute(const Step& s, const T* __restrict a, const T* __restrict b, std::size_t start,
                      T* __restrict o, std::size_t len) {
    const T& x = s.scalar;
    const T* __restrict c = nullptr;
    if (s.op == Op::plus_constant || s.op == Op::minus_constant) c = s.constant + start;
    switch (s.op) {
      case Op::plus:
        return detail::add_elements(a, b, o, len);
      case Op::minus:
        return detail::subtract_elements(a, b, o, len);
      case Op::plus_constant:
        return detail::add_elements(a, c, o, len);
      case Op::minus_constant:
        return detail::subtract_elements(a, c, o, len);
      case Op::times_scalar:
        return detail::scale_elements(a, x, o, len);
      case Op::div_scalar:
        return detail::divide_elements(a, x, o, len);
    }
  }

  std::uint64_t pass;
  std::vector<Node> nodes;
  std::vector<Step> steps;
  std::unordered_map<const Expression*, int> index;
  int n_slots = 0;
  int root_index = -1;
};

// Only trees lower than the unchecked height are planned: the plan recurses
// through them, and a taller tree keeps the stack check of its node-by-node
// evaluation (its lower subtrees still go in blocks, each as a root of its
// own). The length is read first down the left operands, so that short lists
// cost no plan.
template <typename T, typename TList, typename TListList>
bool ast<T, TList, TListList>::Transformation::evaluate_in_blocks(std::uint64_t pass, TList* copy) {
  if (this->may_rebind || this->height >= detail::kUncheckedHeight) return false;
  const Expression* e = this;
  while (e->object_type == node_kind::transformation) {
    const auto& t = static_cast<const Transformation&>(*e);
    if (!t.elementwise || (e != this && pass != 0 && t.computed_in_pass_ == pass)) break;
    e = &*t.elementwise->left;
  }
  if (e->vector_value->size() * sizeof(T) < detail::kBlocksFromBytes) return false;
  Blocks blocks(pass);
  if (!blocks.plan(*this)) return false;
  blocks.run(copy);
  return true;
}

}  // namespace kestrune
