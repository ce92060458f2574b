#pragma once

#include <qcoro/qcorotask.h>

#include <memory>

#include "vexo_video_plugin/component/foundation/event/player_event_manager.h"

class QWidget;

namespace vexo {

class LumbraPlayerController;
class VideoStore;
class VpsController;
struct LumbraPlayerConfig;

// A click that bubbles up from the overlay to the player view's handler.
struct ClickNotification {
  enum class Kind { retry = 1, enterFullScreen = 2 };
  Kind kind;
};

// Named event of the full-screen request.
inline constexpr char kEnterFullScreenEvent[] = "enterFullScreen";

// The player view's handler of overlay clicks: retry after an error and
// enter full screen. Registers its full-screen listener on the controller's
// named-event manager while it lives. Engine thread.
class EventHandler : public std::enable_shared_from_this<EventHandler> {
 public:
  // `context` is the widget of the view that made it (may be null).
  EventHandler(std::shared_ptr<LumbraPlayerController> controller, QWidget* context,
               std::shared_ptr<const LumbraPlayerConfig> config);
  ~EventHandler();
  EventHandler(const EventHandler&) = delete;
  EventHandler& operator=(const EventHandler&) = delete;

  // Consumes every notification (true): retry and enter full screen act,
  // any other kind is ignored.
  bool handleNotification(const ClickNotification& notification);
  QCoro::Task<> enterFullScreen();
  void unregisterEvent();

  const std::shared_ptr<LumbraPlayerController>& controller() const { return m_controller; }
  const std::shared_ptr<const LumbraPlayerConfig>& config() const { return m_config; }
  QWidget* context() const { return m_context; }

 private:
  void _handleRetry();
  QCoro::Task<> _pushFullScreenWidget(QWidget* context);

  std::shared_ptr<LumbraPlayerController> m_controller;
  std::shared_ptr<VpsController> m_vpsController;
  VideoStore* m_store;
  QWidget* m_context;
  std::shared_ptr<const LumbraPlayerConfig> m_config;
  NamedEventListener m_enterFullScreenListener;
  // The manager the listener went to (the controller replaces its manager
  // at each new start).
  std::weak_ptr<VEXOPlayerEventManger> m_eventManger;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace vexo
