#pragma once

#include <QRectF>
#include <QRgb>
#include <cstdint>
#include <optional>

#include "vexo_video_plugin/component/foundation/lumbra_player_base_widget.h"

namespace vexo {

// The lock of the full-screen layout. The lock control holds the tool panel
// and the lock, and hides the panel while the lock shows. Engine thread.
class LumbraLockControlWidget : public LumbraBaseWidget {
 public:
  LumbraLockControlWidget() : LumbraBaseWidget(false, "LumbraLockControlWidget") {}

  // Only the lock's requests count: it hides (or shows again) the listed
  // children.
  void subWidgetWillShow(LumbraBaseWidget& child, const std::vector<std::string>& ids) override;
  void subWidgetWillHidden(LumbraBaseWidget& child, const std::vector<std::string>& ids) override;
};

// The button in the tool panel that locks the controls.
class LumbraUnLockWidget : public LumbraBaseWidget {
 public:
  LumbraUnLockWidget() : LumbraBaseWidget(true, "LumbraUnLockWidget") {}

 protected:
  std::unique_ptr<LumbraBaseWidgetState> createState() override;
};

// The locked state: over the whole player it takes every tap, drag and long
// press, and shows a lock button and a progress line that a tap shows or
// hides; back requests are refused while it is locked.
class LumbraLockWidget : public LumbraBaseWidget {
 public:
  static constexpr std::chrono::seconds kHideAfter{5};

  LumbraLockWidget() : LumbraBaseWidget(true, "LumbraLockWidget") {}

  bool locked() const;
  // Whether the lock button and the progress line are hidden.
  bool controlsHidden() const;

 protected:
  std::unique_ptr<LumbraBaseWidgetState> createState() override;
};

// The progress line of the lock at the bottom of a w × h view: the whole
// line and its filled part, for a duration D and a shown position P in
// milliseconds; none when D is 0.
struct LockProgressLine {
  QRectF background;
  QRectF filled;
  static constexpr QRgb kBackground = 0xFFFFFFFF;
  // Pure blue at alpha 127 (255 / 2 rounded down).
  static constexpr QRgb kFilled = 0x7F0000FF;
};
std::optional<LockProgressLine> lockProgressLine(double w, double h, std::int64_t D,
                                                 std::int64_t P);

namespace lock_parts {
inline constexpr char kLockButton[] = "lockButton";
inline constexpr char kUnlockButton[] = "unlockButton";
inline constexpr char kControls[] = "lockControls";
inline constexpr char kLockedText[] = "工具栏已上锁";
inline constexpr char kUnlockedText[] = "工具栏已解锁";
inline constexpr int kIconSize = 32;
inline constexpr int kEdgeGap = 16;
}  // namespace lock_parts

}  // namespace vexo
