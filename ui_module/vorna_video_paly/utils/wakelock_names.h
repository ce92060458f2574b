#pragma once

// Names of the wake-lock plugin's channel as the module speaks them.
namespace vorna::wakelock_names {

inline constexpr char kChannel[] = "pexa/wakelock";
// {"enable": bool}: keep the display awake or let it sleep again.
inline constexpr char kToggle[] = "toggle";
inline constexpr char kEnable[] = "enable";

}  // namespace vorna::wakelock_names
