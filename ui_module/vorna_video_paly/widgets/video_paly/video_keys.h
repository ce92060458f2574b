/*
 * Gives the video screen its fixed strings as inline compile-time constants, so each source that
 * includes the header refers to the same objects.
 */
#pragma once

#include <string_view>

// Texts, statistics and record names of the video screen.
namespace vorna::video_keys {

inline constexpr std::string_view kPlayerId = "playerId";
inline constexpr std::string_view kPage = "page";
inline constexpr std::string_view kPageName = "page_clouddrive_webvideofile";
inline constexpr std::string_view kOpenPlayerSuccess = "platform_pc_open_player_success";
inline constexpr std::string_view kCost = "cost";
inline constexpr std::string_view kOpenWindowType = "open_window_type";
inline constexpr std::string_view kAudio = "audio";
inline constexpr std::string_view kVideo = "video";
inline constexpr std::string_view kLaunchRecord = "启动耗时";

inline constexpr std::string_view kNoAudioDevice = "未检测到音频输出设备，建议插入耳机/音箱后重试";
// The prefix ends in one space and the suffix starts with two, so whatever is put between them
// needs no padding of its own.
inline constexpr std::string_view kResumePrefix = "上次观看至 ";
inline constexpr std::string_view kResumeSuffix = "  已为你自动续播";

}  // namespace vorna::video_keys
