#pragma once

#include <memory>

namespace vexo {

class BarrageController;

// An extension view bound to the danmaku controller: the danmaku page
// (InnerBarrageWidget) or the danmaku settings (BarrageSettingPanel). Nothing
// in the player places them on screen.
struct PlayerExtendWidget {
  enum class Kind { InnerBarrageWidget, BarrageSettingPanel };
  Kind kind;
  std::shared_ptr<BarrageController> controller;
};

}  // namespace vexo
