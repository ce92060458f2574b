#pragma once

#include <functional>

class QWidget;

namespace vexo {

class LumbraPlayerController;

// Where a state view applies; every view of this system uses `all`.
enum class ScreenType { portrait, landscape, all };

// A view shown for one player state: a builder of a new widget (a Qt widget
// has one parent) for the given controller (none when there is none), and
// the screens it applies to. A plain value type.
struct PlayerStateWidgetConfig {
  std::function<QWidget*(LumbraPlayerController* controller)> builder;
  ScreenType screenType = ScreenType::all;
};

}  // namespace vexo
