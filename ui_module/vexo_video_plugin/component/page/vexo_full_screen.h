#pragma once

#include <memory>

#include "vexo_video_plugin/component/foundation/fill_widget.h"

namespace vexo {

class EventHandler;
class LumbraPlayerController;
class LumbraVideoWidget;
struct LumbraPlayerConfig;

// The full-screen page: the configuration's full-screen layout over an
// existing player, without attaching to it (the view below keeps drawing).
// Retry clicks inside it go to the event handler of the view that opened
// it; full-screen requests are ignored here. Engine thread.
class VEXOFullScreen : public FillWidget {
 public:
  VEXOFullScreen(std::shared_ptr<LumbraPlayerController> controller,
                 std::shared_ptr<const LumbraPlayerConfig> config,
                 std::weak_ptr<EventHandler> opener, QWidget* parent = nullptr);
  ~VEXOFullScreen() override;

  LumbraVideoWidget* videoWidget() const { return m_videoWidget; }

 private:
  std::shared_ptr<LumbraPlayerController> m_controller;
  LumbraVideoWidget* m_videoWidget = nullptr;
};

// A stand-alone page with the component's own normal layout over an
// existing player; it starts playback and handles its clicks itself.
// Engine thread.
class PluginPage : public FillWidget {
 public:
  PluginPage(std::shared_ptr<LumbraPlayerController> controller,
             std::shared_ptr<const LumbraPlayerConfig> config, QWidget* parent = nullptr);
  ~PluginPage() override;

  const std::shared_ptr<EventHandler>& eventHandler() const { return m_eventHandler; }
  LumbraVideoWidget* videoWidget() const { return m_videoWidget; }

 private:
  std::shared_ptr<LumbraPlayerController> m_controller;
  std::shared_ptr<EventHandler> m_eventHandler;
  LumbraVideoWidget* m_videoWidget = nullptr;
};

}  // namespace vexo
