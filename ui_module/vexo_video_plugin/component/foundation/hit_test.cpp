#include "vexo_video_plugin/component/foundation/hit_test.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

namespace vexo {
namespace {

constexpr char kDeferToChild[] = "vexoDeferToChild";

// Whether `widget` lies in an overlay: it or a parent takes part in the
// overlay's hit testing.
bool inOverlay(const QWidget* widget) {
  for (; widget; widget = widget->parentWidget()) {
    if (hasDeferToChild(widget)) return true;
  }
  return false;
}

class PointerRouter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (m_sending) return false;
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
        return routePress(object, static_cast<QMouseEvent*>(event));
      case QEvent::MouseMove:
      case QEvent::MouseButtonRelease:
        return routeFollower(object, static_cast<QMouseEvent*>(event));
      default:
        return false;
    }
  }

 private:
  bool routePress(QObject* object, QMouseEvent* event) {
    auto* receiver = qobject_cast<QWidget*>(object);
    if (!receiver) return false;
    // A press the receiver ignored travels on to its parents as a copy with
    // the same time and place: it was routed already.
    const PressKey key{event->type(), event->timestamp(), event->globalPosition()};
    if (key == m_lastPress) return false;
    m_lastPress = key;
    if (event->type() == QEvent::MouseButtonPress) m_source = nullptr;
    QWidget* root = receiver->window();
    // Only a window on screen has laid out what the pointer can meet.
    if (!root->isVisible()) return false;
    QWidget* target = hitTarget(root, root->mapFromGlobal(event->globalPosition().toPoint()));
    // Outside the overlay the toolkit's own choice stands.
    if (!target || target == receiver || (!inOverlay(receiver) && !inOverlay(target))) return false;
    m_source = receiver;
    m_target = target;
    send(target, event);
    return true;
  }

  bool routeFollower(QObject* object, QMouseEvent* event) {
    if (!m_source || object != m_source) return false;
    QPointer<QWidget> target = m_target;
    if (event->type() == QEvent::MouseButtonRelease && event->buttons() == Qt::NoButton) {
      m_source = nullptr;
      m_target = nullptr;
    }
    if (target) send(target, event);
    return true;
  }

  // Delivers a copy of `event` to `target` (it travels on to its parents
  // when ignored); the original counts as handled, so it goes no further.
  void send(QWidget* target, QMouseEvent* event) {
    const QPointF global = event->globalPosition();
    QMouseEvent copy(event->type(), target->mapFromGlobal(global),
                     target->window()->mapFromGlobal(global), global, event->button(),
                     event->buttons(), event->modifiers(), event->pointingDevice());
    copy.setTimestamp(event->timestamp());
    m_sending = true;
    QApplication::sendEvent(target, &copy);
    m_sending = false;
    event->accept();
  }

  struct PressKey {
    QEvent::Type type = QEvent::None;
    quint64 timestamp = 0;
    QPointF at;
    bool operator==(const PressKey&) const = default;
  };

  bool m_sending = false;
  PressKey m_lastPress;
  QPointer<QWidget> m_source;
  QPointer<QWidget> m_target;
};

QWidget* hitAt(QWidget* widget, QPoint pos) {
  const QObjectList& children = widget->children();
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    auto* child = qobject_cast<QWidget*>(*it);
    if (!child || child->isWindow() || child->isHidden() ||
        child->testAttribute(Qt::WA_TransparentForMouseEvents) || !child->geometry().contains(pos))
      continue;
    const QPoint inner = pos - child->pos();
    if (!child->mask().isEmpty() && !child->mask().contains(inner)) continue;
    if (QWidget* hit = hitAt(child, inner)) return hit;
  }
  return defersToChild(widget) ? nullptr : widget;
}

}  // namespace

void setDeferToChild(QWidget* widget, bool defer) {
  widget->setProperty(kDeferToChild, defer);
}

bool defersToChild(const QWidget* widget) {
  return widget->property(kDeferToChild).toBool();
}

bool hasDeferToChild(const QWidget* widget) {
  return widget->property(kDeferToChild).isValid();
}

QWidget* hitTarget(QWidget* root, QPoint pos) {
  return root ? hitAt(root, pos) : nullptr;
}

void installOverlayPointerRouting() {
  static QPointer<QObject> router;
  if (router || !qApp) return;
  router = new PointerRouter(qApp);
  qApp->installEventFilter(router);
}

}  // namespace vexo
