#pragma once

#include <Qt>
#include <array>
#include <string_view>
#include <utility>

// Names of the embedded web view's channels, as the native plugin serves
// them, and the cursor names of its "cursorChanged" event.
namespace webview_windows_ex::constants {

inline constexpr char kPluginChannel[] = "webview.ex.win";
inline constexpr char kViewChannelPrefix[] = "webview.ex.win/";
inline constexpr char kEventsSuffix[] = "/events";

// Plugin channel.
inline constexpr char kInitialize[] = "initialize";
inline constexpr char kDispose[] = "dispose";
inline constexpr char kTextureId[] = "textureId";
// The plugin's error for a texture id it holds no view for.
inline constexpr char kUnknownViewCode[] = "unknown_view";

// Per-view channel, to the native side.
inline constexpr char kLoadUrl[] = "loadUrl";
inline constexpr char kReload[] = "reload";
inline constexpr char kStop[] = "stop";
inline constexpr char kPostWebMessage[] = "postWebMessage";
inline constexpr char kSetIsZoomControlEnabled[] = "setIsZoomControlEnabled";
inline constexpr char kSetPopupWindowPolicy[] = "setPopupWindowPolicy";
inline constexpr char kSetBackgroundColor[] = "setBackgroundColor";
inline constexpr char kSetSize[] = "setSize";
inline constexpr char kSetOffset[] = "setOffset";
inline constexpr char kSetScrollDelta[] = "setScrollDelta";
inline constexpr char kSetPointerButton[] = "setPointerButton";
inline constexpr char kSetCursorPos[] = "setCursorPos";
inline constexpr char kSetPointerUpdate[] = "setPointerUpdate";
inline constexpr char kManuallySetFocus[] = "manuallySetFocus";
inline constexpr char kIsEnabled[] = "isEnabled";
inline constexpr char kButton[] = "button";
inline constexpr char kIsDown[] = "isDown";

// Per-view channel, from the native side.
inline constexpr char kPermissionRequested[] = "permissionRequested";
inline constexpr char kUnknownMethod[] = "Unknown method ";

// The only policy and colour the module sets: popups denied, transparent.
inline constexpr int kPopupWindowPolicyDeny = 1;
inline constexpr int kBackgroundTransparent = 0;

// Events: {"type", "value"}.
inline constexpr char kType[] = "type";
inline constexpr char kValue[] = "value";
inline constexpr char kBrowserProcessExitedFailed[] = "browserProcessExitedFailed";
inline constexpr char kUrlChanged[] = "urlChanged";
inline constexpr char kOnLoadError[] = "onLoadError";
inline constexpr char kLoadingStateChanged[] = "loadingStateChanged";
inline constexpr char kHistoryChanged[] = "historyChanged";
inline constexpr char kSecurityStateChanged[] = "securityStateChanged";
inline constexpr char kTitleChanged[] = "titleChanged";
inline constexpr char kCursorChanged[] = "cursorChanged";
inline constexpr char kWebMessageReceived[] = "webMessageReceived";
inline constexpr char kContainsFullScreenElementChanged[] = "containsFullScreenElementChanged";
inline constexpr char kCanGoBack[] = "canGoBack";
inline constexpr char kCanGoForward[] = "canGoForward";

// The cursor names and the toolkit's shapes; a name without a shape of its
// own takes the closest one. Any other name is "basic", the arrow.
inline constexpr std::array<std::pair<std::string_view, Qt::CursorShape>, 36> kCursors{{
    {"none", Qt::BlankCursor},
    {"basic", Qt::ArrowCursor},
    {"click", Qt::PointingHandCursor},
    {"forbidden", Qt::ForbiddenCursor},
    {"wait", Qt::WaitCursor},
    {"progress", Qt::BusyCursor},
    {"contextMenu", Qt::ArrowCursor},
    {"help", Qt::WhatsThisCursor},
    {"text", Qt::IBeamCursor},
    {"verticalText", Qt::IBeamCursor},
    {"cell", Qt::CrossCursor},
    {"precise", Qt::CrossCursor},
    {"move", Qt::SizeAllCursor},
    {"grab", Qt::OpenHandCursor},
    {"grabbing", Qt::ClosedHandCursor},
    {"noDrop", Qt::ForbiddenCursor},
    {"alias", Qt::DragLinkCursor},
    {"copy", Qt::DragCopyCursor},
    {"disappearing", Qt::ArrowCursor},
    {"allScroll", Qt::SizeAllCursor},
    {"resizeLeftRight", Qt::SizeHorCursor},
    {"resizeUpDown", Qt::SizeVerCursor},
    {"resizeUpLeftDownRight", Qt::SizeFDiagCursor},
    {"resizeUpRightDownLeft", Qt::SizeBDiagCursor},
    {"resizeUp", Qt::SizeVerCursor},
    {"resizeDown", Qt::SizeVerCursor},
    {"resizeLeft", Qt::SizeHorCursor},
    {"resizeRight", Qt::SizeHorCursor},
    {"resizeUpLeft", Qt::SizeFDiagCursor},
    {"resizeUpRight", Qt::SizeBDiagCursor},
    {"resizeDownLeft", Qt::SizeBDiagCursor},
    {"resizeDownRight", Qt::SizeFDiagCursor},
    {"resizeColumn", Qt::SplitHCursor},
    {"resizeRow", Qt::SplitVCursor},
    {"zoomIn", Qt::CrossCursor},
    {"zoomOut", Qt::CrossCursor},
}};

}  // namespace webview_windows_ex::constants
