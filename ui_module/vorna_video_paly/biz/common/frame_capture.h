#pragma once

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <string_view>

// Captured video frames of the courseware and the notes: they are written
// into the module's cache folder under "course", uploaded, then deleted.
// UI event loop only.
namespace vorna {

// "<cache folder>/course"; none while the cache folder is unknown.
std::optional<std::string> courseCacheFolder();

// The name as one path component: every character outside [A-Za-z0-9._-]
// becomes "_", and "", "." and ".." become "_".
std::string safeFileName(std::string_view name);

// The frame file "<cache folder>/course/<safeFileName(name)>", with the
// folder created; none when there is no cache folder or it cannot be made.
std::optional<std::string> courseFramePath(std::string_view name);

// Asks the player to write the current frame to `path`; a player that
// fails or throws counts as not captured.
QCoro::Task<bool> captureVideoFrame(std::string path);

// Removes a frame file; a missing file is no error.
void deleteFrameFile(const std::string& path);

}  // namespace vorna
