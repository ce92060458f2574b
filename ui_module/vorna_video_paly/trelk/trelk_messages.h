#pragma once

#include <string_view>

// Texts of the monitor records and console lines of the trelk library.
namespace vorna::trelk_messages {

inline constexpr std::string_view kConsoleTag = "trelk";
inline constexpr std::string_view kSuccessLine = "SUCCESS ";
inline constexpr std::string_view kFailLine = "FAIL ";
inline constexpr std::string_view kEventLine = "zolm: event ";

inline constexpr std::string_view kMemorySampled = "采集内存信息成功";
inline constexpr std::string_view kMemorySampleFailed = "采集内存信息失败";
// Data keys of a memory sample.
inline constexpr std::string_view kTopOutput = "b1";
inline constexpr std::string_view kVmStatOutput = "b2";
inline constexpr std::string_view kExtractedTexts = "b3";
inline constexpr std::string_view kSampleCost = "wl_avgv2";

// The system commands of a memory sample.
inline constexpr std::string_view kVmStatCommand = "vm_stat";
inline constexpr std::string_view kTopCommand = "top";
inline constexpr std::string_view kTopPidArgument = "-pid";
inline constexpr std::string_view kTopSamplesArgument = "-l";
inline constexpr std::string_view kTopSamples = "1";

}  // namespace vorna::trelk_messages
