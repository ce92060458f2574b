#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

#include "perfwatch/src/driver/render_node.h"

namespace perfwatch {

// The render tree of a widget hierarchy, read from the widgets on demand:
// children are the shown child widgets in stacking order; a navigator
// ("_RenderTheatre") gives only its on-stage pages to semantics; roles come
// from the picture and text roles, QLabel, QAbstractButton, the texture view
// and QAbstractScrollArea. A node of a destroyed widget reads as an empty,
// detached leaf. UI event loop only.
class WidgetRenderNode : public RenderNode {
 public:
  // The tree of the engine view `view`; its node is the root view.
  static std::shared_ptr<const RenderNode> root(QWidget* view);

  WidgetRenderNode(QWidget* widget, QPointer<QWidget> root);

  QWidget* widget() const { return m_widget; }

  void visitChildren(const Visitor& visit) const override;
  void visitSemanticsChildren(const Visitor& visit) const override;
  ChildModel childModel() const override;
  std::string kindName() const override;
  Role role() const override;
  std::optional<Size> size() const override;
  ParentData parentData() const override;
  std::optional<AxisDirection> axisDirection() const override;
  bool attached() const override;
  std::string identity() const override;
  bool imageLoaded() const override;
  const TextSpan* textSpan() const override;
  std::optional<std::int64_t> textureId() const override;
  std::optional<double> scrollOffset() const override;

 private:
  void visit(QWidget* child, const Visitor& visit) const;

  QPointer<QWidget> m_widget;
  QPointer<QWidget> m_root;
  // The span read by the last textSpan().
  mutable std::optional<TextSpan> m_span;
};

}  // namespace perfwatch
