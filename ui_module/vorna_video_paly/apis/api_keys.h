/*
 * Holds the constants that the cloud-drive calls share, as inline constexpr values, so every
 * source file that includes them refers to the same objects.
 */
#pragma once

#include <cstdint>
#include <string_view>

// Paths, keys and texts of the cloud-drive calls.
namespace vorna::api_keys {

// The paths carry no host and are string views; a caller that needs a std::string has to convert,
// as getObject does.
inline constexpr std::string_view kPlayPath = "/1/clouddrive/file/v2/play";
inline constexpr std::string_view kFileInfoPath = "/1/clouddrive/file/info";
inline constexpr std::string_view kPreviewPath = "/1/clouddrive/share/sharepage/video_preview";
inline constexpr std::string_view kReportPath = "/1/clouddrive/behavior/event/report";
inline constexpr std::string_view kAudioPlayPath = "/1/clouddrive/file/audioplay";
inline constexpr std::string_view kAudioListPath = "/1/clouddrive/file/advanced_preview";

inline constexpr std::string_view kDefaultResolutions = "normal,low,high,super,2k,4k";
inline constexpr std::string_view kDefaultSupports = "fmp4";

// CloudResponse stores this message, with code -1, when an answer's body is not a JSON object.
inline constexpr std::string_view kNotMapMessage = "resp.data is not Map";
// The message of CloudResponse::unknow(); code comparing against it must keep this spelling.
inline constexpr std::string_view kUnknowMessage = "unknow";

inline constexpr std::string_view kPollingStart = "轮询开始";
inline constexpr std::string_view kPollingSuccess = "轮询成功";
inline constexpr std::string_view kPollingCancel = "轮询取消";
inline constexpr std::string_view kPollingTimeout = "轮询超时";
// In milliseconds: 60000 is one minute.
inline constexpr std::int64_t kPollingLimitMs = 60000;

inline constexpr std::string_view kReportResultLine = "reportUserAct result: ";

}  // namespace vorna::api_keys
