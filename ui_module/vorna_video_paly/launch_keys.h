#pragma once

#include <string_view>

#include "vorna_video_paly/media_source_keys.h"

// Keys of the launch arguments the desktop application starts the module
// with, and the defaults their readers use.
namespace vorna::launch_keys {

inline constexpr std::string_view kEnv = "env";
inline constexpr std::string_view kUid = "uid";
inline constexpr std::string_view kAppVersion = "appVersion";
inline constexpr std::string_view kMirod = "mirod";
inline constexpr std::string_view kPr = "pr";
inline constexpr std::string_view kFr = "fr";
inline constexpr std::string_view kTuloVersion = "tuloVersion";
inline constexpr std::string_view kUserAgent = "userAgent";
inline constexpr std::string_view kT0 = "t0";
inline constexpr std::string_view kWidth = "width";
inline constexpr std::string_view kHeight = "height";
inline constexpr std::string_view kScreenW = "screenW";
inline constexpr std::string_view kScreenH = "screenH";
// `action` ("audio" opens the audio screen) and `audioMode` are read by the
// media source too.
using media_source_keys::kAction;
using media_source_keys::kActionAudio;
using media_source_keys::kAudioMode;

inline constexpr std::string_view kDefaultPr = "PexaBrowser";
inline constexpr std::string_view kDefaultFr = "pc";
// Version text of the engine build this module is made for, used when the
// desktop application passes no `tuloVersion`.
inline constexpr std::string_view kDefaultTuloVersion = "3.24.5.0-202412181530";
// Application version given to the report uploader without `appVersion`.
inline constexpr std::string_view kUnknownAppVersion = "unknown";

}  // namespace vorna::launch_keys
