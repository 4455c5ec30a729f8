// What keeps a deep expression tree from exhausting the stack. A tree grown in
// a loop (s = s + x, a hundred thousand times) is a chain as long as the loop,
// and both its evaluation and its release recurse once per level through the
// nodes' std::function maps. Evaluation is guarded: a node with many levels
// below it first checks that the thread has stack left, and raises
// ExpressionTooDeep (Python's RecursionError) instead of overflowing; the
// check measures the calling thread's own stack, so it holds on solver and
// OpenMP workers whose stacks are smaller than the main thread's. Release is
// deferred: a node's children are queued and freed in a loop.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kestrune {

// Evaluating the tree would need more stack than the thread has left.
class ExpressionTooDeep : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace detail {

// Nodes with fewer levels below them than this evaluate without the check:
// their whole subtree fits in the reserve the check keeps.
constexpr std::uint32_t kUncheckedHeight = 32;

// Throws ExpressionTooDeep when the calling thread has less than the reserve
// left of its stack. A thread whose stack cannot be found is not checked.
void require_stack_left();

// The height of a node above its operands: one more than the highest.
inline std::uint32_t height_above(std::uint32_t h) { return h == UINT32_MAX ? h : h + 1; }

// Hands a node's last reference over for release. While a release is under
// way on this thread, further releases are queued, and the outermost one
// drains the queue in a loop, so the depth of the release stays constant.
void release_node(std::shared_ptr<void>&& node) noexcept;

// A node held by another node (an operator's operand, a Function's body): a
// shared pointer whose release goes through release_node.
template <typename Node>
class OperandNode {
 public:
  explicit OperandNode(std::shared_ptr<Node> node) : node_(std::move(node)) {}
  OperandNode(const OperandNode&) = default;
  OperandNode(OperandNode&&) noexcept = default;
  OperandNode& operator=(const OperandNode&) = delete;
  OperandNode& operator=(OperandNode&&) = delete;
  ~OperandNode() {
    if (node_) release_node(std::move(node_));
  }

  Node* operator->() const { return node_.get(); }
  Node& operator*() const { return *node_; }
  const std::shared_ptr<Node>& get() const { return node_; }

 private:
  std::shared_ptr<Node> node_;
};

// Nodes held by another node in order (the expressions of an application),
// each released through release_node.
template <typename Node>
class OperandList {
 public:
  explicit OperandList(std::vector<std::shared_ptr<Node>> nodes) : nodes_(std::move(nodes)) {}
  OperandList(const OperandList&) = default;
  OperandList(OperandList&&) noexcept = default;
  OperandList& operator=(const OperandList&) = delete;
  OperandList& operator=(OperandList&&) = delete;
  ~OperandList() {
    for (auto& node : nodes_)
      if (node) release_node(std::move(node));
  }

  const std::vector<std::shared_ptr<Node>>& get() const { return nodes_; }

 private:
  std::vector<std::shared_ptr<Node>> nodes_;
};

}  // namespace detail
}  // namespace kestrune
