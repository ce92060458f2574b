#pragma once

#include <string_view>

// Texts and statistic names of the video overlays.
namespace vorna::video_overlay_keys {

inline constexpr std::string_view kLoadingCaption = "视频加载中";
inline constexpr std::string_view kTranscodingCaption = "视频转码中，即将开始播放…";
inline constexpr std::string_view kPlayerErrorPrefix = "caspen播放异常 ";
inline constexpr std::string_view kPlayerErrorType = "caspen";

// Click statistic of the side-panel toggle.
inline constexpr std::string_view kPanelClose = "panel_close";
inline constexpr std::string_view kC = "c";
inline constexpr std::string_view kFunction = "function";
inline constexpr std::string_view kD = "d";
inline constexpr std::string_view kPanelTabbar = "panel_tabbar";
inline constexpr std::string_view kStatus = "status";

}  // namespace vorna::video_overlay_keys
