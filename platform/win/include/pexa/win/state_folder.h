#pragma once

// The folder that holds every piece of stand-in state: registry hives, pipe
// sockets, mutex lock files, the service control socket.
//
// PEXA_STANDIN_ROOT, when set and not empty, names the folder (created with its
// missing parents, mode 0700, when absent). Otherwise the folder is
// "pexa-standin" under $XDG_RUNTIME_DIR when that is set, else under the user's
// configuration folder ($XDG_CONFIG_HOME, or ~/.config); it is created with mode
// 0700, and an existing one must belong to the user and is narrowed to 0700.
//
// The variable is read on every call, so a test may point it elsewhere between
// calls. Any thread.

#include <expected>
#include <filesystem>
#include <string_view>

#include "pexa/win/last_error.h"

namespace pexa::win {

inline constexpr const char* kStandinRootEnv = "PEXA_STANDIN_ROOT";

// The stand-in state folder, created when missing. Sets the last error.
std::expected<std::filesystem::path, WinError> StandinRoot();

// A sub-folder of the state folder ("registry", "pipes", ...), created with mode
// 0700 when missing. Sets the last error.
std::expected<std::filesystem::path, WinError> StandinSubfolder(std::string_view name);

}  // namespace pexa::win
