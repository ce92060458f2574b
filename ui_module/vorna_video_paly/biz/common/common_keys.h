#pragma once

// Statistic keys of the side panels' open-time tracking, as the desktop
// application sees them.
namespace vorna::common_keys {

// Panel open-time reports.
inline constexpr char kAiSummaryClose[] = "ai_summary_close";
inline constexpr char kAiPptClose[] = "ai_ppt_close";
inline constexpr char kAiSummary[] = "ai_summary";
inline constexpr char kAiPpt[] = "ai_ppt";
inline constexpr char kClose[] = "close";
inline constexpr char kTimeConsuming[] = "time_consuming";
inline constexpr char kC[] = "c";
inline constexpr char kD[] = "d";

}  // namespace vorna::common_keys
