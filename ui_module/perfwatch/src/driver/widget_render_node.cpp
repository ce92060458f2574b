/*
 * Answers tree walks straight from the live widgets: no tree is stored, and each visit wraps the
 * child widgets in new nodes. A node holds its widget and the root view as QPointers, so it can
 * outlive both. root() makes the first node and visit() passes the same root down; role(),
 * parentData() and attached() compare against it. The identity serial has to outlast the nodes, so
 * it is kept on the widget.
 */
#include "perfwatch/src/driver/widget_render_node.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLabel>
#include <QScrollBar>
#include <QTextDocumentFragment>
#include <QVariant>
#include <atomic>
#include <typeinfo>

#include "tulo/ui/navigator.h"
#include "tulo/ui/render_roles.h"
#include "tulo/ui/texture_view.h"

namespace perfwatch {
namespace {

// The kind name of the navigator's page stack, the overlay of routes.
constexpr char kRouteOverlayKind[] = "_RenderTheatre";
// The dynamic property that keeps a widget's identity serial.
constexpr char kSerialProperty[] = "_perfwatchRenderSerial";

// The child widgets drawn in the parent's window, in stacking order.
template <class Each>
void forEachChildWidget(const QWidget& parent, Each&& each) {
  for (QObject* object : parent.children()) {
    auto* child = qobject_cast<QWidget*>(object);
    // A dialog or popup can be a child object and still be a window of its own; it is left out.
    if (child && !child->isWindow()) each(child);
  }
}

// A bare QWidget without a background of its own. The exact type is compared because a subclass
// may paint something.
bool isPlainContainer(const QWidget& widget) {
  return typeid(widget) == typeid(QWidget) && !widget.autoFillBackground() &&
         !widget.testAttribute(Qt::WA_StyledBackground);
}

QString plainTextOf(const QLabel& label) {
  const QString text = label.text();
  // For AutoText the content decides, as it does when Qt displays the label; rich text is reduced
  // to its plain words.
  const bool rich = label.textFormat() == Qt::RichText ||
                    (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
  return rich ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
}

RenderNode::TextSpan ownTextSpan(const QString& text) {
  const std::string utf8 = text.toStdString();
  return {utf8, 0, utf8};
}

}  // namespace

std::shared_ptr<const RenderNode> WidgetRenderNode::root(QWidget* view) {
  return std::make_shared<WidgetRenderNode>(view, QPointer<QWidget>(view));
}

WidgetRenderNode::WidgetRenderNode(QWidget* widget, QPointer<QWidget> root)
    : m_widget(widget), m_root(std::move(root)) {}

void WidgetRenderNode::visit(QWidget* child, const Visitor& visit) const {
  // Two walks give different node objects for the same widget, so nodes are matched by identity(),
  // not by address.
  visit(std::make_shared<WidgetRenderNode>(child, m_root));
}

void WidgetRenderNode::visitChildren(const Visitor& visit) const {
  if (!m_widget) return;
  forEachChildWidget(*m_widget, [&](QWidget* child) {
    // isHidden() is true only for a child hidden itself; one that is invisible merely because an
    // ancestor is hidden is still visited.
    if (!child->isHidden()) this->visit(child, visit);
  });
}

void WidgetRenderNode::visitSemanticsChildren(const Visitor& visit) const {
  const auto* navigator = dynamic_cast<const tulo::ui::Navigator*>(m_widget.data());
  if (!navigator) {
    visitChildren(visit);
    return;
  }
  // On stage: the top page and the pages under non-opaque routes above them.
  const auto& routes = navigator->routes();
  // Searches down from the top for the first opaque route. With routes opaque, opaque, non-opaque,
  // it stops at index 1 and visits pages 1 and 2. If no route is opaque it ends at 0 and visits
  // every page; with no routes it visits nothing.
  std::size_t firstOnStage = routes.size();
  while (firstOnStage > 0) {
    --firstOnStage;
    if (routes[firstOnStage]->opaque()) break;
  }
  for (std::size_t i = firstOnStage; i < routes.size(); ++i) {
    if (QWidget* page = routes[i]->page()) this->visit(page, visit);
  }
}

RenderNode::ChildModel WidgetRenderNode::childModel() const {
  if (!m_widget) return ChildModel::none;
  std::size_t count = 0;
  // Counts hidden children too, unlike visitChildren(), so hiding a child does not change the
  // model.
  forEachChildWidget(*m_widget, [&](QWidget*) { ++count; });
  // An empty plain container could still take children, so it does not count as a true leaf.
  if (count == 0) return isPlainContainer(*m_widget) ? ChildModel::multiple : ChildModel::none;
  return count == 1 ? ChildModel::single : ChildModel::multiple;
}

std::string WidgetRenderNode::kindName() const {
  if (!m_widget) return "QWidget";
  if (dynamic_cast<const tulo::ui::Navigator*>(m_widget.data())) return kRouteOverlayKind;
  // Gives the nearest class that declares Q_OBJECT; a subclass without the macro shows its base's
  // name.
  return m_widget->metaObject()->className();
}

RenderNode::Role WidgetRenderNode::role() const {
  QWidget* widget = m_widget;
  if (!widget) return Role::other;
  // The order of the tests matters: the engine view is the root whatever its type, and the
  // toolkit's own roles win over the generic Qt classes below.
  if (widget == m_root) return Role::rootView;
  if (dynamic_cast<const tulo::ui::Navigator*>(widget)) return Role::routeOverlay;
  if (dynamic_cast<const tulo::ui::PictureRole*>(widget)) return Role::image;
  if (dynamic_cast<const tulo::ui::TextRole*>(widget)) return Role::text;
  if (const auto* label = qobject_cast<const QLabel*>(widget)) {
    return label->pixmap().isNull() ? Role::text : Role::image;
  }
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
    // A button without text falls through to the later tests instead of counting as text.
    if (!button->text().isEmpty()) return Role::text;
  }
  if (qobject_cast<const tulo::ui::TextureView*>(widget)) return Role::texture;
  if (qobject_cast<const QAbstractScrollArea*>(widget)) return Role::viewport;
  return Role::other;
}

std::optional<RenderNode::Size> WidgetRenderNode::size() const {
  if (!m_widget) return std::nullopt;
  QSize size = m_widget->size();
  if (const auto* area = qobject_cast<const QAbstractScrollArea*>(m_widget.data())) {
    // Only the visible content area counts, without scroll bars and frame.
    size = area->viewport()->size();
  }
  return Size{static_cast<double>(size.width()), static_cast<double>(size.height())};
}

RenderNode::ParentData WidgetRenderNode::parentData() const {
  // The root is the origin of the walk, so its place in its own parent is not reported.
  if (!m_widget || m_widget == m_root) return {};
  const QPoint pos = m_widget->pos();
  return {ParentData::Kind::box, {static_cast<double>(pos.x()), static_cast<double>(pos.y())}, {}};
}

std::optional<RenderNode::AxisDirection> WidgetRenderNode::axisDirection() const {
  const auto* area = qobject_cast<const QAbstractScrollArea*>(m_widget.data());
  if (!area) return std::nullopt;
  // A vertical range of 0 to 500 gives down. A range of 0 to 0 gives right, even when there is
  // nothing to scroll sideways either.
  return area->verticalScrollBar()->maximum() > area->verticalScrollBar()->minimum()
             ? AxisDirection::down
             : AxisDirection::right;
}

bool WidgetRenderNode::attached() const {
  // Hiding a widget does not detach it; moving it to another window or destroying it does.
  return m_widget && m_root && m_widget->window() == m_root->window();
}

std::string WidgetRenderNode::identity() const {
  if (!m_widget) return {};
  QVariant serial = m_widget->property(kSerialProperty);
  // The first request stamps the widget and later nodes read the same serial back. Counting from 1
  // without reuse keeps a new widget from being taken for a destroyed one, as could happen with
  // addresses.
  if (!serial.isValid()) {
    static std::atomic<qulonglong> counter{0};
    serial = QVariant::fromValue(++counter);
    m_widget->setProperty(kSerialProperty, serial);
  }
  return std::to_string(serial.toULongLong());
}

bool WidgetRenderNode::imageLoaded() const {
  // Asked in the same order as in role(). The casts give null for a destroyed widget, which ends
  // in false.
  if (const auto* picture = dynamic_cast<const tulo::ui::PictureRole*>(m_widget.data())) {
    return picture->pictureLoaded();
  }
  if (const auto* label = qobject_cast<const QLabel*>(m_widget.data())) {
    return !label->pixmap().isNull();
  }
  return false;
}

const RenderNode::TextSpan* WidgetRenderNode::textSpan() const {
  // Each call reads the text afresh, so a second call on the same node replaces the span an
  // earlier pointer refers to. role() is not consulted: a button without text still gives a span,
  // of an empty string.
  m_span.reset();
  if (const auto* text = dynamic_cast<const tulo::ui::TextRole*>(m_widget.data())) {
    m_span = text->textSpan();
  } else if (const auto* label = qobject_cast<const QLabel*>(m_widget.data())) {
    m_span = ownTextSpan(plainTextOf(*label));
  } else if (const auto* button = qobject_cast<const QAbstractButton*>(m_widget.data())) {
    m_span = ownTextSpan(button->text());
  }
  return m_span ? &*m_span : nullptr;
}

std::optional<std::int64_t> WidgetRenderNode::textureId() const {
  if (const auto* view = qobject_cast<const tulo::ui::TextureView*>(m_widget.data())) {
    return view->textureId();
  }
  return std::nullopt;
}

std::optional<double> WidgetRenderNode::scrollOffset() const {
  const auto* area = qobject_cast<const QAbstractScrollArea*>(m_widget.data());
  if (!area) return std::nullopt;
  // Follows axisDirection(), so offset and axis belong together: a vertical bar of range 0 to 500
  // standing at 120 gives 120.0, whatever the horizontal bar shows.
  const QScrollBar* bar = axisDirection() == AxisDirection::down ? area->verticalScrollBar()
                                                                 : area->horizontalScrollBar();
  return static_cast<double>(bar->value());
}

}  // namespace perfwatch
