/*
 * Gathers the literal names and codes that the loading code writes into statistics, request
 * headers, media entries and the video state. They are plain compile-time constants without logic,
 * but some also steer control flow: the transcoding status is compared with the loaded entry to
 * decide whether a video can play. Changing such a value therefore changes behaviour as well as
 * the text that is sent.
 */
#pragma once

#include <string_view>

// Texts the play-information tasks, the initialise actions, the cache
// cleaning and the resolution inheritance send or store.
namespace vorna::effects_keys {

// Preferences.
inline constexpr std::string_view kUserSelectOptions = "user-select-options";

// Monitor records.
inline constexpr std::string_view kPlayInfoLoaded = "播放信息加载成功";
inline constexpr std::string_view kPlayInfoFailed = "播放信息加载失败";
// The two preview records carry their own prefix, which keeps them apart from the ordinary
// play-information records above.
inline constexpr std::string_view kPreviewLoaded = "客态预览-播放信息加载成功";
inline constexpr std::string_view kPreviewFailed = "客态预览-播放信息加载失败";
inline constexpr std::string_view kFileInfoLoaded = "视频信息加载成功";
inline constexpr std::string_view kFileInfoFailed = "视频信息加载失败";
inline constexpr std::string_view kAutoResolution = "自动使用画质";
inline constexpr std::string_view kOptionsUpdated = "更新用户选项";
inline constexpr std::string_view kErrorText = "b1";
inline constexpr std::string_view kErrorStack = "b2";
inline constexpr std::string_view kNullText = "null";
inline constexpr std::string_view kHttpError = "HTTPError";
inline constexpr std::string_view kUnknownError = "unknow";

// Statistics.
inline constexpr std::string_view kC = "c";
inline constexpr std::string_view kD = "d";
inline constexpr std::string_view kFunction = "function";
inline constexpr std::string_view kQualityInherit = "quality_inherit";
inline constexpr std::string_view kQuality = "quality";
inline constexpr std::string_view kInherit = "inherit";
inline constexpr std::string_view kInheritedQuality = "inherited_quality";
inline constexpr std::string_view kTargetQuality = "target_quality";
inline constexpr std::string_view kInheritType = "inherit_type";
inline constexpr std::string_view kFailureReason = "failure_reason";
// Carries the transStatus of the chosen entry, or kUnknown when the entry has none.
inline constexpr std::string_view kQualityStatus = "quality_status";
// Stands in for both a missing resolution and a missing status, so the statistics never carry an
// empty field for them.
inline constexpr std::string_view kUnknown = "unknown";
inline constexpr std::string_view kResolutionPanel = "resolution_panel";
inline constexpr std::string_view kResolutionList = "resolution_list";
inline constexpr std::string_view kResolutionNum = "resolution_num";
inline constexpr std::string_view kResolutionName = "resolution_name";
inline constexpr std::string_view kPosition = "position";
inline constexpr std::string_view kSide = "side";
inline constexpr std::string_view kTop = "top";
inline constexpr std::string_view kPicture = "picture";
inline constexpr std::string_view kPlayPreview = "play_preview";
// Is "1" when the seek preview data counts at least one frame, else "0".
inline constexpr std::string_view kPreviewResult = "preview_result";
inline constexpr std::string_view kVMode = "v_mode";
inline constexpr std::string_view kPage = "page";
inline constexpr std::string_view kVTitle = "v_title";
inline constexpr std::string_view kVSize = "v_size";
inline constexpr std::string_view kFileId = "file_id";
inline constexpr std::string_view kFileSource = "file_source";
inline constexpr std::string_view kVTime = "v_time";
inline constexpr std::string_view kFid = "fid";
inline constexpr std::string_view kPlayListType = "play_list_type";
inline constexpr std::string_view kSameDir = "same_dir";
inline constexpr std::string_view kAudioUrl = "audio_url";
inline constexpr std::string_view kPlayListSize = "play_list_size";
inline constexpr std::string_view kAudioPlaylist = "audio_playlist";
inline constexpr std::string_view kPlaylist = "playlist";
inline constexpr std::string_view kNum = "num";

// Play request.
inline constexpr std::string_view kCookieHeader = "cookie";
// Goes out with Config::vornaUrl() as its value, next to the play cookies.
inline constexpr std::string_view kRefererHeader = "referer";
inline constexpr std::string_view kBefore = "before";
inline constexpr std::string_view kAfter = "after";

// Media.
inline constexpr std::string_view kTransStatusRaw = "raw";
// An entry in this state is not played: the load ends with kTranscodingCode and yields no play
// information.
inline constexpr std::string_view kTransStatusTranscoding = "transcoding";
// Stored as the parent folder id of a local file, whose own file id is empty.
inline constexpr std::string_view kLocalParentFid = "-1";
inline constexpr std::string_view kLocalFileSource = "LOCAL";
inline constexpr std::string_view kRootFid = "0";

// Error codes put into the video state.
inline constexpr int kNoAnswerCode = -1;
// Set when the chosen entry has no address, which includes a default index outside the list.
inline constexpr int kNoUrlCode = -2;
// Set when the chosen entry is still being transcoded; this is tested before the address, so it
// wins over kNoUrlCode.
inline constexpr int kTranscodingCode = 42004;
inline constexpr int kHttpErrorCode = 40200;

// Console lines.
inline constexpr std::string_view kCacheTag = "Cache";
inline constexpr std::string_view kCleanLine = "cleanCaspenCacheDir ";
inline constexpr std::string_view kRefusedLine = "cleanCaspenCacheDir refused: ";
// Passed to an exception through data(), which is valid only because the view covers a whole,
// null-terminated literal.
inline constexpr std::string_view kInvalidPlayInfo = "play info is invalid";

}  // namespace vorna::effects_keys
