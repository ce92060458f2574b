#pragma once

#include <set>
#include <string>

#include "installed.h"
#include "vorna_video_paly/utils/file_system_probe.h"

namespace app_test {

// A file system whose only folders are the listed ones.
class FakeFileSystemProbe final : public vorna::FileSystemProbe {
 public:
  bool folderExists(const std::string& path) const override { return folders.count(path) > 0; }

  std::set<std::string> folders;
};

using FileSystemProbeScope = Installed<FakeFileSystemProbe, &vorna::FileSystemProbe::setInstance>;

}  // namespace app_test
