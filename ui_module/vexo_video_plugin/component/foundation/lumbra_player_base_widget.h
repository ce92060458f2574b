#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vexo_video_plugin/api/player_controller.h"
#include "vexo_video_plugin/component/extend/lumbra_widget_config.h"
#include "vexo_video_plugin/component/foundation/event/player_event_center.h"

class QMouseEvent;

namespace vexo {

class LumbraBaseController;
class LumbraBaseWidgetState;
struct LumbraPlayerConfig;

// An overlay component: the description a layout node is built into. It is
// mounted once under a parent widget, where its state draws it and its child
// components over it. Engine thread.
class LumbraBaseWidget : public std::enable_shared_from_this<LumbraBaseWidget> {
 public:
  // `followsPlayerEvents`: whether its state observes the player's events.
  explicit LumbraBaseWidget(bool followsPlayerEvents = false, const char* typeName = nullptr);
  virtual ~LumbraBaseWidget();
  LumbraBaseWidget(const LumbraBaseWidget&) = delete;
  LumbraBaseWidget& operator=(const LumbraBaseWidget&) = delete;

  const std::string& typeName() const { return m_typeName; }
  bool followsPlayerEvents() const { return m_followsPlayerEvents; }

  // Hides (or shows) its own drawing and, recursively, its children's; each
  // is asked to refresh.
  void setInternalVisible(bool visible);
  // Asks the component to refresh ("refresh" with "mm" on its handler).
  void layout();
  // The first child with the id, else none.
  std::shared_ptr<LumbraBaseWidget> getSubWidgetWithID(const std::string& id) const;

  // Told by a child that it is about to show (or hide) itself, with the ids
  // of siblings it concerns. Containers act on them; others ignore them.
  virtual void subWidgetWillShow(LumbraBaseWidget& /*child*/,
                                 const std::vector<std::string>& /*ids*/) {}
  virtual void subWidgetWillHidden(LumbraBaseWidget& /*child*/,
                                   const std::vector<std::string>& /*ids*/) {}

  // Creates the state and its widget under `parent`, then the children's.
  // The widget fills `parent`; the state lives as long as that widget.
  QWidget* mount(QWidget* parent);
  // The state while mounted, else null.
  LumbraBaseWidgetState* state() const { return m_state; }

  bool isInternalHidden = false;
  std::string widgetID;
  LumbraBaseWidget* superWidget = nullptr;
  std::optional<std::vector<std::shared_ptr<LumbraBaseWidget>>> subWidgets;
  std::shared_ptr<VideoEventHandler> eventHandler = std::make_shared<VideoEventHandler>();
  std::shared_ptr<LumbraPlayerController> vexoController;

 protected:
  virtual std::unique_ptr<LumbraBaseWidgetState> createState();

 private:
  friend class LumbraBaseWidgetState;
  bool m_followsPlayerEvents;
  std::string m_typeName;
  LumbraBaseWidgetState* m_state = nullptr;
};

// The state of a mounted component: finds the player controller and the
// configuration through the player view's provider, follows player events
// when its type does, and (re)builds its content below its children. Owned
// by its widget. Engine thread.
class LumbraBaseWidgetState {
 public:
  explicit LumbraBaseWidgetState(std::shared_ptr<LumbraBaseWidget> widget);
  virtual ~LumbraBaseWidgetState();
  LumbraBaseWidgetState(const LumbraBaseWidgetState&) = delete;
  LumbraBaseWidgetState& operator=(const LumbraBaseWidgetState&) = delete;

  LumbraBaseWidget& widget() const { return *m_widget; }
  // The component's widget; null before it is mounted.
  QWidget* host() const { return m_host; }
  bool mounted() const { return m_host != nullptr && !m_disposed; }
  // The content widget the last build made, or null.
  QWidget* content() const { return m_content; }
  int buildCount() const { return m_buildCount; }

  // Runs `change` and rebuilds, while mounted.
  void setState(const std::function<void()>& change = {});
  // Reads the provider again (its configuration changed).
  virtual void didChangeDependencies();

  std::shared_ptr<const LumbraPlayerConfig> config;
  std::shared_ptr<LumbraPlayerController> playerController;
  std::shared_ptr<VideoPlayerController> videoController;
  std::shared_ptr<LumbraBaseController> componentController;

 protected:
  virtual void initState();
  virtual void dispose();
  // The component's own drawing: a new widget that fills the component, or
  // null for nothing. Called on every build unless the component is hidden.
  virtual QWidget* buildContent() { return nullptr; }
  // Brings the content of the last build up to date in place instead of a
  // new build (controls that hold pointer state across rebuilds). Whether
  // it did.
  virtual bool refreshContent(QWidget* /*content*/) { return false; }
  // Player events, for types that follow them.
  virtual void videoEventListener(const VideoStateEvent& /*event*/) {}
  // Where a type registers its named events.
  virtual void onRegisterEvent() {}
  // Whether the content is drawn above the child components (below them
  // otherwise).
  virtual bool contentAbove() const { return false; }
  // After the child components were mounted under the host.
  virtual void didMountChildren() {}
  // A mouse event that reached the component's widget: on it directly, or
  // ignored by everything above it on its way up. Whether it was taken; an
  // event not taken travels on to the parents.
  virtual bool pointerEvent(QMouseEvent* /*event*/) { return false; }
  std::shared_ptr<LumbraBaseController> getController() const;
  // Runs `work` after the current frame, while mounted.
  void afterFrame(std::function<void()> work);

 private:
  friend class LumbraBaseWidget;
  friend class ComponentHost;
  friend void notifyDependenciesChanged(QWidget* root);
  void attach(QWidget* host);
  void build();
  void _refresh(const Json& data);

  std::shared_ptr<LumbraBaseWidget> m_widget;
  QWidget* m_host = nullptr;
  QWidget* m_content = nullptr;
  // The content is the error view shown for a build that threw.
  bool m_contentIsErrorView = false;
  bool m_disposed = false;
  int m_buildCount = 0;
  NamedEventListener m_refreshListener;
  VideoObserver m_videoObserver;
};

// Tells every component mounted below `root` that its dependencies changed:
// each reads the provider again and rebuilds.
void notifyDependenciesChanged(QWidget* root);

// The plain component of every id without a type of its own: draws its
// children only.
std::shared_ptr<LumbraBaseWidget> createWidget(const std::string& id);
// Builds the component tree of a layout node (the node keeps its component);
// only the top component gets the controller.
std::shared_ptr<LumbraBaseWidget> initWidget(
    LumbraPlayerWidgetConfig& node,
    std::shared_ptr<LumbraPlayerController> lumbraPlayerController = nullptr);

}  // namespace vexo
