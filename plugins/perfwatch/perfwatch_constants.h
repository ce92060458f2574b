#pragma once

// Names the UI module's performance monitor uses on its channel to this plugin.
namespace perfwatch::names {

inline constexpr const char* kChannel = "perfwatch";
inline constexpr const char* kGetPlatformVersion = "getPlatformVersion";
inline constexpr const char* kGetRefreshRate = "getRefreshRate";
inline constexpr const char* kGetStartTime = "getStartTime";

}  // namespace perfwatch::names
