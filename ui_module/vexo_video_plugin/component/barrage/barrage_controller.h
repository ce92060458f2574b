#pragma once

#include <optional>

#include "vexo_video_plugin/component/foundation/lumbra_base_controller.h"

namespace vexo {

// The per-player danmaku settings.
struct BarrageConfig {
  std::optional<bool> barrageSwitch;
  int maxBulletHeight = 25;
};

// The player's danmaku controller. Engine thread.
class BarrageController : public LumbraBaseController {
 public:
  explicit BarrageController(BarrageConfig config) : m_config(config) {}

  BarrageConfig& config() { return m_config; }
  const BarrageConfig& config() const { return m_config; }

 private:
  BarrageConfig m_config;
};

}  // namespace vexo
