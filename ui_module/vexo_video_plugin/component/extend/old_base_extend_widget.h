#pragma once

#include <memory>

namespace vexo {

class BarrageController;

// An extension view bound to the danmaku controller: the danmaku page or the
// danmaku settings. Nothing in the player places them on screen.
struct PlayerExtendWidget {
  enum class Kind { innerBarrage, barrageSetting };
  Kind kind;
  std::shared_ptr<BarrageController> controller;
};

}  // namespace vexo
