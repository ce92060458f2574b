/*
 * Holds the fixed texts that the start-up funnel and the play-timing reports send.
 * SornReport::send combines the funnel keys with one step name per event, while VideoReportBase
 * picks a message according to whether the play is the first one or follows a resolution switch.
 * The values themselves go out in the records, so editing one changes the reported data and not
 * just a name.
 */
#pragma once

#include <string_view>

// Event names, keys and texts of the start-up funnel and the play-timing
// monitor records.
namespace vorna::report_keys {

// Start-up funnel, sent as "fact.event".
inline constexpr std::string_view kFunnelEvent = "platform_pc_caspen";
inline constexpr std::string_view kAction = "action";
inline constexpr std::string_view kDtCaspen = "dt_caspen";
inline constexpr std::string_view kTmCaspen = "tm_caspen";
// Sent only with close_window; the other steps leave this key out.
inline constexpr std::string_view kDtWindow = "dt_window";
// Filled from the launch arguments, and sent as JSON null when the argument is absent.
inline constexpr std::string_view kOpenWindowType = "open_window_type";

inline constexpr std::string_view kDataInit = "data_init";
inline constexpr std::string_view kApiInit = "api_init";
inline constexpr std::string_view kPluginInit = "vexo_video_plugin_init";
inline constexpr std::string_view kSourceLoad = "source_load";
inline constexpr std::string_view kVideoStart = "video_start";
inline constexpr std::string_view kCloseWindow = "close_window";

// Play-timing records.
inline constexpr std::string_view kPageToApi = "窗口到开始请求接口";
inline constexpr std::string_view kApiCost = "接口请求耗时";
inline constexpr std::string_view kFirstT1 = "首次进入到T1";
inline constexpr std::string_view kApiToT1 = "接口完成到T1";
inline constexpr std::string_view kFirstT2 = "首次进入到播放成功T2";
inline constexpr std::string_view kApiToSuccess = "接口完成到播放成功";
inline constexpr std::string_view kToggleSuccess = "清晰度切换播放成功";
inline constexpr std::string_view kToggleT3 = "清晰度切换接口完成到T3";
inline constexpr std::string_view kApiToT3 = "接口完成到T3";
inline constexpr std::string_view kFirstT3 = "首次进入到T3";
inline constexpr std::string_view kToggleFail = "清晰度切换播放失败";
inline constexpr std::string_view kPlayFail = "播放失败";
inline constexpr std::string_view kCaspenStatInfo = "caspen stat info上报";
// Data keys of a failed play.
inline constexpr std::string_view kErrorText = "b1";
inline constexpr std::string_view kAudioCodec = "b2";
inline constexpr std::string_view kVideoCodec = "b3";
// Stands for an unknown codec of an entry that exists. When there is no entry, both codec keys are
// left out.
inline constexpr std::string_view kNoCodec = "null";
// Keys of the player's statistics values.
inline constexpr std::string_view kAverageSpeed = "a_ave_a_speed";
inline constexpr std::string_view kBufferCount = "an_buf_s_c";
inline constexpr std::string_view kBufferDuration = "an_buf_t_dur";
// The text sent for a buffer statistic that the player did not supply.
inline constexpr std::string_view kZero = "0";

// Console lines.
inline constexpr std::string_view kConsoleTag = "report";
inline constexpr std::string_view kNoT0Line = "t0 is missing or not a number; measuring from now";

}  // namespace vorna::report_keys
