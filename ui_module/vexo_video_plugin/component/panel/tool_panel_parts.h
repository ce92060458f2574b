#pragma once

#include "vexo_video_plugin/component/foundation/lumbra_player_base_widget.h"

namespace vexo {

// The shading behind the bars: a 50 px gradient from black at 30 % at the
// edge to transparent. Engine thread.
class VEXOTopMaskWidget : public LumbraBaseWidget {
 public:
  VEXOTopMaskWidget() : LumbraBaseWidget(false, "VEXOTopMaskWidget") {}

 protected:
  std::unique_ptr<LumbraBaseWidgetState> createState() override;
};

class VEXOBottomMaskWidget : public LumbraBaseWidget {
 public:
  VEXOBottomMaskWidget() : LumbraBaseWidget(false, "VEXOBottomMaskWidget") {}

 protected:
  std::unique_ptr<LumbraBaseWidgetState> createState() override;
};

// The centre play/pause button, shown once the duration is known and while
// the player is not buffering. Engine thread.
class VEXOCenterWidget : public LumbraBaseWidget {
 public:
  VEXOCenterWidget() : LumbraBaseWidget(true, "VEXOCenterWidget") {}

 protected:
  std::unique_ptr<LumbraBaseWidgetState> createState() override;
};

namespace panel_parts {
inline constexpr char kCentreButton[] = "centrePlayPause";
inline constexpr int kMaskHeight = 50;
inline constexpr QRgb kMaskEdge = 0x4D000000;
}  // namespace panel_parts

}  // namespace vexo
