#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tulo/ui/render_roles.h"

namespace perfwatch {

// A node of the render tree as the monitor's walks read it: children, kind,
// size, position within the parent and the few properties of content-bearing
// nodes. Read only; the UI toolkit's adapter implements it.
class RenderNode {
 public:
  struct Size {
    double width = 0;
    double height = 0;
    // Empty: not both sides positive.
    bool isEmpty() const { return !(width > 0 && height > 0); }
    bool operator==(const Size&) const = default;
  };
  struct Offset {
    double dx = 0;
    double dy = 0;
    bool operator==(const Offset&) const = default;
  };
  // The direction in which a scrolling parent lays out its children.
  enum class AxisDirection { up, down, left, right };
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
  // How many children a node can hold: none (a true leaf), exactly one, or
  // several.
  enum class ChildModel { none, single, multiple };
  // Where the node sits in its parent, as the parent placed it.
  struct ParentData {
    enum class Kind {
      none,
      // Offset: the box offset.
      box,
      // layoutOffset: the position along the parent's scroll axis.
      listChild,
      // Offset: the paint offset of a physically placed sliver.
      sliverPhysical
    };
    Kind kind = Kind::none;
    Offset offset;
    std::optional<double> layoutOffset;
  };
  using TextSpan = tulo::ui::TextSpanInfo;

  using Visitor = std::function<void(const std::shared_ptr<const RenderNode>& child)>;

  virtual ~RenderNode() = default;

  // Every child, in paint order.
  virtual void visitChildren(const Visitor& visit) const = 0;
  // The children that take part in semantics (an overlay of routes: its
  // entries on stage only; a semantics-excluding wrapper: none).
  virtual void visitSemanticsChildren(const Visitor& visit) const = 0;
  virtual ChildModel childModel() const = 0;

  // The name of the node's run-time kind.
  virtual std::string kindName() const = 0;
  virtual Role role() const = 0;
  // The size of a box-shaped, laid-out node (the root view: its own size).
  virtual std::optional<Size> size() const = 0;
  virtual ParentData parentData() const = 0;
  // The axis direction of a scrolling node's constraints, if it has any.
  virtual std::optional<AxisDirection> axisDirection() const = 0;
  // Whether the node is still part of the drawn tree.
  virtual bool attached() const = 0;
  // Identity text (the same for as long as the node lives).
  virtual std::string identity() const = 0;

  // Image: whether its picture is loaded.
  virtual bool imageLoaded() const = 0;
  // Text paragraph: its span; null when it has none. Valid while the node
  // lives.
  virtual const TextSpan* textSpan() const = 0;
  // Texture view: its texture id.
  virtual std::optional<std::int64_t> textureId() const = 0;
  // Viewport: its scroll offset along its scroll axis.
  virtual std::optional<double> scrollOffset() const = 0;
};

}  // namespace perfwatch
