/*
 * Builds paths for captured frames under the cache folder, has the player write a frame there and
 * removes the file again. courseFramePath() joins the course folder with a name that
 * safeFileName() has cleaned; the path then goes to captureVideoFrame() and finally to
 * deleteFrameFile().
 */
#include "vorna_video_paly/biz/common/frame_capture.h"

#include <filesystem>
#include <system_error>

#include "vorna_video_paly/store/effects/manager/video_manager_commands.h"
#include "vorna_video_paly/utils/app_path.h"
#include "vorna_video_paly/utils/console.h"

namespace vorna {
namespace {

constexpr std::string_view kFrameCaptureTag = "FrameCapture";
constexpr const char* kCourseFolder = "course";

bool isSafeCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

std::optional<std::string> courseCacheFolder() {
  const std::string cache = appPath().cachePath.value_or("");
  if (cache.empty()) return std::nullopt;
  return (std::filesystem::path(cache) / kCourseFolder).string();
}

std::string safeFileName(std::string_view name) {
  std::string safe;
  safe.reserve(name.size());
  // Works byte by byte: "a/b.jpg" becomes "a_b.jpg", and a letter of three UTF-8 bytes becomes
  // three underscores.
  for (char c : name) safe.push_back(isSafeCharacter(c) ? c : '_');
  if (safe.empty() || safe == "." || safe == "..") return "_";
  return safe;
}

std::optional<std::string> courseFramePath(std::string_view name) {
  const auto folder = courseCacheFolder();
  if (!folder) return std::nullopt;
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  if (error) {
    VnConsole::error("cannot create " + *folder + ": " + error.message(), kFrameCaptureTag);
    return std::nullopt;
  }
  return (std::filesystem::path(*folder) / safeFileName(name)).string();
}

QCoro::Task<bool> captureVideoFrame(std::string path) {
  try {
    // The call itself is inside the try too, so an exception thrown before the first wait also
    // ends as false.
    QCoro::Task<bool> captured = videoCommands().getCurrentVideoFrame(std::move(path));
    co_return co_await std::move(captured);
  } catch (const std::exception& error) {
    VnConsole::error(std::string("the frame was not captured: ") + error.what(), kFrameCaptureTag);
    co_return false;
  }
}

void deleteFrameFile(const std::string& path) {
  // With an error_code, remove() reports a failure here instead of throwing; the result is
  // dropped.
  std::error_code error;
  std::filesystem::remove(path, error);
}

}  // namespace vorna
