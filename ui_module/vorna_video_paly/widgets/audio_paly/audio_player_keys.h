/*
 * Holds the audio screen's display texts and statistic names as compile-time views of string
 * literals, valid for the whole run and shared by each file that includes them.
 */
#pragma once

#include <string_view>

// The texts and statistic names of the audio screen.
namespace vorna::audio_player_keys {

// Made to stand before kTitleInfix: 正在 and "播放 - " join to "正在播放 - ", and the file's name follows.
inline constexpr std::string_view kPlaying = "正在";
inline constexpr std::string_view kPaused = "暂停";
inline constexpr std::string_view kTitleInfix = "播放 - ";
// The two trailing spaces are the gap before the number of tracks.
inline constexpr std::string_view kPlaylistHeading = "播放列表  ";

inline constexpr std::string_view kFunction = "function";
inline constexpr std::string_view kC = "c";
inline constexpr std::string_view kD = "d";
inline constexpr std::string_view kMinimize = "audio_minimize";
inline constexpr std::string_view kMinimizeWord = "minimize";
inline constexpr std::string_view kClose = "audio_close";
inline constexpr std::string_view kCloseWord = "close";

inline constexpr std::string_view kExposure = "audioplayer";
inline constexpr std::string_view kOpenPlayerSuccess = "platform_pc_open_player_success";
inline constexpr std::string_view kCost = "cost";
inline constexpr std::string_view kOpenWindowType = "open_window_type";
inline constexpr std::string_view kAudio = "audio";
inline constexpr std::string_view kVideo = "video";
inline constexpr std::string_view kNormalMode = "normal";

}  // namespace vorna::audio_player_keys
