#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "vorna_video_paly/media_source.h"
#include "vorna_video_paly/model/audio_data.h"
#include "vorna_video_paly/model/clarity_data.h"
#include "vorna_video_paly/store/action.h"
#include "vorna_video_paly/store/video_from_type.h"
#include "vorna_video_paly/store/video_switch_option.h"

// The store tasks that fetch what a video or an audio file needs before a
// player is created, and put it into the store: play information with its
// resolutions, resume position and play cookies, share-preview play
// information, file information, audio play information and the audio
// playlist of the folder. Timings and failures go out as monitor records.
// UI event loop only.
namespace vorna {

// Seconds from the end within which playback starts from the beginning, for
// a duration in whole seconds.
std::int64_t resumeThreshold(std::int64_t duration);

// The resume position of a play answer in whole seconds: its last position
// when the video lasts at least 60 s and the rest is not within the resume
// threshold, else 0.
std::int64_t updateLastPlayInfo(const ClarityData& answer);

// The resolution to start with: the one saved for the video's series or
// folder (or the nearest lower one available) when inheritance applies,
// reported as "quality_inherit"; otherwise, or when nothing saved is
// available, the answer's default resolution.
std::optional<std::string> findCurrentResolution(const std::optional<V2PlayData>& data);

// The play cookies: the desktop application's cookie text followed by the
// cookies of the answer's set-cookie text (its attributes left out), unless
// "cloud_video_set_cookie_enable" is off.
std::string mergePlayCookies(const std::string& cookieText, const std::string& setCookieText);

// Play information of a cloud file; whether the store now holds playable
// resolutions (otherwise the video state holds the error). A load whose
// switch was cancelled meanwhile dispatches nothing and yields false.
ThunkOf<bool> playInfo(std::string fid, VideoFromType videoFrom,
                       std::shared_ptr<VideoSwitchOption> switchOptions);
// Play information of a share preview; success as for playInfo.
ThunkOf<bool> previewPlayInfo(MediaSource source);
// File information of the file (and of its folder) for the video manager and
// the store. A load whose switch was cancelled meanwhile writes nothing.
Thunk fileInfo(std::string fid, std::shared_ptr<VideoSwitchOption> switchOptions = nullptr);
// Audio play information; nothing when it could not be loaded.
ThunkOf<std::optional<AudioRequestData>> audioInfo(std::string fid);
// The playlist of the audio's folder around `current` (only `current` itself
// when `requestPlaylist` is off or a half could not be loaded) and its index.
Thunk audioPlayList(AudioRequestData current, bool requestPlaylist);

}  // namespace vorna
