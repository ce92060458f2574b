/*
 * Shows one view at a time in the overlay layer, placed relative to an anchor widget or the
 * window's edges. pop() replaces the current entry, and the entry's hover callbacks lead to
 * pointerEntered() and pointerLeft(), which track the pointer and close the menu when it leaves.
 * All closing goes through remove(), which does not call onExit itself.
 */
#include "vorna_video_paly/component/popover/pop_menu.h"

#include <QEnterEvent>

#include "vorna_video_paly/component/fixed_mouse_region.h"
#include "vorna_video_paly/component/global_key.h"
#include "vorna_video_paly/component/hover_region.h"
#include "vorna_video_paly/component/overlay_host.h"
#include "vorna_video_paly/utils/console.h"

namespace vorna {

// The hover region around the shown view: opaque to hover, it reports the
// pointer entering and leaving.
class PopMenu::Entry : public HoverRegion {
 public:
  Entry(PopMenu& owner, std::unique_ptr<QWidget> view, QWidget* overlay)
      : HoverRegion(overlay), m_view(view.release()) {
    setObjectName("PopMenuEntry");
    onEnter = [&owner] { owner.pointerEntered(); };
    onLeave = [&owner] { owner.pointerLeft(); };
    setAttribute(Qt::WA_TranslucentBackground);
    m_view->setParent(this);
    m_view->move(0, 0);
    // setParent hides a widget, so the view has to be shown again.
    m_view->show();
    const QSize size = m_view->sizeHint().expandedTo(m_view->size());
    m_view->resize(size);
    resize(size);
  }
  QWidget* view() const { return m_view; }

 private:
  QWidget* m_view;
};

PopMenu::PopMenu(QWidget* context) : m_context(context) {
  m_overlay = rootOverlayOf(context);
}

PopMenu::~PopMenu() {
  remove();
}

void PopMenu::pop(std::unique_ptr<QWidget> view, const GlobalKey& anchor, double dx, PopArgs args) {
  // Takes down the old entry before its callbacks are replaced. If the anchor check below fails,
  // nothing is shown and the new view is destroyed with the parameter.
  remove();
  m_onExit = std::move(args.onExit);
  m_onEnter = std::move(args.onEnter);
  QWidget* box = anchor.currentWidget();
  if (!box || !anchor.isLaidOut() || !m_overlay) {
    VnConsole::error(kNoBoxMessage);
    return;
  }
  QWidget* window = m_overlay->parentWidget() ? m_overlay->parentWidget() : m_overlay.data();
  const QPoint anchorPos = box->mapTo(box->window(), QPoint(0, 0));
  const QPoint anchorInWindow = window->mapFrom(box->window(), anchorPos);
  auto* entry = new Entry(*this, std::move(view), m_overlay);
  const int left = anchorInWindow.x() + static_cast<int>(std::lround(dx));
  int top = 0;
  const int windowHeight = window->height();
  // With top alone the offset counts from the anchor's lower edge: an anchor at y 100, 32 high,
  // with top 8 gives 140. In the other cases top and bottom are distances from the window's edges.
  if (args.top && !args.bottom) {
    top = anchorInWindow.y() + box->height() + static_cast<int>(std::lround(*args.top));
  } else if (args.top && args.bottom) {
    top = static_cast<int>(std::lround(*args.top));
    const int bottomEdge = windowHeight - static_cast<int>(std::lround(*args.bottom));
    // The view is stretched between both edges: in a window 600 high, top 50 and bottom 80 give a
    // height of 470. Insets larger than the window give 0.
    entry->resize(entry->width(), std::max(0, bottomEdge - top));
    entry->view()->resize(entry->size());
  } else if (args.bottom) {
    top = windowHeight - static_cast<int>(std::lround(*args.bottom)) - entry->height();
  }
  entry->move(m_overlay->mapFrom(window, QPoint(left, top)));
  m_entry = entry;
  entry->show();
}

void PopMenu::hide(bool ignoreMousePos) {
  if (!ignoreMousePos && m_pointerInside) return;
  remove();
}

void PopMenu::remove() {
  if (!m_entry || !m_overlay || m_entry->parentWidget() != m_overlay) {
    m_entry = nullptr;
    return;
  }
  QWidget* entry = m_entry;
  // Cleared before hiding, so a leave reported meanwhile finds no entry and pointerLeft() returns
  // without calling onExit.
  m_entry = nullptr;
  m_pointerInside = false;
  entry->hide();
  entry->setParent(nullptr);
  // remove() can run inside the entry's own onLeave callback, so deleting it at once would destroy
  // an object still in use.
  entry->deleteLater();
}

void PopMenu::pointerEntered() {
  m_pointerInside = true;
  if (m_onEnter) m_onEnter();
}

void PopMenu::pointerLeft() {
  if (!m_entry) return;
  // A leave that came from a layer above the view keeps it.
  const QPoint pointer = m_entry->mapFromGlobal(CursorSeam::instance().pos());
  if (m_entry->rect().contains(pointer)) return;
  m_pointerInside = false;
  remove();
  if (m_onExit) m_onExit();
}

}  // namespace vorna
