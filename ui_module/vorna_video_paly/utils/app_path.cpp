/*
 * Works out the folders for application data, cache and player cache, and keeps them in the
 * AppPath object. init asks the bridge for the base folder, falls back to a standard location, and
 * derives the other paths from it by platform. The paths are set only after the bridge has
 * replied, so callers must await init before they rely on them.
 */
#include "vorna_video_paly/utils/app_path.h"

#include <QStandardPaths>

#include "tulo/platform.h"
#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/bridge/bridge_keys.h"
#include "vorna_video_paly/utils/console.h"
#include "vorna_video_paly/utils/file_system_probe.h"
#include "vorna_video_paly/utils/instance_slot.h"
#include "vorna_video_paly/utils/json.h"

namespace vorna {
namespace {

constexpr std::string_view kProductFolder = "pexa-cloud-drive";
constexpr std::string_view kCacheFolder = "Cache";
constexpr std::string_view kVideoCacheFolder = "videoCache";
constexpr std::string_view kVendorFolder = "com.pexa";
constexpr std::string_view kPlayerFolder = "caspen";
constexpr std::string_view kPlayerCacheFolder = "caspenCache";
constexpr std::string_view kMacDefaultPlayerCache = "/private/tmp/caspenCache";
constexpr std::string_view kWindowsDataDrive = "D:\\";
constexpr std::string_view kWindowsProgramData = "D:\\ProgramData";
constexpr std::string_view kCachePathLine = "cachePath----------: ";
constexpr std::string_view kNoPathLine = "getAppPath: no path, using ";

// The parts joined by the platform's separator.
std::string join(std::initializer_list<std::string_view> parts) {
  // A separator goes in only once there is text before it, so the result never gains a leading
  // one: "a", "b", "c" become "a/b/c" where the separator is a slash.
  const char separator = tulo::pathSeparator();
  std::string joined;
  for (std::string_view part : parts) {
    if (!joined.empty()) joined += separator;
    joined += part;
  }
  return joined;
}

}  // namespace

QCoro::Task<> AppPath::init() {
  const Json reply = co_await bridge4uvo().getAppPath();
  const Json& path = jsonField(reply, bridge_keys::req::kPath);
  std::string dataPath;
  // A reply whose path is absent or not a string takes the other branch, so dataPath does not
  // depend on the bridge giving a usable answer.
  if (path.is_string()) {
    dataPath = path.get<std::string>();
  } else {
    dataPath = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString();
    VnConsole::info(std::string(kNoPathLine) + dataPath);
  }

  appDataPath = dataPath;
  // Must be set before the switch, whose branches dereference cachePath to build the video cache
  // folder.
  cachePath = join({dataPath, kProductFolder, kCacheFolder});
  VnConsole::info(std::string(kCachePathLine) + *cachePath);
  switch (tulo::currentPlatform()) {
    case tulo::Platform::Windows:
      caspenDefCachePath = join({dataPath, kVendorFolder, kPlayerFolder, kPlayerCacheFolder});
      // The video cache goes to the D: drive when the probe finds it, outside the per-user data
      // folder; otherwise it sits below cachePath as on the other platforms.
      caspenCachePath = FileSystemProbe::instance().folderExists(std::string(kWindowsDataDrive))
                            ? join({kWindowsProgramData, kProductFolder, kVideoCacheFolder})
                            : join({*cachePath, kVideoCacheFolder});
      break;
    case tulo::Platform::MacOS:
      // A fixed folder that does not depend on dataPath, unlike the default on the other
      // platforms.
      caspenDefCachePath = std::string(kMacDefaultPlayerCache);
      caspenCachePath = join({*cachePath, kVideoCacheFolder});
      break;
    default:
      // Everything under the per-user folder the desktop application named.
      caspenDefCachePath = join({dataPath, kVendorFolder, kPlayerFolder, kPlayerCacheFolder});
      caspenCachePath = join({*cachePath, kVideoCacheFolder});
      break;
  }
}

AppPath& AppPath::instance() {
  return internal::InstanceSlot<AppPath, AppPath>::get();
}

}  // namespace vorna
