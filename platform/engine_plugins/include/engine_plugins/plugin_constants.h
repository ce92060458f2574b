/*
 * Spells out the strings that plugins and the UI module must agree on, grouped in one namespace
 * per plugin so that short names such as kChannel can repeat. The texts are matched exactly:
 * channel names are handed to the channel objects, method names become keys of the dispatch tables
 * or are compared with the incoming call, and argument keys are looked up in the call's map. A
 * changed text still compiles but no longer matches what the other side sends, so both sides have
 * to change together. The constants are inline, so every source that includes them shares one
 * definition.
 */
#pragma once

// Names that the UI module sees of the outside engine plugins: the registrar
// name each plugin is registered under, its channels, methods, argument keys
// and the events it sends.

namespace engine_plugins {

namespace clipboard {
// Followed by "RegisterWithRegistrar", this text gives the exported function of registration.h,
// here ClipboardPlusPluginRegisterWithRegistrar. The same holds for the registrar names of the
// other plugins below, so rename both together.
inline constexpr char kRegistrarName[] = "ClipboardPlusPlugin";
inline constexpr char kChannel[] = "clipboard_plus";
inline constexpr char kWriteImage[] = "writeImage";
// Read as text; a missing key or a value of another type makes writeImage answer false.
inline constexpr char kImagePath[] = "imagePath";
}  // namespace clipboard

namespace connectivity {
inline constexpr char kRegistrarName[] = "ConnectivityPlugin";
// Carries single questions and answers, while kEventChannel carries the stream; the plugin opens
// both on the same messenger.
inline constexpr char kMethodChannel[] = "connectivity";
// Event channel: the kind after every change, the current one on listen.
inline constexpr char kEventChannel[] = "connectivity_status";
inline constexpr char kCheck[] = "check";
// Connection kinds.
inline constexpr char kWifi[] = "wifi";
inline constexpr char kEthernet[] = "ethernet";
inline constexpr char kMobile[] = "mobile";
// Answered for an interface that Qt reports as Virtual, whatever created it.
inline constexpr char kVpn[] = "vpn";
inline constexpr char kBluetooth[] = "bluetooth";
inline constexpr char kOther[] = "other";
// Also the starting value of the search over the interfaces, so it is the answer when none of them
// is usable.
inline constexpr char kNone[] = "none";
}  // namespace connectivity

namespace screen_info {
inline constexpr char kRegistrarName[] = "ScreenInfoPlugin";
inline constexpr char kChannel[] = "screen_info";
// Answers one display map directly, or success without a value when there is no primary screen.
inline constexpr char kGetPrimaryDisplay[] = "getPrimaryDisplay";
inline constexpr char kGetAllDisplays[] = "getAllDisplays";
// Keys of a display map; sizes and positions in logical pixels.
inline constexpr char kId[] = "id";
// Holds the same text as kId, since both are filled from the screen's name.
inline constexpr char kName[] = "name";
inline constexpr char kWidth[] = "width";
inline constexpr char kHeight[] = "height";
// The four visible keys describe the area left free by panels and docks, while kWidth and kHeight
// describe the whole screen.
inline constexpr char kVisibleX[] = "visibleX";
inline constexpr char kVisibleY[] = "visibleY";
inline constexpr char kVisibleWidth[] = "visibleWidth";
inline constexpr char kVisibleHeight[] = "visibleHeight";
// Physical pixels per logical pixel: a screen 1920 wide at factor 1.5 has 2880 physical pixels
// across.
inline constexpr char kScaleFactor[] = "scaleFactor";
// Key of the list that getAllDisplays wraps in a map; a single display map does not have it.
inline constexpr char kDisplays[] = "displays";
}  // namespace screen_info

namespace video_player {
inline constexpr char kRegistrarName[] = "VexoVideoPlayerPlugin";
inline constexpr char kChannel[] = "vexoVideoPlayer";
}  // namespace video_player

namespace webview {
inline constexpr char kRegistrarName[] = "WebviewWindowsExPlugin";
inline constexpr char kChannel[] = "webview.ex.win";
}  // namespace webview

namespace window_manager {
inline constexpr char kRegistrarName[] = "WindowManagerPlugin";
inline constexpr char kChannel[] = "window_manager";

// Methods (UI module -> plugin).
inline constexpr char kEnsureInitialized[] = "ensureInitialized";
inline constexpr char kWaitUntilReadyToShow[] = "waitUntilReadyToShow";
inline constexpr char kShow[] = "show";
inline constexpr char kHide[] = "hide";
inline constexpr char kFocus[] = "focus";
inline constexpr char kClose[] = "close";
inline constexpr char kIsVisible[] = "isVisible";
inline constexpr char kIsFocused[] = "isFocused";
// Decides what a close request of the window does: when on, the window stays open and kEventClose
// is sent in its place.
inline constexpr char kSetPreventClose[] = "setPreventClose";
inline constexpr char kIsPreventClose[] = "isPreventClose";
inline constexpr char kMaximize[] = "maximize";
inline constexpr char kUnmaximize[] = "unmaximize";
inline constexpr char kIsMaximized[] = "isMaximized";
inline constexpr char kMinimize[] = "minimize";
inline constexpr char kIsMinimized[] = "isMinimized";
inline constexpr char kRestore[] = "restore";
inline constexpr char kSetFullScreen[] = "setFullScreen";
inline constexpr char kIsFullScreen[] = "isFullScreen";
inline constexpr char kSetAlwaysOnTop[] = "setAlwaysOnTop";
inline constexpr char kIsAlwaysOnTop[] = "isAlwaysOnTop";
inline constexpr char kSetAlwaysOnBottom[] = "setAlwaysOnBottom";
inline constexpr char kSetSkipTaskbar[] = "setSkipTaskbar";
inline constexpr char kIsSkipTaskbar[] = "isSkipTaskbar";
inline constexpr char kSetHasShadow[] = "setHasShadow";
inline constexpr char kSetOpacity[] = "setOpacity";
inline constexpr char kGetOpacity[] = "getOpacity";
inline constexpr char kSetTitle[] = "setTitle";
inline constexpr char kGetTitle[] = "getTitle";
inline constexpr char kSetMinimumSize[] = "setMinimumSize";
inline constexpr char kSetMaximumSize[] = "setMaximumSize";
inline constexpr char kSetSize[] = "setSize";
inline constexpr char kGetSize[] = "getSize";
inline constexpr char kSetBounds[] = "setBounds";
inline constexpr char kGetBounds[] = "getBounds";
inline constexpr char kCenter[] = "center";
inline constexpr char kSetAlignment[] = "setAlignment";
inline constexpr char kStartDragging[] = "startDragging";

// Argument keys.
inline constexpr char kArgIsPreventClose[] = "isPreventClose";
// Same text as the method kIsFullScreen. Method names and argument keys are looked up separately,
// so the two don't clash, but each should be used only in its own role.
inline constexpr char kArgIsFullScreen[] = "isFullScreen";
inline constexpr char kArgIsAlwaysOnTop[] = "isAlwaysOnTop";
inline constexpr char kArgIsAlwaysOnBottom[] = "isAlwaysOnBottom";
inline constexpr char kArgIsSkipTaskbar[] = "isSkipTaskbar";
inline constexpr char kArgHasShadow[] = "hasShadow";
inline constexpr char kArgOpacity[] = "opacity";
inline constexpr char kArgTitle[] = "title";
inline constexpr char kArgX[] = "x";
inline constexpr char kArgY[] = "y";
inline constexpr char kArgWidth[] = "width";
inline constexpr char kArgHeight[] = "height";
inline constexpr char kArgAlignment[] = "alignment";
// Optional flag of setBounds and setAlignment: move in steps on the engine
// clock instead of at once.
inline constexpr char kArgAnimate[] = "animate";
// Options of waitUntilReadyToShow: width/height, center, skipTaskbar,
// titleBarHidden, transparentBackground (all optional).
inline constexpr char kArgCenter[] = "center";
// Differs from kArgIsSkipTaskbar, "isSkipTaskbar": this key belongs to the options of
// waitUntilReadyToShow, and mixing them up would make the lookup miss.
inline constexpr char kArgSkipTaskbar[] = "skipTaskbar";
inline constexpr char kArgTitleBarHidden[] = "titleBarHidden";
inline constexpr char kArgTransparentBackground[] = "transparentBackground";

// Alignments of setAlignment.
inline constexpr char kAlignCenter[] = "center";
// A value sent under kArgAlignment, not a key. Its sibling kAlignCenter shares the text "center"
// with the method kCenter and the option kArgCenter.
inline constexpr char kAlignBottomRight[] = "bottomRight";

// Window events (plugin -> UI module): the method kOnEvent with
// {kEventName: name}.
inline constexpr char kOnEvent[] = "onEvent";
// A maximized window, for example, is reported as onEvent with {"eventName": "maximize"}.
inline constexpr char kEventName[] = "eventName";
// Reads like the method kClose but travels the other way, from the plugin to the UI module.
inline constexpr char kEventClose[] = "close";
inline constexpr char kEventFocus[] = "focus";
inline constexpr char kEventBlur[] = "blur";
inline constexpr char kEventMaximize[] = "maximize";
inline constexpr char kEventUnmaximize[] = "unmaximize";
inline constexpr char kEventMinimize[] = "minimize";
inline constexpr char kEventRestore[] = "restore";
inline constexpr char kEventResize[] = "resize";
inline constexpr char kEventMove[] = "move";
// The two full-screen events are written with hyphens, unlike the camel-case method names, and
// must be matched that way.
inline constexpr char kEventEnterFullScreen[] = "enter-full-screen";
inline constexpr char kEventLeaveFullScreen[] = "leave-full-screen";

// Errors.
inline constexpr char kErrorNoWindow[] = "no_window";
inline constexpr char kErrorBadArguments[] = "bad_arguments";
}  // namespace window_manager

}  // namespace engine_plugins
