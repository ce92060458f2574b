#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace perfwatch {

// A node of the render tree as the monitor's walks read it: children, kind,
// size, position within the parent and the few properties of content-bearing
// nodes. Read only; the UI toolkit's adapter implements it.
class RenderNode {
 public:
  struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
  };
  struct Offset {
    double dx = 0;
    double dy = 0;
    bool operator==(const Offset&) const = default;
  };
  enum class Axis { horizontal, vertical };
  enum class Role {
    other,
    image,
    text,
    texture,
    semanticsExcluding,
    rootView,
    routeOverlay,
    viewport
  };

  using Visitor = std::function<void(const std::shared_ptr<const RenderNode>& child)>;

  virtual ~RenderNode() = default;

  // Every child, in paint order.
  virtual void visitChildren(const Visitor& visit) const = 0;
  // The children that take part in semantics (an overlay of routes: its
  // entries on stage only).
  virtual void visitSemanticsChildren(const Visitor& visit) const = 0;
  // Whether the node holds several children rather than at most one.
  virtual bool hasMultipleChildren() const = 0;

  // The name of the node's run-time kind.
  virtual std::string kindName() const = 0;
  virtual Role role() const = 0;
  // The size of a box-shaped node.
  virtual std::optional<Size> size() const = 0;
  // Offset of the node in its parent (box offset, paint offset of a placed
  // sliver, layout offset of a list child along the scroll axis).
  virtual std::optional<Offset> offsetInParent() const = 0;
  // The axis direction of a sliver parent.
  virtual std::optional<Axis> axis() const = 0;
  // Whether the node is still part of the render tree.
  virtual bool attached() const = 0;
  // Identity text (the same for as long as the node lives).
  virtual std::string identity() const = 0;

  // Image: whether its picture is loaded.
  virtual bool imageLoaded() const = 0;
  // Text paragraph: its whole text, own text and child spans.
  virtual std::string text() const = 0;
  // Texture view: its texture id.
  virtual std::optional<std::int64_t> textureId() const = 0;
  // Viewport: its scroll offset.
  virtual std::optional<double> scrollOffset() const = 0;
};

}  // namespace perfwatch
