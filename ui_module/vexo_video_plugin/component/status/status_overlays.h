#pragma once

#include "vexo_video_plugin/component/foundation/lumbra_player_base_widget.h"

namespace vexo {

struct ErrorInfo;

// The overlays that report the player's condition over the picture.
// Engine thread.

// A spinner until the duration is known, 500 ms after loading starts.
class VEXOLoadingInitWidget : public LumbraBaseWidget {
 public:
  VEXOLoadingInitWidget() : LumbraBaseWidget(true, "VEXOLoadingInitWidget") {}

 protected:
  std::unique_ptr<LumbraBaseWidgetState> createState() override;
};

// A spinner with the buffer percentage, 500 ms after a buffering start with
// a new percentage, until the buffering ends.
class VEXOPercentWidget : public LumbraBaseWidget {
 public:
  VEXOPercentWidget() : LumbraBaseWidget(true, "VEXOPercentWidget") {}

 protected:
  std::unique_ptr<LumbraBaseWidgetState> createState() override;
};

// A spinner with the buffer percentage while the player buffers.
class VEXOLoadingWidget : public LumbraBaseWidget {
 public:
  VEXOLoadingWidget() : LumbraBaseWidget(true, "VEXOLoadingWidget") {}

 protected:
  std::unique_ptr<LumbraBaseWidgetState> createState() override;
};

// The error screen with its retry button, in the store's error state.
class VEXOErrorWidget : public LumbraBaseWidget {
 public:
  VEXOErrorWidget() : LumbraBaseWidget(false, "VEXOErrorWidget") {}

 protected:
  std::unique_ptr<LumbraBaseWidgetState> createState() override;
};

// The notice shown for 2000 ms, once per run, when the player starts on or
// moves from wifi to a mobile network.
class LumbraNetWidget : public LumbraBaseWidget {
 public:
  static constexpr std::chrono::milliseconds kNoticeFor{2000};

  LumbraNetWidget() : LumbraBaseWidget(false, "LumbraNetWidget") {}
  // Forgets that the notice was shown in this run (tests).
  static void resetNoticeShown();

 protected:
  std::unique_ptr<LumbraBaseWidgetState> createState() override;
};

// Draws nothing: restores the screen brightness read when it was made and
// closes the full-screen page when the player leaves full screen.
class VEXOBrightnessWidget : public LumbraBaseWidget {
 public:
  VEXOBrightnessWidget() : LumbraBaseWidget(true, "VEXOBrightnessWidget") {}

 protected:
  std::unique_ptr<LumbraBaseWidgetState> createState() override;
};

// The error screen's message for the store's error information.
std::string _errorMsg(const std::optional<ErrorInfo>& error);

namespace status_parts {
inline constexpr char kSpinner[] = "spinner";
inline constexpr char kPercent[] = "percent";
inline constexpr char kRetry[] = "retry";
inline constexpr char kMessage[] = "message";
inline constexpr char kNotice[] = "notice";
inline constexpr char kErrorText[] = "播放出错，刷新重试";
inline constexpr char kMobileText[] = "当前为移动网络，请注意流量消耗";
inline constexpr std::chrono::milliseconds kShowAfter{500};
}  // namespace status_parts

}  // namespace vexo
