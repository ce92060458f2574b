#pragma once

#include <cstdint>
#include <string>

#include "vexo_video_plugin/component/barrage/danmu/barrage.h"

namespace vexo {

// An item of the danmaku model. Nothing in the player creates one.
struct BarrageItem {
  std::string text;
  std::int64_t showTime = 0;  // ms
  BarrageLevel level = BarrageLevel::normal;

  Bullet toBullet() const { return Bullet{text, showTime, level}; }
  bool operator==(const BarrageItem&) const = default;
};

}  // namespace vexo
