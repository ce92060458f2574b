#pragma once

#include "vexo_video_plugin/component/foundation/lumbra_player_base_widget.h"

namespace vexo {

// The bars of the component's own layouts, children of the tool panel:
// time, seek bar and full-screen button at the bottom of the normal layout,
// the title at its top; seek bar, play/pause, time and exit at the bottom
// of the full-screen layout, back and title at its top. Engine thread.
class VEXOMiniBottomBar : public LumbraBaseWidget {
 public:
  VEXOMiniBottomBar() : LumbraBaseWidget(true, "VEXOMiniBottomBar") {}

 protected:
  std::unique_ptr<LumbraBaseWidgetState> createState() override;
};

class VEXOFullBottomBar : public LumbraBaseWidget {
 public:
  VEXOFullBottomBar() : LumbraBaseWidget(true, "VEXOFullBottomBar") {}

 protected:
  std::unique_ptr<LumbraBaseWidgetState> createState() override;
};

class VEXOMiniTopBar : public LumbraBaseWidget {
 public:
  VEXOMiniTopBar() : LumbraBaseWidget(false, "VEXOMiniTopBar") {}

 protected:
  std::unique_ptr<LumbraBaseWidgetState> createState() override;
};

class VEXOFullTopBar : public LumbraBaseWidget {
 public:
  VEXOFullTopBar() : LumbraBaseWidget(false, "VEXOFullTopBar") {}

 protected:
  std::unique_ptr<LumbraBaseWidgetState> createState() override;
};

// Object names of the bars' parts, for tests and styling.
namespace bar_parts {
inline constexpr char kTime[] = "time";
inline constexpr char kTitle[] = "title";
inline constexpr char kSlider[] = "slider";
inline constexpr char kPlayPause[] = "playPause";
inline constexpr char kFullScreen[] = "fullScreen";
inline constexpr char kExit[] = "exitFullScreen";
inline constexpr char kBack[] = "back";
}  // namespace bar_parts

}  // namespace vexo
