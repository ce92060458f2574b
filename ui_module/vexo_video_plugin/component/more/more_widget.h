#pragma once

#include "vexo_video_plugin/component/foundation/lumbra_base_controller.h"
#include "vexo_video_plugin/component/foundation/lumbra_player_base_widget.h"

namespace vexo {

// The more menu: hidden until "showMore" is posted on the player's event
// manager; a side panel at the right edge with six entries. Showing or
// hiding it asks its parent to hide or show the tool panel. Engine thread.
class VEXOMoreWidget : public LumbraBaseWidget {
 public:
  static constexpr char kShowMore[] = "showMore";

  VEXOMoreWidget();

 protected:
  std::unique_ptr<LumbraBaseWidgetState> createState() override;
};

// The controller a timer slot is bound to; it has no operations.
class TimerController : public LumbraBaseController {};

// A slot for a timer view: draws nothing and takes the controller
// registered for its id as its TimerController. Engine thread.
class CustomTimer : public LumbraBaseWidget {
 public:
  CustomTimer() : LumbraBaseWidget(false, "CustomTimer") {}
  std::shared_ptr<TimerController> timerController() const;

 protected:
  std::unique_ptr<LumbraBaseWidgetState> createState() override;
};

namespace more_parts {
inline constexpr char kPanel[] = "morePanel";
inline constexpr const char* kEntries[] = {"分享", "gif录制",  "截图分享",
                                           "隐藏", "续播视频", "退出"};
inline constexpr QRgb kBackground = 0xFFB3E5FC;
}  // namespace more_parts

}  // namespace vexo
