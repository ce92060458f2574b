/*
 * Shows and hides a group of child widgets as one, and reports this to the video controller. Taps,
 * the showPanel and hidePanel events and the hide timer all end in setPanelHidden, which flips one
 * flag and starts the fade; applyChildren then carries flag and opacity over to the children's
 * host widgets. A second flag, set when the player is destroyed, overrides both and takes the
 * children off the screen. Separately, the more menu can hide or show single children by id
 * through the widget's own methods.
 */
#include "vexo_video_plugin/component/panel/tool_panel.h"

#include <QMouseEvent>

#include "tulo/clock.h"
#include "vexo_video_plugin/api/player_controller.h"
#include "vexo_video_plugin/channel/channel_names.h"
#include "vexo_video_plugin/component/foundation/event/player_event_manager.h"
#include "vexo_video_plugin/component/foundation/hit_test.h"
#include "vexo_video_plugin/component/widgets/fade.h"
#include "vexo_video_plugin/component/widgets/pointer_tracker.h"

namespace vexo {
namespace {

namespace ev = player_events;
using widget_ids::kMore;

class ToolPanelState : public LumbraBaseWidgetState {
 public:
  explicit ToolPanelState(std::shared_ptr<LumbraBaseWidget> widget)
      : LumbraBaseWidgetState(std::move(widget)),
        m_fade(false, [this](double) { applyChildren(); }) {}

  bool panelHidden() const { return m_panelHidden; }

 protected:
  void initState() override {
    LumbraBaseWidgetState::initState();
    m_showPanel = makeNamedEventListener([this](const Json&) { _handleShowPanel(); });
    m_hidePanel = makeNamedEventListener([this](const Json&) { _handleHidePanel(); });
  }

  // Can be called repeatedly: the handlers leave the old manager before they join the current one.
  // The listener objects stay the same from initState on, so they can be removed again.
  void onRegisterEvent() override {
    removeHandlers();
    m_manager = playerController ? playerController->eventManger() : nullptr;
    if (auto manager = m_manager.lock()) {
      manager->registerEvent(VEXOPlayerEvent::showPanel, m_showPanel);
      manager->registerEvent(VEXOPlayerEvent::hidePanel, m_hidePanel);
    }
  }

  void dispose() override {
    // Sent whether or not the panel was showing, and before the base class is disposed of.
    send(ev::kOnPanelHide);
    // The timer's callback captures this state, so it must not fire after disposal.
    m_hideTimer.cancel();
    removeHandlers();
    LumbraBaseWidgetState::dispose();
  }

  // The panel draws nothing of its own: it is the layer that takes the taps
  // and dresses its children. Its children are brought up to date with it,
  // so those that follow no player event show what is known by now.
  QWidget* buildContent() override {
    applyChildren();
    if (widget().subWidgets) {
      for (const auto& child : *widget().subWidgets) child->layout();
    }
    return nullptr;
  }
  // Children without a host are skipped by applyChildren, so it runs again once they are mounted.
  void didMountChildren() override { applyChildren(); }

  void videoEventListener(const VideoStateEvent& event) override {
    if (event.name == ev::kOnInit) {
      setState([&] { m_destroyed = false; });
      // The player makes a new event manager at each start.
      onRegisterEvent();
    } else if (event.name == ev::kOnDestroy) {
      setState([&] { m_destroyed = true; });
    }
  }

  bool pointerEvent(QMouseEvent* event) override {
    // A move carries NoButton (0) and a left press LeftButton (1), so both pass; a right press (2)
    // is turned away. The second test drops events while another button is held along with the
    // left one.
    if (m_destroyed || event->button() > Qt::LeftButton ||
        (event->buttons() & ~Qt::LeftButton) != Qt::NoButton)
      return false;
    switch (event->type()) {
      case QEvent::MouseButtonPress:
        m_tracker.press(event->position());
        break;
      case QEvent::MouseMove:
        m_tracker.move(event->position());
        break;
      case QEvent::MouseButtonRelease: {
        const auto kind = m_tracker.release();
        // A long press toggles the panel just like a short one; a drag does not.
        if (kind == PointerTracker::Kind::pressed || kind == PointerTracker::Kind::longPress)
          onTap();
        break;
      }
      default:
        break;
    }
    // Drags travel on to the gesture layer around the panel.
    return false;
  }

 private:
  void onTap() {
    // The toggle comes first, so the click reports the new state: a tap on a hidden panel sends
    // "panelShow".
    _cancelAndRestartTimer();
    send(ev::kOnPanelClick, m_panelHidden ? "panelHide" : "panelShow");
    send(m_panelHidden ? ev::kOnPanelHide : ev::kOnPanelShow);
  }

  void _cancelAndRestartTimer() {
    // Tested before the flag flips, so true means the panel is about to be shown; only then is the
    // timer started.
    if (m_panelHidden) startHideTimer();
    setState([&] { setPanelHidden(!m_panelHidden); });
    send(m_panelHidden ? ev::kOnPanelHide : ev::kOnPanelShow);
  }

  // A hide by tap leaves this timer running: it hides the panel again when
  // it fires and says so once more.
  void startHideTimer() {
    m_hideTimer = tulo::Timer::singleShot(VEXOMiniToolPanelWidget::kHideAfter, [this] {
      setState([&] { setPanelHidden(true); });
      send(ev::kOnPanelHide);
    });
  }

  void _handleShowPanel() {
    // A request while the panel is already showing changes nothing and does not extend the five
    // seconds.
    if (m_panelHidden) _cancelAndRestartTimer();
  }
  void _handleHidePanel() {
    // Unlike a tap, this sends no event itself.
    if (!m_panelHidden) setState([&] { setPanelHidden(true); });
  }

  // The flag changes at once and the opacity follows step by step, so children stop taking input
  // as soon as a fade-out begins.
  void setPanelHidden(bool hidden) {
    m_panelHidden = hidden;
    m_fade.setShown(!hidden);
  }

  // The children fade with the panel and take no input while it is hidden;
  // while destroyed, nothing shows and nothing is taken.
  void applyChildren() {
    // May be reached from the fade before there is a host.
    if (!host()) return;
    setDeferToChild(host(), m_destroyed);
    if (!widget().subWidgets) return;
    for (const auto& child : *widget().subWidgets) {
      QWidget* childHost = child->state() ? child->state()->host() : nullptr;
      if (!childHost) continue;
      // A hidden panel keeps its children visible to Qt and relies on opacity, otherwise the
      // fade-out could not be seen.
      childHost->setVisible(!m_destroyed);
      applyOpacity(childHost, m_fade.opacity());
      childHost->setAttribute(Qt::WA_TransparentForMouseEvents, m_panelHidden);
    }
  }

  void send(const char* name, const char* result = nullptr) {
    if (!videoController) return;
    if (result)
      videoController->sendEvent({name, EventData{{ev::kResult, Json(result)}}});
    else
      videoController->sendEvent({name, std::nullopt});
  }

  void removeHandlers() {
    // Uses the remembered manager, since the controller may already have a newer one. The reset
    // makes a second call harmless.
    if (auto manager = m_manager.lock()) {
      manager->removeEvent(VEXOPlayerEvent::showPanel, m_showPanel);
      manager->removeEvent(VEXOPlayerEvent::hidePanel, m_hidePanel);
    }
    m_manager.reset();
  }

  // Must agree with the fade's initial value: hidden here, not shown there.
  bool m_panelHidden = true;
  bool m_destroyed = false;
  tulo::Timer m_hideTimer;
  Fade m_fade;
  PointerTracker m_tracker;
  NamedEventListener m_showPanel;
  NamedEventListener m_hidePanel;
  std::weak_ptr<VEXOPlayerEventManger> m_manager;
};

// Acts only for the child whose id is kMore, and skips ids that match no child. The sense is
// reversed for the callers: the menu showing passes false, the menu hiding passes true.
void setChildrenVisible(LumbraBaseWidget& panel, LumbraBaseWidget& child,
                        const std::vector<std::string>& ids, bool visible) {
  if (child.widgetID != kMore || ids.empty()) return;
  for (const auto& id : ids) {
    if (auto sibling = panel.getSubWidgetWithID(id)) sibling->setInternalVisible(visible);
  }
}

}  // namespace

void VEXOMiniToolPanelWidget::subWidgetWillShow(LumbraBaseWidget& child,
                                                const std::vector<std::string>& ids) {
  setChildrenVisible(*this, child, ids, false);
}

void VEXOMiniToolPanelWidget::subWidgetWillHidden(LumbraBaseWidget& child,
                                                  const std::vector<std::string>& ids) {
  setChildrenVisible(*this, child, ids, true);
}

bool VEXOMiniToolPanelWidget::panelHidden() const {
  auto* panel = dynamic_cast<ToolPanelState*>(state());
  // Counts as hidden while there is no state yet.
  return !panel || panel->panelHidden();
}

std::unique_ptr<LumbraBaseWidgetState> VEXOMiniToolPanelWidget::createState() {
  return std::make_unique<ToolPanelState>(shared_from_this());
}

}  // namespace vexo
