#pragma once

// The monitor's channel to the native performance plugin and its methods.
namespace perfwatch::channel {

inline constexpr const char* kName = "perfwatch";
inline constexpr const char* kGetStartTime = "getStartTime";

}  // namespace perfwatch::channel
