#pragma once

#include <memory>

#include "vexo_video_plugin/api/player_controller.h"
#include "vexo_video_plugin/component/foundation/fill_widget.h"
#include "vexo_video_plugin/store/state.h"

namespace vexo {

class EventHandler;
class LumbraPlayerController;
class LumbraVideoWidget;
class VideoPlayerController;
struct LumbraPlayerConfig;
template <class Selected>
class VideoStoreConnector;

// Gives the overlay components below it the player configuration and the
// player controller. Finding it does not subscribe; a new configuration
// object makes the components below read it again. Engine thread.
class WidgetConfigProvider : public FillWidget {
 public:
  WidgetConfigProvider(std::shared_ptr<const LumbraPlayerConfig> config,
                       std::shared_ptr<LumbraPlayerController> controller, QWidget* parent);

  // The nearest provider at or above `widget`, else null.
  static WidgetConfigProvider* of(QWidget* widget);

  const std::shared_ptr<const LumbraPlayerConfig>& config() const { return m_config; }
  const std::shared_ptr<LumbraPlayerController>& controller() const { return m_controller; }
  // Tells the components below when the object differs.
  void setConfig(std::shared_ptr<const LumbraPlayerConfig> config);

 private:
  std::shared_ptr<const LumbraPlayerConfig> m_config;
  std::shared_ptr<LumbraPlayerController> m_controller;
};

// The view of one player controller: its overlay layout over the video,
// with the controller's store and the configuration provided to everything
// below and overlay clicks handed to an EventHandler. Of several views of
// one controller only the newest attached one draws the video; the others
// show the configuration's cover once the video has played. Engine thread.
class LumbraPlayer : public FillWidget {
 public:
  LumbraPlayer(std::shared_ptr<LumbraPlayerController> controller,
               std::shared_ptr<const LumbraPlayerConfig> config, QWidget* parent = nullptr);
  ~LumbraPlayer() override;

  // A new configuration object dispatches InitAction again.
  void setConfig(std::shared_ptr<const LumbraPlayerConfig> config);

  const std::shared_ptr<LumbraPlayerController>& controller() const { return m_controller; }
  const std::shared_ptr<EventHandler>& eventHandler() const { return m_eventHandler; }
  bool isReset() const { return m_isReset; }
  // The identity code the view attaches with.
  std::int64_t hashCode() const { return reinterpret_cast<std::intptr_t>(this); }
  // The overlay root while the video is shown, else null.
  LumbraVideoWidget* videoWidget() const { return m_videoWidget; }

 private:
  QWidget* buildShell(QWidget* parent);
  void _onVideoStateEvent(const VideoStateEvent& event);
  bool _canReset() const;
  void redraw();

  std::shared_ptr<LumbraPlayerController> m_controller;
  std::shared_ptr<const LumbraPlayerConfig> m_config;
  std::shared_ptr<EventHandler> m_eventHandler;
  bool m_isReset = false;
  std::shared_ptr<VideoPlayerController> m_videoController;
  VideoObserver m_observer;
  VideoStoreConnector<ShellState>* m_connector = nullptr;
  WidgetConfigProvider* m_provider = nullptr;
  LumbraVideoWidget* m_videoWidget = nullptr;
  bool m_showsReset = false;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace vexo
