#pragma once

// The preference keys of the danmaku settings.
namespace vexo::barrage_keys {

inline constexpr char kRemember[] = "key_barrage_remember";
inline constexpr char kSwitch[] = "key_barrage_switch";
inline constexpr char kConfig[] = "key_barrage_config";

}  // namespace vexo::barrage_keys
