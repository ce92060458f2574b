#pragma once

#include <memory>

#include "vexo_video_plugin/component/barrage/barrage_widget.h"
#include "vexo_video_plugin/component/foundation/lumbra_player_base_widget.h"

// The overlay components of the danmaku: "widgetBarrage" draws the wall over
// the video and drives the danmaku controller from player events;
// "widgetBarrageSetting" is empty. Engine thread.
namespace vexo {

class VEXOBarrageWidget : public LumbraBaseWidget {
 public:
  VEXOBarrageWidget() : LumbraBaseWidget(true, "VEXOBarrageWidget") {}

 protected:
  std::unique_ptr<LumbraBaseWidgetState> createState() override;
};

class VEXOBarrageSettingWidget : public LumbraBaseWidget {
 public:
  VEXOBarrageSettingWidget() : LumbraBaseWidget(false, "VEXOBarrageSettingWidget") {}
};

// The state of a mounted "widgetBarrage" component. Engine thread.
class VEXOBarrageWidgetState : public LumbraBaseWidgetState {
 public:
  using LumbraBaseWidgetState::LumbraBaseWidgetState;
  ~VEXOBarrageWidgetState() override;

  const std::shared_ptr<BarrageController>& barrageController() const { return m_controller; }
  bool active() const { return m_active; }
  const BarrageLook& look() const { return m_look; }
  double areaHeight() const;

 protected:
  void didChangeDependencies() override;
  void dispose() override;
  QWidget* buildContent() override;
  bool refreshContent(QWidget* content) override;
  void videoEventListener(const VideoStateEvent& event) override;

 private:
  void onBarrageEvent(const BarrageEvent& event);
  bool isPlaying() const;
  std::int64_t code() const { return reinterpret_cast<std::intptr_t>(this); }

  std::shared_ptr<BarrageController> m_controller;
  BarrageSubscription m_subscription;
  BarrageLook m_look;
  bool m_active = true;
  bool m_completed = false;
  tulo::Timer m_restart;
};

}  // namespace vexo
