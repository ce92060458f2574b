#pragma once

#include <string_view>

// Statistics, console lines and sizes of the store's window thunks.
namespace vorna::store_keys {

inline constexpr std::string_view kPanelClose = "panel_close";
inline constexpr std::string_view kC = "c";
inline constexpr std::string_view kD = "d";
inline constexpr std::string_view kStatus = "status";
inline constexpr std::string_view kFunction = "function";
inline constexpr std::string_view kPanelTabbar = "panel_tabbar";

inline constexpr std::string_view kWindowTag = "Window";
inline constexpr std::string_view kFullScreenLine = "fullscreen: ";

// Window widths of the panel style by screen width.
inline constexpr double kWidePanel = 1360;
inline constexpr double kMiddlePanel = 1315;
inline constexpr double kNarrowPanel = 1200;

}  // namespace vorna::store_keys
