#pragma once

#include <string_view>

// Names on the module's event bus that screens, managers and the desktop
// application's messages share. Player events go out under the player's own
// event names.
namespace vorna::event_names {

inline constexpr std::string_view kVideoChanged = "videoChanged";
inline constexpr std::string_view kAudioChanged = "audioChanged";
inline constexpr std::string_view kDownloadOnSelectPath = "downloadOnSelectPath";
inline constexpr std::string_view kDestroyPlayer = "destroyPlayer";
inline constexpr std::string_view kOnManualCut = "onManualCut";

// Player events the reports follow.
inline constexpr std::string_view kOnInit = "onInit";
inline constexpr std::string_view kOnBufferEnd = "onBufferEnd";
inline constexpr std::string_view kOnFirstFrame = "onFirstFrame";
inline constexpr std::string_view kOnMediaInfoT3 = "onMediaInfoT3";
inline constexpr std::string_view kOnError = "onError";

}  // namespace vorna::event_names
