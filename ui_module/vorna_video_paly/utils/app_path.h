#pragma once

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

namespace vorna {

// The folders where the module and its video player keep files
// (`appPath`), derived from the application data folder that the desktop
// application names. No folder is created here; their users create what they
// need. Every field is empty until init has completed. UI event loop only.
class AppPath {
 public:
  // Asks the desktop application for its data folder and derives the cache
  // folders; a second call recomputes all four. An answer without a `path`
  // text falls back to the per-user data folder, so that playback goes on.
  QCoro::Task<> init();

  std::optional<std::string> appDataPath;
  // The module's own cache (video frames).
  std::optional<std::string> cachePath;
  // The video player's default cache folder.
  std::optional<std::string> caspenDefCachePath;
  // The video player's cache folder in use.
  std::optional<std::string> caspenCachePath;

  static AppPath& instance();
};

inline AppPath& appPath() {
  return AppPath::instance();
}

}  // namespace vorna
