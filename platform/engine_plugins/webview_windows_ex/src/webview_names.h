#pragma once

// Names on the web view's channels, as the UI module's controller uses them.
namespace engine_plugins::webview::names {

inline constexpr char kViewChannelPrefix[] = "webview.ex.win/";
inline constexpr char kEventsSuffix[] = "/events";

// Plugin channel.
inline constexpr char kInitialize[] = "initialize";
inline constexpr char kDispose[] = "dispose";
inline constexpr char kTextureId[] = "textureId";

// Per-view channel, from the UI module.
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

// Per-view channel, to the UI module.
inline constexpr char kPermissionRequested[] = "permissionRequested";
inline constexpr char kUrl[] = "url";
inline constexpr char kPermissionKind[] = "kind";

// Events: {"type", "value"}.
inline constexpr char kType[] = "type";
inline constexpr char kValue[] = "value";
inline constexpr char kBrowserProcessExitedFailed[] = "browserProcessExitedFailed";
inline constexpr char kUrlChanged[] = "urlChanged";
inline constexpr char kOnLoadError[] = "onLoadError";
inline constexpr char kLoadingStateChanged[] = "loadingStateChanged";
inline constexpr char kTitleChanged[] = "titleChanged";
inline constexpr char kCursorChanged[] = "cursorChanged";
inline constexpr char kWebMessageReceived[] = "webMessageReceived";

// Loading states and load error numbers sent.
inline constexpr int kLoading = 1;
inline constexpr int kNavigationCompleted = 2;
inline constexpr int kErrorUnknown = 0;
inline constexpr int kErrorCertificateIsInvalid = 5;
inline constexpr int kErrorTimeout = 7;
inline constexpr int kErrorDisconnected = 11;
inline constexpr int kErrorCannotConnect = 12;
inline constexpr int kErrorHostNameNotResolved = 13;
inline constexpr int kErrorOperationCanceled = 14;

// Pointer button numbers and pointer event kinds received.
inline constexpr int kButtonPrimary = 1;
inline constexpr int kButtonSecondary = 2;
inline constexpr int kButtonTertiary = 3;
inline constexpr int kPointerDown = 1;
inline constexpr int kPointerUp = 4;
inline constexpr int kPointerUpdate = 5;

// Popup policy that denies new windows; background colour of a transparent page.
inline constexpr int kPopupDeny = 1;
inline constexpr int kTransparent = 0;

}  // namespace engine_plugins::webview::names
