#pragma once

#include <string_view>

// Broadcasts, statistics and console lines of the window service and the
// application service.
namespace vorna::window_service_keys {

inline constexpr std::string_view kActionVideo = "video";
inline constexpr std::string_view kVideoClose = "ON_TULO_WINDOW_VIDEO_CLOSE";
inline constexpr std::string_view kVideoShow = "ON_TULO_WINDOW_VIDEO_SHOW";
inline constexpr std::string_view kAudioClose = "ON_TULO_WINDOW_AUDIO_CLOSE";
inline constexpr std::string_view kAudioShow = "ON_TULO_WINDOW_AUDIO_SHOW";
inline constexpr std::string_view kFocus = "ON_TULO_WINDOW_FOCUS";
inline constexpr std::string_view kBlur = "ON_TULO_WINDOW_BLUR";
inline constexpr std::string_view kAudioModeSimple = "simple";

// Common statistic parameter of the full-screen state.
inline constexpr std::string_view kVMode = "v_mode";
inline constexpr std::string_view kVModeFullScreen = "fullscreeen";
inline constexpr std::string_view kVModePage = "page";
// Player events of the window state.
inline constexpr std::string_view kOnEnterFullScreen = "onEnterFullScreen";
inline constexpr std::string_view kOnExitFullScreen = "onExitFullScreen";
inline constexpr std::string_view kOnWindowMaximize = "onWindowMaximize";
inline constexpr std::string_view kOnWindowUnmaximize = "onWindowUnmaximize";
// The click statistic of maximise and restore.
inline constexpr std::string_view kMaximizeStat = "maximize";
inline constexpr std::string_view kC = "c";
inline constexpr std::string_view kD = "d";
inline constexpr std::string_view kFunction = "function";
inline constexpr std::string_view kActionKey = "action";
inline constexpr std::string_view kActionMax = "max";
inline constexpr std::string_view kActionRestore = "restore";
inline constexpr std::string_view kTrigger = "trigger";
inline constexpr std::string_view kTriggerClick = "click";
inline constexpr std::string_view kTriggerDrag = "drag";

// Close records.
inline constexpr std::string_view kVideoClosed = "关闭窗口成功";
inline constexpr std::string_view kAudioClosed = "音频关闭窗口成功";

// Console lines and tags.
inline constexpr std::string_view kTagWindow = "Window";
inline constexpr std::string_view kTagWindowManager = "WindowManager";
inline constexpr std::string_view kLineInit = "init:";
inline constexpr std::string_view kLineAudioMinSize = "isAudio setMinimumSize:";
inline constexpr std::string_view kLineMinSize = "setMinimumSize:";
inline constexpr std::string_view kLineManualClose = "manualClose";
inline constexpr std::string_view kLineClose = "close";
inline constexpr std::string_view kLineClosePlayer = "_closePlayer prepared:";
inline constexpr std::string_view kLineOnWindowClose = "onWindowClose isPreventClose:";
inline constexpr std::string_view kLineResetPin = "reset pin";
inline constexpr std::string_view kLinePipRect = "put pipRect:";
inline constexpr std::string_view kLinePipBounds = "pip setBounds:";
inline constexpr std::string_view kLineVideoFrame = "adpateVideoFrameSize video:";
inline constexpr std::string_view kLineDefaultSize = "no launch size; using 1200 x 678";
inline constexpr std::string_view kLineDefaultScreen = "no screen size; using the primary display";

// The launch size used without a usable `width`/`height`.
inline constexpr double kDefaultWidth = 1200;
inline constexpr double kDefaultHeight = 678;
// Largest size outside picture-in-picture.
inline constexpr double kMaxWidth = 4096;
inline constexpr double kMaxHeight = 2160;
// A click within this many milliseconds of gaining focus only focused.
inline constexpr double kFocusClickWindowMs = 500;

}  // namespace vorna::window_service_keys
