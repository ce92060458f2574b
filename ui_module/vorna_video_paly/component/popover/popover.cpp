/*
 * Opens a floating panel while the pointer is over the trigger or the panel, and closes it a short
 * wait after the pointer has left. Enter and leave events of both views meet in pointerEntered()
 * and pointerLeft(), which run one animation forward or back. The animation's callback is
 * placePanel(), which creates the panel on first need, lets it take its look from the current
 * value, and then moves it. The content view belongs to the Popover until a panel exists and is a
 * child of the panel from then on.
 */
#include "vorna_video_paly/component/popover/popover.h"

#include <QEnterEvent>
#include <QPainter>
#include <QScopeGuard>
#include <algorithm>

#include "vorna_video_paly/component/engine_animation.h"
#include "vorna_video_paly/component/hover_region.h"
#include "vorna_video_paly/component/overlay_host.h"

namespace vorna {
namespace internal {

// The panel of a Popover in the root overlay. Fully open it shows its
// content as it is; while it opens or closes it draws a picture of the
// content scaled about the alignment point at the panel opacity, and only
// that scaled rectangle takes the pointer.
class PopoverPanel : public HoverRegion {
 public:
  // The panel reports its hover to the same two methods as the trigger, so moving from one to the
  // other keeps the popover open.
  PopoverPanel(Popover& owner, QWidget* content, QWidget* parent)
      : HoverRegion(parent), m_owner(owner), m_content(content) {
    setObjectName("PopoverPanel");
    onEnter = [&owner] { owner.pointerEntered(); };
    onLeave = [&owner] { owner.pointerLeft(); };
    setAttribute(Qt::WA_TranslucentBackground);
    m_content->setParent(this);
    m_content->move(0, 0);
  }

  QWidget* content() const { return m_content; }
  // Takes over the new view and deletes the old one; the early return keeps it from deleting the
  // very view it is given. The new view stays hidden after setParent() until refresh() shows it.
  void setContent(QWidget* content) {
    if (content == m_content) return;
    delete m_content;
    m_content = content;
    m_content->setParent(this);
    m_content->move(0, 0);
  }

  // Brings size, visibility and mask in line with the animation value: hidden at 0, the scaled
  // picture between 0 and 1, the live content from 1 on. It reads the value itself, so it can be
  // called at any moment.
  void refresh(Qt::Alignment alignment) {
    m_alignment = alignment;
    const double value = m_owner.value();
    const QSize size = m_content->sizeHint().expandedTo(m_content->minimumSize());
    resize(size);
    m_content->resize(size);
    if (value <= 0) {
      hide();
      return;
    }
    const bool open = value >= 1;
    if (open) {
      clearMask();
    } else {
      // The picture is taken while the content is still visible or when there is none yet. The
      // content is hidden below, so later frames of the same run reuse the picture instead of
      // rendering the content again.
      if (m_content->isVisible() || m_snapshot.isNull()) {
        m_content->show();
        m_snapshot = m_content->grab();
      }
      // The mask limits both painting and pointer input to the scaled rectangle; without it the
      // transparent rest of the panel would count as hovered.
      setMask(scaledRect(value).toAlignedRect());
    }
    m_content->setVisible(open);
    show();
    raise();
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const double value = m_owner.value();
    if (value >= 1 || m_snapshot.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(Popover::opacityOf(value));
    painter.drawPixmap(scaledRect(value), m_snapshot, QRectF(m_snapshot.rect()));
  }

 private:
  // The panel's rectangle scaled by `value` about the alignment point.
  QRectF scaledRect(double value) const {
    // The centre is the default on each axis and an edge flag replaces it. With horizontal
    // centring, a panel 100 wide at value 0.5 has x = 50, so the rectangle starts at 50 - 50 * 0.5
    // = 25 and is 50 wide.
    const QRectF full(rect());
    double x = full.center().x();
    double y = full.center().y();
    if (m_alignment & Qt::AlignLeft) x = full.left();
    if (m_alignment & Qt::AlignRight) x = full.right() + 1;
    if (m_alignment & Qt::AlignTop) y = full.top();
    if (m_alignment & Qt::AlignBottom) y = full.bottom() + 1;
    return QRectF(x + (full.left() - x) * value, y + (full.top() - y) * value, full.width() * value,
                  full.height() * value);
  }

  Popover& m_owner;
  QWidget* m_content;
  QPixmap m_snapshot;
  Qt::Alignment m_alignment = Qt::AlignBottom | Qt::AlignHCenter;
};

}  // namespace internal

Popover::Popover(Config config, QWidget* parent)
    : QWidget(parent),
      m_config(std::move(config)),
      m_animation(std::make_unique<EngineAnimation>(kAnimation, [this] { placePanel(); })) {
  setObjectName("Popover");
  // Missing views become empty widgets, so the code below can use both pointers without checks.
  if (!m_config.trigger) m_config.trigger = new QWidget;
  if (!m_config.content) m_config.content = new QWidget;
  m_config.trigger->setParent(this);
  m_config.trigger->move(0, 0);
  m_config.trigger->show();
  // The content has no parent until placePanel() builds a panel around it.
  m_config.content->setParent(nullptr);
  // A plain widget has an invalid size hint of -1 by -1; expanding it to the current size keeps
  // the result usable.
  resize(m_config.trigger->sizeHint().expandedTo(m_config.trigger->size()));
}

Popover::~Popover() {
  // A pending close finds the view gone.
  m_hover = false;
  m_leaveWaits.clear();
  // From here on value() returns 0 and placePanel() returns at once, so events during the teardown
  // cannot build or move a panel.
  m_animation.reset();
  if (m_panel)
    delete m_panel.data();
  else
    delete m_config.content;
}

void Popover::setConfig(Config config) {
  if (config.trigger && config.trigger != m_config.trigger) {
    delete m_config.trigger;
    config.trigger->setParent(this);
    config.trigger->move(0, 0);
    config.trigger->show();
  } else {
    config.trigger = m_config.trigger;
  }
  // A panel deletes its old content in setContent(); without a panel the old view has to be
  // deleted here.
  if (config.content && config.content != m_config.content) {
    if (m_panel)
      m_panel->setContent(config.content);
    else
      delete m_config.content;
  } else {
    config.content = m_config.content;
  }
  // Stored only after the views are swapped, because the comparisons above need the old pointers.
  // The show flag then moves the panel without calling onShow or onHide.
  m_config = std::move(config);
  if (m_config.show)
    forward();
  else
    reverse();
}

double Popover::value() const {
  return m_animation ? m_animation->value() : 0;
}

double Popover::opacityOf(double value) {
  // Linear and clamped at both ends: a value of 0.8 gives -1.6 + 2.08 = 0.48, and 1 gives full
  // opacity.
  return std::clamp(-1.6 + 2.6 * value, 0.0, 1.0);
}

double Popover::panelOpacity() const {
  return opacityOf(value());
}

QWidget* Popover::panel() const {
  return m_panel;
}

// Runs on every entry into the trigger or the panel, so onShow is also called when the panel is
// already open.
void Popover::pointerEntered() {
  m_hover = true;
  forward();
  if (m_config.onShow) m_config.onShow();
}

void Popover::pointerLeft() {
  m_hover = false;
  // Waits that have run out are dropped here, so the list does not grow with every leave.
  std::erase_if(m_leaveWaits, [](const tulo::Timer& timer) { return !timer.isActive(); });
  // Entering again does not cancel the wait; the hover flag is checked when it fires. Leaving the
  // trigger at 0 ms and reaching the panel at 50 ms finds the flag set at 200 ms, and nothing
  // closes.
  m_leaveWaits.push_back(tulo::Timer::singleShot(kLeaveWait, [this] {
    if (m_hover) return;
    reverse();
    if (m_config.onHide) m_config.onHide();
  }));
}

void Popover::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  pointerEntered();
}

void Popover::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  pointerLeft();
}

// The trigger always fills the popover, and the panel hangs on the bottom right corner, so both
// follow a new size.
void Popover::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  m_config.trigger->resize(size());
  placePanel();
}

void Popover::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  placePanel();
}

// Right after the start the value may still be 0, and then no panel is made yet; the animation's
// callback calls placePanel() again.
void Popover::forward() {
  m_animation->forward();
  placePanel();
}

void Popover::reverse() {
  m_animation->reverse();
  placePanel();
}

void Popover::placePanel() {
  // Taking the picture of the content delivers pending move and resize
  // events, which place the panel again.
  if (!m_animation || m_placing) return;
  m_placing = true;
  // Clears the flag on each way out, including the early returns below.
  const auto done = qScopeGuard([this] { m_placing = false; });
  // Built only once the value is above 0, then kept and merely hidden when closed. Without a root
  // overlay the window is the host; a popover that is itself that window has nowhere to put a
  // panel.
  if (!m_panel) {
    if (value() <= 0) return;
    QWidget* overlay = rootOverlayOf(this);
    QWidget* host = overlay ? overlay : window();
    if (host == this) return;
    m_panel = new internal::PopoverPanel(*this, m_config.content, host);
  }
  // Must come before the move, which uses the panel's new width and height.
  m_panel->refresh(m_config.alignment);
  // Right and bottom edges from the trigger's, in the host's coordinates.
  QWidget* host = m_panel->parentWidget();
  // The host need not be an ancestor of the popover, so the point goes through their common
  // window. With the corner at (300, 200) in the host, right 10, bottom 40 and a panel of 120 by
  // 80, the panel lands at (170, 80).
  const QPoint bottomRight = mapTo(host->window(), QPoint(width(), height()));
  const QPoint inHost = host->mapFrom(host->window(), bottomRight);
  m_panel->move(inHost.x() - static_cast<int>(std::lround(m_config.right)) - m_panel->width(),
                inHost.y() - static_cast<int>(std::lround(m_config.bottom)) - m_panel->height());
}

}  // namespace vorna
