/*
 * Holds the fixed strings that the video manager matches, sends and logs, grouped by who reads
 * them. They are inline constexpr string views over literals, so one definition serves each file
 * that includes the header and the text lives as long as the program. In _switchVideo,
 * _autoPlayNextVideo and their neighbours, keyText turns a view into an owned string before it is
 * joined to a value or used as a map key. Several groups spell related ideas differently, so a
 * constant is tied to its group and cannot stand in for a lookalike.
 */
#pragma once

#include <string_view>

// Names the video manager speaks: player events it listens to, the keys of
// their data, the host events and statistics it sends, the player options it
// sets and its log texts.
namespace vorna::video_manager_keys {

// Player events on the event bus.
inline constexpr std::string_view kOnCaspenLog = "onCaspenLog";
inline constexpr std::string_view kOnInit = "onInit";
inline constexpr std::string_view kOnStart = "onStart";
inline constexpr std::string_view kOnPause = "onPause";
inline constexpr std::string_view kOnStop = "onStop";
inline constexpr std::string_view kOnError = "onError";
inline constexpr std::string_view kOnSeek = "onSeek";
inline constexpr std::string_view kOnComplete = "onComplete";
inline constexpr std::string_view kOnStartLoading = "onStartLoading";
inline constexpr std::string_view kOnStat = "onStat";
inline constexpr std::string_view kOnProgressUpdate = "onProgressUpdate";
inline constexpr std::string_view kBeforeDestroy = "beforeDestroy";
inline constexpr std::string_view kOnSubtitlesRender = "onSubtitlesRender";
inline constexpr std::string_view kOnDownloadSpeed = "onDownloadSpeed";

// Keys of their data.
inline constexpr std::string_view kMsg = "msg";
inline constexpr std::string_view kWidth = "width";
inline constexpr std::string_view kHeight = "height";
inline constexpr std::string_view kValues = "values";
inline constexpr std::string_view kPosition = "position";
inline constexpr std::string_view kDuration = "duration";
inline constexpr std::string_view kText = "text";
inline constexpr std::string_view kSpeed = "speed";
inline constexpr std::string_view kError = "error";
// Together with kErrorCode this matches the {"type", "code"} record that
// PlayerReadings::lastErrorJson returns.
inline constexpr std::string_view kErrorType = "type";
inline constexpr std::string_view kErrorCode = "code";

// Host events and their keys.
inline constexpr std::string_view kErrType = "errType";
// The error code has three spellings: "code" in the player's data, "errCode" here and "error_code"
// further down. A key is found by its exact text, so swapping one for another makes the lookup
// miss.
inline constexpr std::string_view kErrCode = "errCode";
inline constexpr std::string_view kC = "c";
inline constexpr std::string_view kD = "d";
inline constexpr std::string_view kFunction = "function";
inline constexpr std::string_view kPlayTime = "play_time";
inline constexpr std::string_view kTime = "time";
inline constexpr std::string_view kRealTime = "real_time";
inline constexpr std::string_view kStatEventId = "12009";
inline constexpr std::string_view kCaspenStat = "caspen_stat";
inline constexpr std::string_view kQuality = "quality";
inline constexpr std::string_view kStopEventId = "12003";
inline constexpr std::string_view kVideoStop = "video_stop";
inline constexpr std::string_view kVideoDur = "video_dur";
inline constexpr std::string_view kPlayDur = "play_dur";
inline constexpr std::string_view kPlayT3 = "play_t3";
inline constexpr std::string_view kIsPrepared = "is_prepared";
inline constexpr std::string_view kErrorCodeKey = "error_code";
inline constexpr std::string_view kErrorMsg = "error_msg";
inline constexpr std::string_view kTimeConsuming = "time_consuming";
inline constexpr std::string_view kBFrom = "b_from";
inline constexpr std::string_view kAdjustVolume = "adjust_volume";
inline constexpr std::string_view kVolume = "volume";
inline constexpr std::string_view kSpeedPlay = "speedplay";
inline constexpr std::string_view kSpeedNew = "speed_new";
inline constexpr std::string_view kSpeedType = "speed_type";
inline constexpr std::string_view kUseFullscreen = "use_fullscreen";
inline constexpr std::string_view kFullscreen = "fullscreen";
// Begins with the X itself, so a number goes straight in front: 1.5 gives "1.5X倍速播放中".
inline constexpr std::string_view kSpeedToastSuffix = "X倍速播放中";

// Statistic parameters of the current file.
inline constexpr std::string_view kIsCollection = "is_collection";
inline constexpr std::string_view kCollectionTitle = "collection_title";
inline constexpr std::string_view kFileId = "file_id";
inline constexpr std::string_view kFileType = "file_type";
inline constexpr std::string_view kVideo = "video";
inline constexpr std::string_view kTitle = "title";
inline constexpr std::string_view kFormat = "format";
inline constexpr std::string_view kFileSource = "file_source";
inline constexpr std::string_view kFileStruct = "file_struct";

// Behaviour report source.
inline constexpr std::string_view kPlaySource = "PLAY";

// Player options.
inline constexpr std::string_view kHwaEnable = "rw.instance.ks_hwa_enable";
// Its value is a list of name=value pairs joined by "&"; a resolution switch sends both a format
// and a quality, a file switch the format alone.
inline constexpr std::string_view kAddStat = "rw.instance.add_stat";
inline constexpr std::string_view kPreciseSeek = "rw.instance.enable_precise_seek";
inline constexpr std::string_view kHdrToneMapping = "rw.instance.enable_hdr_tone_mapping";
inline constexpr std::string_view kReuseDlTask = "rw.instance.enable_reuse_dltask";
inline constexpr std::string_view kCaspenStrOption = "rw.instance.caspen_str";
inline constexpr std::string_view kAudioRendererOption = "rw.instance.audio_renderer_name";
inline constexpr std::string_view kOn = "1";
// Same text as kOn under a second name, so one can change without touching the other.
inline constexpr std::string_view kHdrAnswer = "1";

// Throttle ids.
inline constexpr std::string_view kDownloadSpeedThrottle = "download_speed_update";

// Log texts and tags.
inline constexpr std::string_view kTag = "VideoManager";
inline constexpr std::string_view kSeriesTag = "Series";
// The trailing space, like the colons of the texts below, separates the text from whatever is
// appended.
inline constexpr std::string_view kIgnoreVideoChanged = "ignore videoChanged ";
inline constexpr std::string_view kOnPrepared = "onPrepared:";
inline constexpr std::string_view kReportProgress = "上报播放进度 ";
inline constexpr std::string_view kSaveVolume = "saveVolume:";
inline constexpr std::string_view kFrom = "from ";
inline constexpr std::string_view kLoadingTag = "Loading";
inline constexpr std::string_view kSwitch = "SWITCH:";
inline constexpr std::string_view kSyncSeries = "sync series:";
inline constexpr std::string_view kSeriesIdPrev = "series_id prev:";
inline constexpr std::string_view kPdirFidPrev = "pdir_fid prev:";
// Opens with its own space and arrow and serves both the series and the folder line: "series_id
// prev:A => cur:B".
inline constexpr std::string_view kCur = " => cur:";
inline constexpr std::string_view kUseSeries = "use SERIES:";
inline constexpr std::string_view kUseDir = "use DIR:";
inline constexpr std::string_view kOnAutoPlayNextVideo = "onAutoPlayNextVideo:";

// Business source codes of a switch.
inline constexpr std::string_view kFromAutoPlay = "103003";
inline constexpr std::string_view kFromSwitch = "103004";

// Statistic option prefixes and the next episode's record keys.
inline constexpr std::string_view kSupportsFormat = "supports_format=";
// Brings its own "&" and "=", so it fits only after a kSupportsFormat pair: format "a" and quality
// "b" give "supports_format=a&quality=b".
inline constexpr std::string_view kQualitySuffix = "&quality=";
// Read from the next episode's JSON record; when the id is absent or empty, automatic play stops
// there.
inline constexpr std::string_view kFid = "fid";
inline constexpr std::string_view kFileName = "file_name";
inline constexpr std::string_view kResult = "result";
inline constexpr std::string_view kSuccess = "success";

}  // namespace vorna::video_manager_keys
