#pragma once

#include <string_view>

// Names the updater's tracking events and reporting slots carry to the
// collector and the reporting library.
namespace tessel_vuder::updater::texts {

inline constexpr std::string_view kStageChangeEvent = "update_stage_change";
inline constexpr std::string_view kNextStage = "next_stage";
inline constexpr std::string_view kPrevStage = "prev_stage";
inline constexpr std::string_view kUsedTime = "used_time";

inline constexpr std::string_view kStage = "stage";
inline constexpr std::string_view kUpdateAction = "update_action";
inline constexpr std::string_view kCurrVersion = "curr_version";
inline constexpr std::string_view kTargetVersion = "target_version";

inline constexpr std::string_view kRelExtra = "w_rel";

// Install modes as the reporting record's c6 writes them.
inline constexpr std::string_view kNoInstallMode = "None";

}  // namespace tessel_vuder::updater::texts
