// NodeArg<N>: an expression node taken from Python as a shared pointer that
// None never fills. pybind11 would load None as an empty holder in the
// conversion pass; here None fails to load in both passes, so the call goes
// on to the next overload and, when none accepts it, ends in the usual
// TypeError, and no node or closure is ever handed an empty pointer.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <vector>

namespace kestrune {

template <typename Node>
struct NodeArg {
  std::shared_ptr<Node> node;
};

template <typename Node>
std::vector<std::shared_ptr<Node>> nodes_of(const std::vector<NodeArg<Node>>& args) {
  std::vector<std::shared_ptr<Node>> nodes;
  nodes.reserve(args.size());
  for (const auto& arg : args) nodes.push_back(arg.node);
  return nodes;
}

}  // namespace kestrune

namespace pybind11::detail {

template <typename Node>
struct type_caster<kestrune::NodeArg<Node>> {
  PYBIND11_TYPE_CASTER(kestrune::NodeArg<Node>, make_caster<Node>::name);

  bool load(handle src, bool convert) {
    if (src.is_none()) return false;
    copyable_holder_caster<Node, std::shared_ptr<Node>> holder;
    if (!holder.load(src, convert)) return false;
    value.node = static_cast<std::shared_ptr<Node>&>(holder);
    return static_cast<bool>(value.node);
  }

  static handle cast(const kestrune::NodeArg<Node>& src, return_value_policy policy, handle parent) {
    return make_caster<std::shared_ptr<Node>>::cast(src.node, policy, parent);
  }
};

}  // namespace pybind11::detail
