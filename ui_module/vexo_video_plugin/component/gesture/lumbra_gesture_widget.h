#pragma once

#include <optional>

#include "vexo_video_plugin/component/foundation/lumbra_player_base_widget.h"
#include "vexo_video_plugin/component/gesture/gesture_wrapper.h"

namespace vexo {

// The gesture layer of the full-screen layout: its children lie under the
// drags of a VideoGestureWrapper; while a drag runs a panel in the middle
// shows the volume, the brightness or the chosen position, which is sought
// when a horizontal drag ends. Engine thread.
class LumbraGestureWidget : public LumbraBaseWidget {
 public:
  LumbraGestureWidget() : LumbraBaseWidget(false, "LumbraGestureWidget") {}

 protected:
  std::unique_ptr<LumbraBaseWidgetState> createState() override;
};

// What the panel shows for a slide type and the three values: the icon (empty
// for none), the text, and the bar's fill. `seekSeconds` receives the seek
// target of a progress slide.
struct GesturePanel {
  QString icon;
  std::string text;
  double bar = 0;
};
GesturePanel gesturePanel(std::optional<SlideType> type, double progress, double brightness,
                          double volume, std::optional<std::chrono::milliseconds> duration,
                          std::optional<std::int64_t>& seekSeconds);

namespace gesture_parts {
inline constexpr char kPanel[] = "gesturePanel";
inline constexpr char kText[] = "gestureText";
inline constexpr char kIcon[] = "gestureIcon";
}  // namespace gesture_parts

}  // namespace vexo
