#pragma once

// The kinds of the records a folder watch gives its host beside its changes:
// the code text of each error record, with the Windows code it comes with.
// Shared by the change handle (which names the folders it cannot watch) and
// the watch that reads it (which tells a lost root and a lost queue).
//
// Constants only; any thread.

#include <string_view>

namespace pexa::win::change_record_kind {

// The watched root is gone (deleted, moved away, or leading elsewhere): code
// 17, "Directory deleted".
inline constexpr std::string_view kRemoved = "REMOVED";
// Changes were lost (the kernel's queue, or the events waiting for the
// script, overflowed): code 1022, the system's text of that code.
inline constexpr std::string_view kOverflow = "OVERFLOW";
// A folder under the root could not be opened for watching: the Windows code
// of the failure and "Cannot watch <path>: <its text>".
inline constexpr std::string_view kUnwatched = "UNWATCHED";
// The kernel's limit of watches leaves folders out: code 1450, with how many
// folders are not watched.
inline constexpr std::string_view kWatchLimit = "WATCH_LIMIT";

}  // namespace pexa::win::change_record_kind
