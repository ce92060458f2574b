#pragma once

#include <string>
#include <string_view>
#include <utility>

// The silent install of a package. Any thread.
namespace tessel_vuder::updater::install_helper {

// The flag file the installer and the desktop client share, in the log folder.
inline constexpr std::string_view kRestartFlagFileName = "dodizezav-app-restart.log";

// Creates (true) or deletes (false) the restart flag file; gives its path and
// whether the file was created or deleted by this call.
std::pair<std::string, bool> restart_flag_file(bool create);

}  // namespace tessel_vuder::updater::install_helper
