/*
 * Spells out the JSON names that MediaSource::fromMap looks up, in one place for the launch
 * arguments and the host messages. The lookup is exact and case-sensitive, so a changed spelling
 * here makes the entry count as absent instead of failing.
 */
#pragma once

#include <string_view>

// Keys of a media source in the launch arguments and in the video-changed
// and audio-changed messages of the desktop application.
namespace vorna::media_source_keys {

inline constexpr std::string_view kPlayerId = "playerId";
// launch_keys takes over this name, kActionAudio and kAudioMode, so a change also affects
// DesktopChannel's reading of the launch arguments.
inline constexpr std::string_view kAction = "action";
// A value of `action`, not a key.
inline constexpr std::string_view kActionAudio = "audio";
inline constexpr std::string_view kType = "type";
inline constexpr std::string_view kSubType = "subType";
inline constexpr std::string_view kFrom = "from";
inline constexpr std::string_view kPlayAuto = "playAuto";
inline constexpr std::string_view kFid = "fid";
inline constexpr std::string_view kFilePath = "filePath";
inline constexpr std::string_view kSource = "source";
inline constexpr std::string_view kCloudPos = "cloudPos";
inline constexpr std::string_view kPosition = "position";
inline constexpr std::string_view kSourceLang = "sourceLang";
inline constexpr std::string_view kTranslateLang = "translateLang";
inline constexpr std::string_view kAudioMode = "audioMode";
inline constexpr std::string_view kIsSharePreview = "isSharePreview";
inline constexpr std::string_view kFidToken = "fidToken";
inline constexpr std::string_view kStoken = "stoken";
inline constexpr std::string_view kPwdId = "pwdId";
inline constexpr std::string_view kSeriesId = "seriesId";
// Written with an underscore, unlike the neighbouring `seriesId` and `noteId`.
inline constexpr std::string_view kCourseId = "course_id";
inline constexpr std::string_view kNoteId = "noteId";

}  // namespace vorna::media_source_keys
