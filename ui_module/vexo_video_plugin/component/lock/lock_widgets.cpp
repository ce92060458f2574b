/*
 * Locks the player against touches: one button posts a named event, and the lock's state answers
 * by taking over the input until its own unlock button is pressed. The two sides meet only through
 * the player's event manager, so the lock has to be registered there before the button can have an
 * effect. Locking also asks the container to hide the tool panel, and unlocking brings it back.
 * Each rebuild makes the controls and the progress line anew, so the fade, the position and the
 * flags live in the state.
 */
#include "vexo_video_plugin/component/lock/lock_widgets.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <algorithm>

#include "tulo/clock.h"
#include "tulo/ui/navigator.h"
#include "vexo_video_plugin/api/player_controller.h"
#include "vexo_video_plugin/api/system_toast.h"
#include "vexo_video_plugin/channel/channel_names.h"
#include "vexo_video_plugin/component/foundation/event/player_event_manager.h"
#include "vexo_video_plugin/component/foundation/fill_widget.h"
#include "vexo_video_plugin/component/foundation/hit_test.h"
#include "vexo_video_plugin/component/widgets/fade.h"
#include "vexo_video_plugin/component/widgets/icon.h"
#include "vexo_video_plugin/component/widgets/pointer_tracker.h"

namespace vexo {
namespace {

namespace ev = player_events;
void sendPanelClick(VideoPlayerController* controller, const char* result) {
  if (controller)
    controller->sendEvent({ev::kOnPanelClick, EventData{{ev::kResult, Json(result)}}});
}

// A full-size row holding one icon button at the right edge, vertically
// centred.
QWidget* rightEdgeButton(const char* icon, const char* name, std::function<void()> onPress) {
  auto* root = new QWidget();
  // Leaves hits to the button, so the empty rest of the row does not catch the pointer.
  setDeferToChild(root, true);
  auto* row = new QHBoxLayout(root);
  row->setContentsMargins(0, 0, lock_parts::kEdgeGap, 0);
  row->addStretch(1);
  auto* button = new IconButton(icon, lock_parts::kIconSize, std::move(onPress), root);
  button->setObjectName(name);
  row->addWidget(button, 0, Qt::AlignVCenter);
  return root;
}

class UnLockState : public LumbraBaseWidgetState {
 public:
  using LumbraBaseWidgetState::LumbraBaseWidgetState;

 protected:
  QWidget* buildContent() override {
    return rightEdgeButton("player_screen_unlocked.svg", lock_parts::kLockButton,
                           [this] { lock(); });
  }

 private:
  // Does not touch the lock directly: LockState listens for showLock on the player's event manager
  // and does the locking. Without a manager only the toast and the click report remain.
  void lock() {
    SystemToast::instance().show(lock_parts::kLockedText);
    if (playerController && playerController->eventManger())
      playerController->eventManger()->postEvent(VEXOPlayerEvent::showLock);
    sendPanelClick(videoController.get(), "lock");
  }
};

// The lock's progress line along the bottom edge.
class ProgressLine : public QWidget {
 public:
  ProgressLine(std::int64_t duration, std::int64_t position, QWidget* parent)
      : QWidget(parent), m_duration(duration), m_position(position) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto line = lockProgressLine(width(), height(), m_duration, m_position);
    if (!line) return;
    QPainter painter(this);
    painter.fillRect(line->background, QColor::fromRgba(LockProgressLine::kBackground));
    painter.fillRect(line->filled, QColor::fromRgba(LockProgressLine::kFilled));
  }

 private:
  std::int64_t m_duration;
  std::int64_t m_position;
};

// Keeps two separate flags: whether the player is locked, and whether the lock's controls are
// hidden. Hiding the controls does not unlock.
class LockState : public LumbraBaseWidgetState {
 public:
  explicit LockState(std::shared_ptr<LumbraBaseWidget> widget)
      : LumbraBaseWidgetState(std::move(widget)),
        m_fade(true, [this](double opacity) { applyOpacity(m_controls, opacity); }) {}

  bool locked() const { return m_locked; }
  bool controlsHidden() const { return m_controlsHidden; }

 protected:
  void initState() override {
    LumbraBaseWidgetState::initState();
    // Kept as a member because removing needs the same listener that was registered.
    m_showLock = makeNamedEventListener([this](const Json&) { _handleShowLock(); });
  }

  void didChangeDependencies() override {
    LumbraBaseWidgetState::didChangeDependencies();
    addBackHook();
  }

  void onRegisterEvent() override {
    // Removing first keeps the listener registered once, as this runs again on kOnInit, when the
    // controller may have another manager.
    removeHandler();
    m_manager = playerController ? playerController->eventManger() : nullptr;
    if (auto manager = m_manager.lock())
      manager->registerEvent(VEXOPlayerEvent::showLock, m_showLock);
  }

  void dispose() override {
    // The timer, the listener and the hook all capture this state, so they go before the base
    // class disposes.
    m_hideTimer.cancel();
    removeHandler();
    if (auto route = m_route.lock(); route && m_backHook) route->removeBackHook(m_backHook);
    LumbraBaseWidgetState::dispose();
  }

  QWidget* buildContent() override {
    // Unlocked, the lock takes no input and draws nothing.
    setDeferToChild(host(), !m_locked);
    if (!m_locked) return nullptr;
    auto* root = new FillWidget();
    setDeferToChild(root, true);
    auto* controls = new FillWidget(root);
    controls->setObjectName(lock_parts::kControls);
    setDeferToChild(controls, true);
    fillWith(controls, rightEdgeButton("player_screen_locked.svg", lock_parts::kUnlockButton,
                                       [this] { unlock(); }));
    const std::int64_t duration = videoController && videoController->value().duration
                                      ? videoController->value().duration->count()
                                      : 0;
    fillWith(controls, new ProgressLine(duration, m_shownPosition, nullptr));
    // Faded-out controls still exist as widgets; letting the mouse through them keeps the
    // invisible unlock button from being pressed and leaves the tap to the host, which shows them
    // again.
    controls->setAttribute(Qt::WA_TransparentForMouseEvents, m_controlsHidden);
    m_controls = controls;
    // A rebuild during a fade must carry on from the current opacity instead of starting fully
    // visible.
    applyOpacity(controls, m_fade.opacity());
    return root;
  }

  void videoEventListener(const VideoStateEvent& event) override {
    if (event.name == ev::kOnProgressUpdate) {
      // Nothing is drawn from the position while unlocked, so progress events cause no rebuild
      // then.
      if (!m_locked) return;
      const Json* position = event.data ? event.data->json(ev::kPosition) : nullptr;
      if (position && position->is_number())
        setState([&] { m_shownPosition = position->get<std::int64_t>(); });
    } else if (event.name == ev::kOnInit) {
      onRegisterEvent();
    }
  }

  // While locked every tap, drag and long press ends here: a tap shows or
  // hides the controls, the rest is swallowed.
  bool pointerEvent(QMouseEvent* event) override {
    if (!m_locked) return false;
    switch (event->type()) {
      case QEvent::MouseButtonPress:
        if (event->button() == Qt::LeftButton) m_tracker.press(event->position());
        break;
      case QEvent::MouseMove:
        m_tracker.move(event->position());
        break;
      case QEvent::MouseButtonRelease:
        // Still `pressed` at the release means no drag began, so this is a tap.
        if (event->button() == Qt::LeftButton &&
            m_tracker.release() == PointerTracker::Kind::pressed)
          _cancelAndRestartTimer();
        break;
      default:
        break;
    }
    return true;
  }

 private:
  void _handleShowLock() {
    // Shown first, because a hidden component builds no content and setState would draw nothing.
    widget().setInternalVisible(true);
    setState([&] { m_locked = true; });
    addBackHook();
    if (widget().superWidget)
      widget().superWidget->subWidgetWillShow(widget(), {widget_ids::kToolPanelWidget});
  }

  void unlock() {
    SystemToast::instance().show(lock_parts::kUnlockedText);
    // Cleared before the refresh that setInternalVisible asks for, and before the calls below, so
    // that all of them find the lock open.
    m_locked = false;
    widget().setInternalVisible(false);
    if (widget().superWidget)
      widget().superWidget->subWidgetWillHidden(widget(), {widget_ids::kToolPanelWidget});
    if (playerController && playerController->eventManger())
      playerController->eventManger()->postEvent(VEXOPlayerEvent::showPanel);
    sendPanelClick(videoController.get(), "unLock");
  }

  // Toggles the controls. The hide timer starts only with a tap that brings them back; locking
  // itself starts none.
  void _cancelAndRestartTimer() {
    if (m_controlsHidden) startHideTimer();
    setState([&] { setControlsHidden(!m_controlsHidden); });
  }

  void startHideTimer() {
    m_hideTimer = tulo::Timer::singleShot(LumbraLockWidget::kHideAfter,
                                          [this] { setState([&] { setControlsHidden(true); }); });
  }

  // Callers wrap this in setState: the fade drives the opacity by itself, but whether the controls
  // let the mouse through is only set in a build.
  void setControlsHidden(bool hidden) {
    m_controlsHidden = hidden;
    m_fade.setShown(!hidden);
  }

  // Refuses back requests on the page the lock lies on while it is locked.
  void addBackHook() {
    // One hook is enough, as it asks m_locked at each call. When no host, navigator or matching
    // page is found, m_backHook stays null and the next call tries again.
    if (m_backHook || !host()) return;
    auto* navigator = tulo::ui::Navigator::of(host());
    if (!navigator) return;
    for (const auto& route : navigator->routes()) {
      QWidget* page = route->page();
      if (!page || !(page == host() || page->isAncestorOf(host()))) continue;
      m_backHook = std::make_shared<std::function<bool()>>([this] {
        if (!m_locked) return true;
        SystemToast::instance().show(lock_parts::kLockedText);
        return false;
      });
      route->addBackHook(m_backHook);
      m_route = route;
      return;
    }
  }

  void removeHandler() {
    if (auto manager = m_manager.lock())
      manager->removeEvent(VEXOPlayerEvent::showLock, m_showLock);
    m_manager.reset();
  }

  bool m_locked = false;
  bool m_controlsHidden = false;
  std::int64_t m_shownPosition = 0;
  tulo::Timer m_hideTimer;
  Fade m_fade;
  PointerTracker m_tracker;
  // Becomes null by itself when Qt deletes the old content, so the fade callback is not left with
  // a dangling pointer.
  QPointer<QWidget> m_controls;
  NamedEventListener m_showLock;
  std::weak_ptr<VEXOPlayerEventManger> m_manager;
  tulo::ui::Route::BackHook m_backHook;
  std::weak_ptr<tulo::ui::Route> m_route;
};

}  // namespace

// F is P held within 0 to D: with w 400, h 300, D 200000 and P 50000 the filled part is 100 wide
// at y 298. A position past the end fills the whole width; a duration of 0 gives no line, which
// also avoids dividing by it.
std::optional<LockProgressLine> lockProgressLine(double w, double h, std::int64_t D,
                                                 std::int64_t P) {
  if (D == 0) return std::nullopt;
  const std::int64_t F = std::max(std::min(D, P), std::int64_t{0});
  constexpr double kHeight = 2;
  LockProgressLine line;
  line.background = QRectF(0, h - kHeight, w, kHeight);
  line.filled =
      QRectF(0, h - kHeight, w * static_cast<double>(F) / static_cast<double>(D), kHeight);
  return line;
}

void LumbraLockControlWidget::subWidgetWillShow(LumbraBaseWidget& child,
                                                const std::vector<std::string>& ids) {
  // Acts only for the lock child; ids without a matching child are skipped.
  if (child.widgetID != widget_ids::kLock) return;
  for (const auto& id : ids) {
    if (auto sibling = getSubWidgetWithID(id)) sibling->setInternalVisible(false);
  }
}

// Shows the named siblings whether or not they were visible before the lock hid them.
void LumbraLockControlWidget::subWidgetWillHidden(LumbraBaseWidget& child,
                                                  const std::vector<std::string>& ids) {
  if (child.widgetID != widget_ids::kLock) return;
  for (const auto& id : ids) {
    if (auto sibling = getSubWidgetWithID(id)) sibling->setInternalVisible(true);
  }
}

bool LumbraLockWidget::locked() const {
  // The state is null while the component is not mounted; the cast then yields null and the answer
  // is false.
  auto* lock = dynamic_cast<LockState*>(state());
  return lock && lock->locked();
}

bool LumbraLockWidget::controlsHidden() const {
  auto* lock = dynamic_cast<LockState*>(state());
  return lock && lock->controlsHidden();
}

std::unique_ptr<LumbraBaseWidgetState> LumbraUnLockWidget::createState() {
  return std::make_unique<UnLockState>(shared_from_this());
}

std::unique_ptr<LumbraBaseWidgetState> LumbraLockWidget::createState() {
  return std::make_unique<LockState>(shared_from_this());
}

}  // namespace vexo
