/*
 * Holds the fixed texts and numeric codes that the media code exchanges with the SDK, its records
 * and script code. The name tables are arrays of CodeName pairs in ascending code order with gaps,
 * so a lookup has to compare codes and cannot use them as an index. Event codes and info codes are
 * two separate numberings, each with its own table and its own fallback text. Option and payload
 * keys are plain C strings, while names and categories are string views.
 */
#pragma once

// Texts of the media player seen outside the addon: SDK option keys, record
// categories, payload keys, the notification vocabulary, the script class's
// listener names and its error messages.

#include <cstdint>
#include <string_view>

namespace mardel::text {

// Instance options handed to the SDK.
inline constexpr const char* kOptionAudioMode = "rw.instance.enable_audio_mode";
inline constexpr const char* kOptionAddStat = "rw.instance.add_stat";
// One text carrying two name=value pairs joined by an ampersand, passed as a single option value.
inline constexpr const char* kOptionAddStatValue = "b_type=9&b_stype=900";
inline constexpr const char* kOptionNonPlatformThreadCallback =
    "rw.instance.non_platform_thread_callback";
inline constexpr const char* kOptionPlaybackSpeed = "rw.instance.set_playback_speed";
inline constexpr const char* kOptionCaspenStr = "rw.instance.caspen_str";

// Records and facts.
inline constexpr std::string_view kCreateUniqueMediaPlayer = "CreateUniqueMediaPlayer";
// String views do not convert to std::string implicitly; code that needs one builds it explicitly,
// as the duration probe does with its category.
inline constexpr std::string_view kCaspenError = "CaspenError";
inline constexpr std::string_view kCaspenT3 = "CaspenT3";
inline constexpr std::string_view kCaspenStatInfo = "CaspenStatInfo";
inline constexpr std::string_view kOnNotifyError = "onNotifyError";
inline constexpr std::string_view kCaspenStatFact = "caspen_stat";
inline constexpr std::string_view kUnknownAcn = "unknown";

// Payload keys.
inline constexpr const char* kStartMs = "startMs";
inline constexpr const char* kEndMs = "endMs";
// Payload entries are fetched by index through KeyValueList::GetPair, so a key is found by
// comparing text. Compare with StringSink::Value(), since == between two C strings compares
// addresses. Case and underscores count: startMs and an_t3 follow different styles.
inline constexpr const char* kAnT3 = "an_t3";
inline constexpr const char* kAnFStart = "an_f_start";
inline constexpr const char* kAnAcN = "an_ac_n";
inline constexpr const char* kAResult = "a_result";

// Notification codes the player acts on.
inline constexpr std::int32_t kMediaPrepared = 1;
// The codes up to kMediaInfo are entries of kEventNames and must keep the same numbers as there.
inline constexpr std::int32_t kMediaPlaybackComplete = 2;
inline constexpr std::int32_t kMediaStarted = 6;
inline constexpr std::int32_t kMediaPaused = 7;
inline constexpr std::int32_t kMediaStopped = 8;
inline constexpr std::int32_t kMediaError = 100;
// Also the code selected by a listener name that kListenerNames does not contain.
inline constexpr std::int32_t kMediaInfo = 200;
// From here on the codes belong to kInfoNames, not kEventNames: 602, 701, 702 and 906 have no
// event name.
inline constexpr std::int32_t kInfoT3 = 602;
inline constexpr std::int32_t kInfoBufferingStart = 701;
inline constexpr std::int32_t kInfoBufferingEnd = 702;
inline constexpr std::int32_t kInfoStatInfo = 906;

// The name is a view and owns nothing, so it should refer to a string literal or other text that
// lasts as long as the entry.
struct CodeName {
  std::int32_t code;
  std::string_view name;
};

inline constexpr std::string_view kUnknownEvent = "UNKNOWN";
// Codes 0 to 9 sit at their own index, but 98 is at index 10 and 200 at index 13, so search by
// code. kUnknownEvent is the text for a code that is not listed.
inline constexpr CodeName kEventNames[] = {
    {0, "MEDIA_NOP"},
    {1, "MEDIA_PREPARED"},
    {2, "MEDIA_PLAYBACK_COMPLETE"},
    {3, "MEDIA_BUFFERING_UPDATE"},
    {4, "MEDIA_SEEK_COMPLETE"},
    {5, "MEDIA_SET_VIDEO_SIZE"},
    {6, "MEDIA_STARTED"},
    {7, "MEDIA_PAUSED"},
    {8, "MEDIA_STOPPED"},
    {9, "MEDIA_SKIPPED"},
    {98, "MEDIA_NOTIFY_TIME"},
    {99, "MEDIA_TIMED_TEXT"},
    {100, "MEDIA_ERROR"},
    {200, "MEDIA_INFO"},
    {201, "MEDIA_SUBTITLE_DATA"},
    {202, "MEDIA_META_DATA"},
    {210, "MEDIA_DRM_INFO"},
    {211, "MEDIA_TIME_DISCONTINUITY"},
    {10000, "MEDIA_AUDIO_ROUTING_CHANGED"},
};

// Ends with an open parenthesis, so it is only the start of a text. It differs from the complete
// name "MEDIA_INFO_UNKNOWN", which the table below gives to code 1.
inline constexpr std::string_view kUnknownInfoPrefix = "MEDIA_INFO_UNKNOWN(";
// The numbers overlap with those of kEventNames: 1 is MEDIA_PREPARED there and MEDIA_INFO_UNKNOWN
// here, so pick the table by the kind of code before looking it up.
inline constexpr CodeName kInfoNames[] = {
    {1, "MEDIA_INFO_UNKNOWN"},
    {2, "MEDIA_INFO_STARTED_AS_NEXT"},
    {3, "MEDIA_INFO_RENDERING_START"},
    {601, "MEDIA_INFO_RETRY"},
    {602, "MEDIA_INFO_T3"},
    {607, "MEDIA_INFO_WHOLE_FILE_BUFFERING_UPDATE"},
    {608, "MEDIA_INFO_SWITCH_VIDEO"},
    {609, "MEDIA_INFO_LOOP"},
    {610, "MEDIA_INFO_SWITCH_VIDEO_EXCEPTION"},
    {611, "MEDIA_INFO_DROP_FRAME"},
    {612, "MEDIA_INFO_VIDEO_LATENCY_POS"},
    {613, "MEDIA_INFO_VIDEO_LATENCY_NEG"},
    {620, "MEDIA_INFO_HWA_DECODE_ERROR"},
    {621, "MEDIA_INFO_DOWNLOAD_SPEED"},
    {622, "MEDIA_INFO_SWITCH_SAME_SOURCE_RESULT"},
    {623, "MEDIA_INFO_DETECT_BLACK_MARGIN_RESULT"},
    {624, "MEDIA_INFO_DOWNLOAD_PREVIEW"},
    {625, "MEDIA_INFO_FILE_DOWNLOAD_FAILED"},
    {626, "MEDIA_INFO_FIRST_RENDER_AFTER_SURFACE_CHANGED"},
    {627, "MEDIA_INFO_SEI_FRAME_PLAYED"},
    {628, "MEDIA_INFO_INTERCEPT_REQUEST"},
    {629, "MEDIA_INFO_ADAPTIVE_STREAM_SWITCH"},
    {630, "MEDIA_INFO_ADD_SUBTITLE_RESULT"},
    {631, "MEDIA_INFO_RESOLUTION_INFO"},
    {632, "MEDIA_INFO_SPECIFIC_DATA_DOWNLOAD_COMPLETED"},
    {633, "MEDIA_INFO_DETECT_OBVIOUS_NOISE"},
    {634, "MEDIA_INFO_WATERMARK_COORDINATES"},
    {635, "MEDIA_INFO_SWITCH_PLAYER_DONE"},
    {636, "MEDIA_INFO_SUGGEST_SWITCH_SAME_SOURCE"},
    {637, "MEDIA_INFO_TRACK_LANGUAGE_DETECTED"},
    {700, "MEDIA_INFO_VIDEO_TRACK_LAGGING"},
    {701, "MEDIA_INFO_BUFFERING_START"},
    {702, "MEDIA_INFO_BUFFERING_END"},
    {703, "MEDIA_INFO_NETWORK_BANDWIDTH"},
    {800, "MEDIA_INFO_BAD_INTERLEAVING"},
    {801, "MEDIA_INFO_NOT_SEEKABLE"},
    {802, "MEDIA_INFO_METADATA_UPDATE"},
    {804, "MEDIA_INFO_PLAY_AUDIO_ERROR"},
    {805, "MEDIA_INFO_PLAY_VIDEO_ERROR"},
    {900, "MEDIA_INFO_TIMED_TEXT_ERROR"},
    {901, "MEDIA_INFO_DOWNLOAD_RATE_CHANGE"},
    {902, "MEDIA_INFO_DOWNLOADED_BYTES_UPDATE"},
    {904, "MEDIA_INFO_BITRATE_UPDATE"},
    {905, "MEDIA_INFO_CACHED_DURATION_UPDATE"},
    {906, "MEDIA_INFO_STAT_INFO"},
    {907, "MEDIA_INFO_AUDIO_NO_DRIVER"},
};

// The script class: listener names and the codes they select (others: 200).
inline constexpr CodeName kListenerNames[] = {
    {1, "prepared"},      {2, "playback_complete"}, {3, "buffering_update"},
    {4, "seek_complete"}, {6, "started"},           {7, "paused"},
    {8, "stopped"},       {9, "skipped"},           {100, "error"},
};

// Errors handed to script code by the player and the duration probe.
inline constexpr const char* kCreateMediaPlayerNotInitialized =
    "CreateMediaPlayer failed: caspen not initialized";
inline constexpr const char* kCreateUniqueMediaPlayerFailed = "CreateUniqueMediaPlayer failed";
inline constexpr const char* kInvalidArguments = "invalid arguments";
inline constexpr const char* kNotInit = "not init";
// The duration probe puts this text in its failure record only; the script's promise is rejected
// with kReadMediaDurationAsyncFailed instead.
inline constexpr const char* kPrepareFailed = "prepare failed";
inline constexpr const char* kPlayFailed = "play failed";
// Reaches script code as a promise rejection, not a thrown error. The wording differs from
// kCreateMediaPlayerNotInitialized, so script code cannot match both with one text.
inline constexpr const char* kReadMediaDurationNotInited =
    "ReadMediaDuration failed: Caspen not inited";
inline constexpr const char* kReadMediaDurationAsyncFailed = "ReadMediaDurationAsync failed";
// Used for both outcomes of a probe: the record carries 0 after a duration was read and 1 after a
// failed prepare.
inline constexpr std::string_view kReadMediaDurationCategory = "ReadMediaDuration";

}  // namespace mardel::text
