#include "vorna_video_paly/store/effects/caspen_cache.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

#include "tulo/clock.h"
#include "vorna_video_paly/store/effects/effects_keys.h"
#include "vorna_video_paly/utils/app_path.h"
#include "vorna_video_paly/utils/cms.h"
#include "vorna_video_paly/utils/cms_keys.h"
#include "vorna_video_paly/utils/console.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kDefaultCleanMinutes = 5;

// A failure other than a vanished entry: the cleaning of the folder ends.
struct CleaningStopped {};

bool vanished(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory;
}

// Throws CleaningStopped for a failure other than a vanished entry; whether
// the entry is gone.
bool check(const std::error_code& error) {
  if (!error) return false;
  if (vanished(error)) return true;
  throw CleaningStopped{};
}

fs::path normalFolder(const std::string& text) {
  fs::path path = fs::path(text).lexically_normal();
  // "a/b/" and "a/b" name one folder.
  if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) {
    path = path.parent_path();
  }
  return path;
}

// Why `folder` may not be cleaned, or nothing when it may.
std::optional<std::string> refusal(const std::string& folder) {
  if (folder.empty()) return "empty path";
  const fs::path path = normalFolder(folder);
  if (!path.is_absolute()) return "relative path";
  if (path == path.root_path()) return "root folder";
  bool derived = false;
  for (const auto& cache : {appPath().caspenDefCachePath, appPath().caspenCachePath}) {
    if (cache && !cache->empty() && normalFolder(*cache) == path) derived = true;
  }
  if (!derived) return "not a cache folder";
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(path, error))) return "symbolic link";
  return std::nullopt;
}

// The modification time an entry is judged by: its own for files and
// folders; for a link, that of what it names (read, never entered), and
// none when it names nothing.
std::optional<fs::file_time_type> entryTime(const fs::path& path, const fs::file_status& status) {
  std::error_code error;
  const fs::file_time_type time = fs::last_write_time(path, error);
  if (error && fs::is_symlink(status)) return std::nullopt;
  if (check(error)) return fs::file_time_type::max();
  return time;
}

void removeEntry(const fs::path& path) {
  std::error_code error;
  fs::remove(path, error);
  check(error);
}

// Cleans the entries of `folder`, children before their folder.
void cleanFolder(const fs::path& folder, fs::file_time_type limit) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (check(error)) return;
  for (; entries != fs::directory_iterator(); entries.increment(error), check(error)) {
    const fs::path path = entries->path();
    const fs::file_status status = fs::symlink_status(path, error);
    if (check(error)) continue;
    if (fs::is_directory(status)) {
      // Read before the children go: deleting them makes the folder new.
      const std::optional<fs::file_time_type> time = entryTime(path, status);
      cleanFolder(path, limit);
      const bool empty = fs::is_empty(path, error);
      if (check(error)) continue;
      if (empty && time && *time < limit) removeEntry(path);
      continue;
    }
    const std::optional<fs::file_time_type> time = entryTime(path, status);
    if (!time || *time < limit) removeEntry(path);
  }
}

}  // namespace

QCoro::Task<> cleanCaspenCache() {
  std::string defaultCache = appPath().caspenDefCachePath.value_or(std::string());
  co_await cleanCaspenCacheDir(std::move(defaultCache));
  std::string videoCache = appPath().caspenCachePath.value_or(std::string());
  co_await cleanCaspenCacheDir(std::move(videoCache));
}

QCoro::Task<> cleanCaspenCacheDir(std::string folder) {
  VnConsole::info(std::string(effects_keys::kCleanLine) + folder, effects_keys::kCacheTag);
  if (auto why = refusal(folder)) {
    VnConsole::info(std::string(effects_keys::kRefusedLine) + *why + " " + folder,
                    effects_keys::kCacheTag);
    co_return;
  }
  const std::int64_t minutes = CMSServiceShared()
                                   .getValue<std::int64_t>(cms_keys::kCacheForceCleanMin)
                                   .value_or(kDefaultCleanMinutes);
  const fs::path path = normalFolder(folder);
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(path, error))) co_return;
  const auto limit =
      fs::file_time_type::clock::from_sys(tulo::clock().wallNow()) - std::chrono::minutes(minutes);
  try {
    cleanFolder(path, std::chrono::time_point_cast<fs::file_time_type::duration>(limit));
  } catch (const CleaningStopped&) {
    // Ends the cleaning quietly; what is left goes at the next close.
  }
  co_return;
}

}  // namespace vorna
