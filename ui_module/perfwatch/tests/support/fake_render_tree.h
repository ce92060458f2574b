#pragma once

// A render tree built by hand, for the walks over the tree.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "perfwatch/src/driver/render_node.h"

namespace perfwatch_test {

using perfwatch::RenderNode;

// A node whose every property is a field. Children are shared, so a tree is a
// value built bottom-up with the helpers below.
class FakeNode : public RenderNode {
 public:
  void visitChildren(const Visitor& visit) const override {
    for (const auto& child : children) visit(child);
  }
  void visitSemanticsChildren(const Visitor& visit) const override {
    if (role_ == Role::semanticsExcluding) return;
    for (const auto& child : semanticsChildren ? *semanticsChildren : children) visit(child);
  }
  ChildModel childModel() const override { return model; }
  std::string kindName() const override { return kind; }
  Role role() const override { return role_; }
  std::optional<Size> size() const override { return size_; }
  ParentData parentData() const override { return parent; }
  std::optional<AxisDirection> axisDirection() const override { return direction; }
  bool attached() const override { return isAttached; }
  std::string identity() const override { return id.empty() ? kind : id; }
  bool imageLoaded() const override { return loaded; }
  const TextSpan* textSpan() const override { return span ? &*span : nullptr; }
  std::optional<std::int64_t> textureId() const override { return texture; }
  std::optional<double> scrollOffset() const override { return offset; }

  std::vector<std::shared_ptr<const RenderNode>> children;
  // Semantics children when they differ from the children.
  std::optional<std::vector<std::shared_ptr<const RenderNode>>> semanticsChildren;
  ChildModel model = ChildModel::none;
  std::string kind = "RenderBox";
  Role role_ = Role::other;
  std::optional<Size> size_;
  ParentData parent;
  std::optional<AxisDirection> direction;
  bool loaded = false;
  std::optional<TextSpan> span;
  std::optional<std::int64_t> texture;
  bool isAttached = true;
  // Identity text when it is not the kind.
  std::string id;
  std::optional<double> offset;
};

using Node = std::shared_ptr<FakeNode>;

// A box leaf of `width` × `height` at (x, y) in its parent.
inline Node leaf(double width, double height, double x = 0, double y = 0) {
  auto node = std::make_shared<FakeNode>();
  node->size_ = RenderNode::Size{width, height};
  node->parent = {RenderNode::ParentData::Kind::box, {x, y}, {}};
  return node;
}

// `node` with the given role (and its content fields set by the caller).
inline Node withRole(Node node, RenderNode::Role role) {
  node->role_ = role;
  return node;
}

// A container of `width` × `height` at (x, y) holding `children`.
inline Node box(double width, double height, std::vector<Node> children, double x = 0,
                double y = 0) {
  auto node = leaf(width, height, x, y);
  node->model =
      children.size() == 1 ? RenderNode::ChildModel::single : RenderNode::ChildModel::multiple;
  for (auto& child : children) node->children.push_back(std::move(child));
  return node;
}

// A viewport of `width` × `height` named `id`, scrolled to `offset`.
inline Node viewport(std::string id, double width, double height, double offset = 0) {
  auto node = withRole(leaf(width, height), RenderNode::Role::viewport);
  node->id = std::move(id);
  node->offset = offset;
  return node;
}

}  // namespace perfwatch_test
