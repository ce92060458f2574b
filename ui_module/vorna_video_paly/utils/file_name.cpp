/*
 * Takes the last component of a path by text alone, without touching the file system.
 */
#include <tulo/platform.h>

#include "vorna_video_paly/utils/common_util.h"

namespace vorna {

std::string getFileFullName(std::string_view path) {
  // Windows paths take both separators; elsewhere only "/".
  std::string_view separators = tulo::currentPlatform() == tulo::Platform::Windows ? "\\/" : "/";
  // Trailing separators are dropped first, so "/a/b/" gives "b"; an empty path or one of
  // separators alone gives "".
  auto end = path.find_last_not_of(separators);
  if (end == std::string_view::npos) return "";
  path = path.substr(0, end + 1);
  auto last = path.find_last_of(separators);
  return std::string(last == std::string_view::npos ? path : path.substr(last + 1));
}

}  // namespace vorna
