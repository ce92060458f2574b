/*
 * Holds the method names, argument keys and event names that the module exchanges with the two
 * plugins. Requests go out under a method name with a map of the argument keys, and events come in
 * under one method with the event's name inside. Both sides compare these texts literally, so a
 * changed spelling breaks the exchange without a compile error.
 */
#pragma once

// Names of the window-manager and screen-information plugins' channels as
// the module speaks them.
namespace vorna::window_manager_names {

// Carries both directions: the module's requests and the plugin's event calls.
inline constexpr char kChannel[] = "window_manager";

inline constexpr char kEnsureInitialized[] = "ensureInitialized";
inline constexpr char kWaitUntilReadyToShow[] = "waitUntilReadyToShow";
inline constexpr char kShow[] = "show";
inline constexpr char kHide[] = "hide";
inline constexpr char kFocus[] = "focus";
inline constexpr char kClose[] = "close";
inline constexpr char kSetPreventClose[] = "setPreventClose";
// Queries such as this one are answered with a bool, and WindowManager reads another kind of
// answer as false.
inline constexpr char kIsPreventClose[] = "isPreventClose";
inline constexpr char kMaximize[] = "maximize";
inline constexpr char kUnmaximize[] = "unmaximize";
inline constexpr char kIsMaximized[] = "isMaximized";
inline constexpr char kMinimize[] = "minimize";
inline constexpr char kRestore[] = "restore";
inline constexpr char kSetFullScreen[] = "setFullScreen";
inline constexpr char kIsFullScreen[] = "isFullScreen";
inline constexpr char kSetAlwaysOnTop[] = "setAlwaysOnTop";
inline constexpr char kIsAlwaysOnTop[] = "isAlwaysOnTop";
inline constexpr char kSetAlwaysOnBottom[] = "setAlwaysOnBottom";
inline constexpr char kSetSkipTaskbar[] = "setSkipTaskbar";
inline constexpr char kSetHasShadow[] = "setHasShadow";
inline constexpr char kSetOpacity[] = "setOpacity";
inline constexpr char kSetTitle[] = "setTitle";
inline constexpr char kSetMinimumSize[] = "setMinimumSize";
inline constexpr char kSetMaximumSize[] = "setMaximumSize";
inline constexpr char kSetSize[] = "setSize";
inline constexpr char kGetSize[] = "getSize";
inline constexpr char kSetBounds[] = "setBounds";
inline constexpr char kGetBounds[] = "getBounds";
inline constexpr char kCenter[] = "center";
inline constexpr char kSetAlignment[] = "setAlignment";
inline constexpr char kStartDragging[] = "startDragging";

// The flag keys repeat the query's name where there is one, not the setter's: "setPreventClose" is
// sent with "isPreventClose".
inline constexpr char kArgIsPreventClose[] = "isPreventClose";
inline constexpr char kArgIsFullScreen[] = "isFullScreen";
inline constexpr char kArgIsAlwaysOnTop[] = "isAlwaysOnTop";
inline constexpr char kArgIsAlwaysOnBottom[] = "isAlwaysOnBottom";
inline constexpr char kArgIsSkipTaskbar[] = "isSkipTaskbar";
inline constexpr char kArgHasShadow[] = "hasShadow";
inline constexpr char kArgOpacity[] = "opacity";
inline constexpr char kArgTitle[] = "title";
inline constexpr char kArgX[] = "x";
inline constexpr char kArgY[] = "y";
// Width and height serve setSize, the minimum and maximum size, the bounds and the first showing,
// and are read back from getSize and getBounds.
inline constexpr char kArgWidth[] = "width";
inline constexpr char kArgHeight[] = "height";
inline constexpr char kArgAlignment[] = "alignment";
inline constexpr char kArgAnimate[] = "animate";
inline constexpr char kArgCenter[] = "center";
inline constexpr char kArgSkipTaskbar[] = "skipTaskbar";
inline constexpr char kArgTitleBarHidden[] = "titleBarHidden";
inline constexpr char kArgTransparentBackground[] = "transparentBackground";

// Values for kArgAlignment, not keys.
inline constexpr char kAlignCenter[] = "center";
inline constexpr char kAlignBottomRight[] = "bottomRight";

// Window events: the plugin calls kOnEvent with {kEventName: name}.
inline constexpr char kOnEvent[] = "onEvent";
inline constexpr char kEventName[] = "eventName";
// Several events share their text with a method, such as "close" and "maximize". The method asks
// for the change and the event tells of it, so the two sets are kept apart.
inline constexpr char kEventClose[] = "close";
inline constexpr char kEventFocus[] = "focus";
inline constexpr char kEventBlur[] = "blur";
inline constexpr char kEventMaximize[] = "maximize";
inline constexpr char kEventUnmaximize[] = "unmaximize";
inline constexpr char kEventResize[] = "resize";
inline constexpr char kEventMove[] = "move";
// The full-screen events are hyphenated, unlike the method names.
inline constexpr char kEventEnterFullScreen[] = "enter-full-screen";
inline constexpr char kEventLeaveFullScreen[] = "leave-full-screen";

// Screen information.
inline constexpr char kScreenChannel[] = "screen_info";
inline constexpr char kGetPrimaryDisplay[] = "getPrimaryDisplay";
// Keys in the plugin's answer; they belong to the screen channel even though their texts equal
// kArgWidth and kArgHeight.
inline constexpr char kDisplayWidth[] = "width";
inline constexpr char kDisplayHeight[] = "height";

}  // namespace vorna::window_manager_names
