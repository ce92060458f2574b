/*
 * Supplies the texts that the key controller matches, reports and shows. The ids are compared as
 * whole strings, so they must equal the emitted ids character for character.
 */
#pragma once

#include <string_view>

// The player's keyboard shortcuts: the logical key ids (also their event-bus
// names), the "shortcut" statistic and the toast texts.
namespace vorna::keyboard_keys {

inline constexpr std::string_view kArrowUp = "4294968068";
inline constexpr std::string_view kArrowDown = "4294968065";
inline constexpr std::string_view kArrowLeft = "4294968066";
inline constexpr std::string_view kArrowRight = "4294968067";
inline constexpr std::string_view kSpace = "32";
inline constexpr std::string_view kEscape = "4294967323";
inline constexpr std::string_view kEnter = "4294967309";

// Statistic "shortcut" {"c": "function", "d": "shortcut", "shortcut_type", "fast_seek"}.
inline constexpr std::string_view kShortcut = "shortcut";
inline constexpr std::string_view kC = "c";
inline constexpr std::string_view kFunction = "function";
inline constexpr std::string_view kD = "d";
inline constexpr std::string_view kShortcutType = "shortcut_type";
// Holds "1" for a seek made while the key is held and "0" for the single seek on release.
inline constexpr std::string_view kFastSeek = "fast_seek";
// Sent when Enter is pressed outside full screen; kTypeEnterPage is its counterpart for leaving
// it.
inline constexpr std::string_view kTypeEnterFullscreen = "enter_fullscreen";
inline constexpr std::string_view kTypeEnterPage = "enter_page";
inline constexpr std::string_view kTypePause = "pause";
inline constexpr std::string_view kTypePlay = "play";
inline constexpr std::string_view kTypeForward = "forward";
inline constexpr std::string_view kTypeBack = "back";
inline constexpr std::string_view kTypeVolume = "volume";
inline constexpr std::string_view kTypeFullscreen = "fullscreen";

// The target time is appended directly, hence the trailing space. The 5 in both seek texts is
// fixed and must follow KeyController::kSeekStep.
inline constexpr std::string_view kForwardToast = "5秒快进 ";
inline constexpr std::string_view kBackToast = "5秒快退 ";
// Replaces the percentage when a downward step reaches zero.
inline constexpr std::string_view kMutedToast = "已静音";

}  // namespace vorna::keyboard_keys
