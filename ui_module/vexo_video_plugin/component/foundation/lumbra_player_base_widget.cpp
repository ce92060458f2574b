/*
 * Runs the life of the overlay components. initWidget turns a layout node and its children into
 * components, picked by id from a table; mount then gives each one a state and a host widget that
 * owns it. Attaching a state runs initState, didChangeDependencies and build in that order, and
 * the children are mounted afterwards. Later changes, from setState, a refresh event or changed
 * dependencies, end in build again, which refreshes or replaces the content. Once dispose has run,
 * a state no longer builds or handles input.
 */
#include "vexo_video_plugin/component/foundation/lumbra_player_base_widget.h"

#include <QMouseEvent>
#include <QPointer>
#include <QResizeEvent>
#include <cstdint>
#include <unordered_map>

#include "tulo/error_zone.h"
#include "tulo/event_loop.h"
#include "tulo/ui/framework_errors.h"
#include "vexo_video_plugin/api/debug_log.h"
#include "vexo_video_plugin/api/player_config.h"
#include "vexo_video_plugin/api/player_widget.h"
#include "vexo_video_plugin/component/bar/control_bars.h"
#include "vexo_video_plugin/component/barrage/vexo_barrage_widget.h"
#include "vexo_video_plugin/component/extend/state_views.h"
#include "vexo_video_plugin/component/foundation/fill_widget.h"
#include "vexo_video_plugin/component/foundation/hit_test.h"
#include "vexo_video_plugin/component/gesture/lumbra_gesture_widget.h"
#include "vexo_video_plugin/component/lock/lock_widgets.h"
#include "vexo_video_plugin/component/more/more_widget.h"
#include "vexo_video_plugin/component/panel/tool_panel.h"
#include "vexo_video_plugin/component/panel/tool_panel_parts.h"
#include "vexo_video_plugin/component/status/status_overlays.h"
#include "vexo_video_plugin/component/widgets/video_render_widget.h"

namespace vexo {

namespace {

constexpr char kRefresh[] = "refresh";

// The address as a decimal number, used to tell instances apart in the log.
std::string identityOf(const void* object) {
  return std::to_string(reinterpret_cast<std::uintptr_t>(object));
}

}  // namespace

// The widget of a mounted component: owns the state; its content and its
// child components fill it, the children above the content in layout order.
class ComponentHost : public FillWidget {
 public:
  ComponentHost(QWidget* parent, std::unique_ptr<LumbraBaseWidgetState> state)
      : FillWidget(parent), m_state(std::move(state)) {
    setGeometry(parent->rect());
    // A component is hit only where its content or a child is, unless its
    // state takes the whole area.
    setDeferToChild(this, true);
    installOverlayPointerRouting();
  }
  // The state is disposed while the host still exists. Child hosts are deleted later by the
  // QWidget destructor, so a parent's state goes before the states of its children.
  ~ComponentHost() override {
    m_state->dispose();
    m_state.reset();
  }
  LumbraBaseWidgetState& state() const { return *m_state; }

 protected:
  void mousePressEvent(QMouseEvent* event) override { offer(event); }
  void mouseMoveEvent(QMouseEvent* event) override { offer(event); }
  void mouseReleaseEvent(QMouseEvent* event) override { offer(event); }
  void mouseDoubleClickEvent(QMouseEvent* event) override { offer(event); }

 private:
  // Offers the event to the state. One that is not taken is ignored, so Qt passes it on to the
  // parent widget; an exception counts as not taken and must not escape into Qt's event delivery.
  void offer(QMouseEvent* event) {
    bool taken = false;
    try {
      taken = m_state->mounted() && m_state->pointerEvent(event);
    } catch (...) {
      debugPrint("pointer " + m_state->widget().typeName() + ": " +
                 tulo::describeException(std::current_exception()));
    }
    if (taken)
      event->accept();
    else
      event->ignore();
  }

  std::unique_ptr<LumbraBaseWidgetState> m_state;
};

LumbraBaseWidget::LumbraBaseWidget(bool followsPlayerEvents, const char* typeName)
    : m_followsPlayerEvents(followsPlayerEvents),
      m_typeName(typeName ? typeName : "LumbraBaseWidget") {
  debugPrint("LumbraPlayerBaseWidget: " + m_typeName + " " + identityOf(this));
}

LumbraBaseWidget::~LumbraBaseWidget() = default;

std::unique_ptr<LumbraBaseWidgetState> LumbraBaseWidget::createState() {
  return std::make_unique<LumbraBaseWidgetState>(shared_from_this());
}

// Applies to the whole subtree. The flag is set before the children are handled, and each
// component is laid out after its own children.
void LumbraBaseWidget::setInternalVisible(bool visible) {
  isInternalHidden = !visible;
  if (subWidgets) {
    for (const auto& child : *subWidgets) child->setInternalVisible(visible);
  }
  layout();
}

// Reaches the mounted state through the listener registered in initState. The posted text just
// goes into the log line that _refresh writes.
void LumbraBaseWidget::layout() {
  eventHandler->postEvent(kRefresh, Json("mm"));
}

// Searches the direct children, not deeper levels; with duplicate ids the first one wins.
std::shared_ptr<LumbraBaseWidget> LumbraBaseWidget::getSubWidgetWithID(
    const std::string& id) const {
  if (!subWidgets) return nullptr;
  for (const auto& child : *subWidgets) {
    if (child->widgetID == id) return child;
  }
  return nullptr;
}

// The state is stored in m_state before attach, so code run from initState onwards can already
// reach it through the component. Children are mounted after the component's own content is built,
// which puts their hosts above it. didMountChildren is skipped for a component without child
// nodes.
QWidget* LumbraBaseWidget::mount(QWidget* parent) {
  std::unique_ptr<LumbraBaseWidgetState> created = createState();
  LumbraBaseWidgetState* state = created.get();
  auto* host = new ComponentHost(parent, std::move(created));
  m_state = state;
  state->attach(host);
  if (subWidgets) {
    for (const auto& child : *subWidgets) child->mount(host);
    if (state->mounted()) state->didMountChildren();
  }
  host->show();
  return host;
}

LumbraBaseWidgetState::LumbraBaseWidgetState(std::shared_ptr<LumbraBaseWidget> widget)
    : m_widget(std::move(widget)) {}

LumbraBaseWidgetState::~LumbraBaseWidgetState() = default;

void LumbraBaseWidgetState::attach(QWidget* host) {
  m_host = host;
  initState();
  didChangeDependencies();
  build();
}

void LumbraBaseWidgetState::initState() {
  debugPrint("initState " + m_widget->typeName());
  // The listener captures the raw state pointer, so dispose has to unregister it before the state
  // goes away.
  m_refreshListener = makeNamedEventListener([this](const Json& data) { _refresh(data); });
  m_widget->eventHandler->registerListener(kRefresh, m_refreshListener);
  // initWidget hands the controller to the top node and not on to its children; those get theirs
  // from the provider in didChangeDependencies.
  playerController = m_widget->vexoController;
  componentController = getController();
}

// Runs once on attach and again from notifyDependenciesChanged, so its steps must bear repetition.
// Without a provider above the host, the values set in initState stay and onRegisterEvent is not
// called.
void LumbraBaseWidgetState::didChangeDependencies() {
  const WidgetConfigProvider* provider = WidgetConfigProvider::of(m_host);
  if (!provider) return;
  config = provider->config();
  playerController = provider->controller();
  videoController = playerController ? playerController->controller() : nullptr;
  if (playerController && m_widget->followsPlayerEvents()) {
    // Made once and kept, because the same handle is needed to remove the observer again.
    if (!m_videoObserver) {
      m_videoObserver = makeVideoObserver([this](const VideoStateEvent& event) {
        if (mounted()) videoEventListener(event);
      });
    }
    // Removing first keeps a repeated call from adding the observer twice.
    playerController->removeVideoObserver(m_videoObserver);
    playerController->addVideoObserver(m_videoObserver);
  }
  if (playerController) playerController->registerController(m_widget->widgetID, getController());
  onRegisterEvent();
}

std::shared_ptr<LumbraBaseController> LumbraBaseWidgetState::getController() const {
  return playerController ? playerController->getLumbraController(m_widget->widgetID) : nullptr;
}

// Marks the state as disposed first, so that callbacks checking mounted() do nothing from here on,
// then takes back the refresh listener and the video observer.
void LumbraBaseWidgetState::dispose() {
  m_disposed = true;
  m_widget->eventHandler->unregisterListener(kRefresh, m_refreshListener);
  if (playerController && m_videoObserver) playerController->removeVideoObserver(m_videoObserver);
  // If the component has been mounted again, m_state already points to the newer state and must
  // stay.
  if (m_widget->m_state == this) m_widget->m_state = nullptr;
}

// After dispose the change itself is skipped too, not just the rebuild.
void LumbraBaseWidgetState::setState(const std::function<void()>& change) {
  if (!mounted()) return;
  if (change) change();
  build();
}

void LumbraBaseWidgetState::_refresh(const Json& data) {
  setState();
  debugPrint((data.is_string() ? data.get<std::string>() : data.dump()) + m_widget->typeName());
}

// The mounted check is made when the task runs, not when it is posted.
void LumbraBaseWidgetState::afterFrame(std::function<void()> work) {
  tulo::postTask(m_host, [this, work = std::move(work)] {
    if (mounted()) work();
  });
}

// First lets the component refresh its existing content in place; if that is not possible, the old
// content is dropped and new content is built. A hidden component ends up with none. For example,
// when hidden and then shown again, the first build removes the content, and the second finds
// m_content null and goes straight to buildContent.
void LumbraBaseWidgetState::build() {
  if (!mounted()) return;
  ++m_buildCount;
  // Read again on each build, so the state does not hold on to a video controller that the player
  // controller has since replaced.
  if (playerController) videoController = playerController->controller();
  // An error view is never refreshed: the component builds its content anew.
  if (m_content && !m_contentIsErrorView && !m_widget->isInternalHidden) {
    // True means the content was updated and stays. False, or an exception after it is reported,
    // falls through to the full rebuild below.
    try {
      if (refreshContent(m_content)) {
        m_host->update();
        return;
      }
    } catch (...) {
      debugPrint("build " + m_widget->typeName() + ": " +
                 tulo::describeException(std::current_exception()));
      tulo::ui::reportFrameworkError(std::current_exception());
    }
  }
  // The old content goes later: the rebuild may come from an event that one
  // of its controls is still handling.
  if (m_content) {
    // Hidden at once, since deleteLater leaves the widget in place until control returns to the
    // event loop.
    m_content->hide();
    m_content->deleteLater();
  }
  m_content = nullptr;
  m_contentIsErrorView = false;
  // A hidden component draws nothing and takes nothing.
  if (m_widget->isInternalHidden) setDeferToChild(m_host, true);
  if (!m_widget->isInternalHidden) {
    // Nothing thrown by a component's drawing may cross the toolkit.
    try {
      m_content = buildContent();
    } catch (...) {
      const std::exception_ptr error = std::current_exception();
      debugPrint("build " + m_widget->typeName() + ": " + tulo::describeException(error));
      delete m_content;
      m_content = nullptr;
      tulo::ui::reportFrameworkError(error);
      // What the toolkit shows in place of the failed content (by default
      // nothing).
      m_content = tulo::ui::buildErrorView(error, m_host);
      // Remembered so that the next build does not pass this foreign widget to refreshContent.
      m_contentIsErrorView = m_content != nullptr;
    }
  }
  if (m_content) {
    // Content is hit where its parts are, unless it says otherwise.
    if (!hasDeferToChild(m_content)) setDeferToChild(m_content, true);
    // Reparenting puts the content on top of the hosts already there. On a rebuild the child
    // components are mounted, so unless contentAbove() asks for the top, the content has to be
    // lowered beneath them again.
    m_content->setParent(m_host);
    m_content->setGeometry(m_host->rect());
    if (contentAbove())
      m_content->raise();
    else
      m_content->lower();
    m_content->show();
  }
  m_host->update();
}

// Lets each mounted component below `root` read the provider again and rebuild.
void notifyDependenciesChanged(QWidget* root) {
  // The hosts first: rebuilding deletes content widgets.
  std::vector<QPointer<QWidget>> hosts;
  // The search is recursive and takes in nested hosts, but not `root` itself.
  for (QWidget* widget : root->findChildren<QWidget*>()) {
    if (dynamic_cast<ComponentHost*>(widget)) hosts.emplace_back(widget);
  }
  // Rebuilding one host may delete another that is still in the list; its QPointer then reads null
  // and it is skipped.
  for (const auto& widget : hosts) {
    auto* host = static_cast<ComponentHost*>(widget.data());
    if (host && host->state().mounted()) {
      host->state().didChangeDependencies();
      host->state().build();
    }
  }
}

namespace {

using Factory = std::shared_ptr<LumbraBaseWidget> (*)();

// Gives each component class a plain function with the signature of Factory, so the table can
// store its address.
template <class W>
std::shared_ptr<LumbraBaseWidget> made() {
  return std::make_shared<W>();
}

// The component of each id, in the order they are compared.
const std::vector<std::pair<std::string_view, Factory>>& registry() {
  namespace id = widget_ids;
  // Built on the first call and kept. The string views stay valid because the ids are constant
  // arrays with static storage.
  static const std::vector<std::pair<std::string_view, Factory>> table = {
      {id::kPlayerWidget,
       [] { return std::shared_ptr<LumbraBaseWidget>(std::make_shared<VideoRenderWidget>()); }},
      {id::kMiniBottomBar, &made<VEXOMiniBottomBar>},
      {id::kTopBar, &made<VEXOMiniTopBar>},
      {id::kToolPanelWidget, &made<VEXOMiniToolPanelWidget>},
      {id::kMore, &made<VEXOMoreWidget>},
      {id::kTimer, &made<CustomTimer>},
      {id::kCenter, &made<VEXOCenterWidget>},
      {id::kError, &made<VEXOErrorWidget>},
      {id::kTopExtend, &made<VEXOTopExtendWidget>},
      {id::kFullTopBar, &made<VEXOFullTopBar>},
      {id::kFullBottomBar, &made<VEXOFullBottomBar>},
      {id::kTopMask, &made<VEXOTopMaskWidget>},
      {id::kBottomMask, &made<VEXOBottomMaskWidget>},
      {id::kBrightness, &made<VEXOBrightnessWidget>},
      {id::kBottomExtend, &made<VEXOBottomExtendWidget>},
      {id::kGesture, &made<LumbraGestureWidget>},
      {id::kLoading, &made<VEXOLoadingWidget>},
      {id::kLoadingInit, &made<VEXOLoadingInitWidget>},
      {id::kPercent, &made<VEXOPercentWidget>},
      {id::kBarrage, &made<VEXOBarrageWidget>},
      {id::kBarrageSetting, &made<VEXOBarrageSettingWidget>},
      {id::kLock, &made<LumbraLockWidget>},
      {id::kUnLock, &made<LumbraUnLockWidget>},
      {id::kControlLock, &made<LumbraLockControlWidget>},
      {id::kNet, &made<LumbraNetWidget>},
  };
  return table;
}

}  // namespace

// Compares by text, entry by entry. An unknown id gives a plain LumbraBaseWidget instead of null,
// so callers need no check and the children of such a node are still mounted.
std::shared_ptr<LumbraBaseWidget> createWidget(const std::string& id) {
  for (const auto& [name, factory] : registry()) {
    if (name == id) return factory();
  }
  return std::make_shared<LumbraBaseWidget>();
}

// Builds depth first and stores each component in its node as well as returning it. For the
// full-screen layout, the kGesture component gets one child, kControlLock, which in turn gets two:
// the tool panel and kLock.
std::shared_ptr<LumbraBaseWidget> initWidget(
    LumbraPlayerWidgetConfig& node,
    std::shared_ptr<LumbraPlayerController> lumbraPlayerController) {
  auto component = createWidget(node.widgetID);
  node.widget = component;
  component->vexoController = std::move(lumbraPlayerController);
  component->widgetID = node.widgetID;
  // A leaf leaves subWidgets unset, and this is what mount and getSubWidgetWithID test for.
  if (!node.children.empty()) {
    std::vector<std::shared_ptr<LumbraBaseWidget>> children;
    for (auto& child : node.children) {
      auto built = initWidget(child);
      // A plain back pointer: the parent owns its children through subWidgets, and an owning link
      // upwards would keep both alive forever.
      built->superWidget = component.get();
      children.push_back(std::move(built));
    }
    component->subWidgets = std::move(children);
  }
  return component;
}

}  // namespace vexo
