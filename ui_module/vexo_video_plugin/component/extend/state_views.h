#pragma once

#include "vexo_video_plugin/component/foundation/lumbra_player_base_widget.h"

namespace vexo {

// The configured view of the current player state (the configuration's
// state views), above the tool panel (top) or below it (bottom). Engine
// thread.
class VEXOTopExtendWidget : public LumbraBaseWidget {
 public:
  VEXOTopExtendWidget() : LumbraBaseWidget(false, "VEXOTopExtendWidget") {}

 protected:
  std::unique_ptr<LumbraBaseWidgetState> createState() override;
};

class VEXOBottomExtendWidget : public LumbraBaseWidget {
 public:
  VEXOBottomExtendWidget() : LumbraBaseWidget(false, "VEXOBottomExtendWidget") {}

 protected:
  std::unique_ptr<LumbraBaseWidgetState> createState() override;
};

// The default view of a completed video: a black area with the play image
// and "重播"; a tap anywhere replays (nothing without a controller).
QWidget* buildDefaultCompleteWidget(LumbraPlayerController* controller);

namespace state_view_parts {
inline constexpr char kComplete[] = "completeView";
inline constexpr char kReplayText[] = "重播";
}  // namespace state_view_parts

}  // namespace vexo
