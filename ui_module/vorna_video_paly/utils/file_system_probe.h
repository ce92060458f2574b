#pragma once

#include <memory>
#include <string>

namespace vorna {

// Questions about the local file system that screens and managers ask, behind
// one seam so that tests answer them. Any thread.
class FileSystemProbe {
 public:
  virtual ~FileSystemProbe() = default;
  // Whether the path names an existing folder; false on any error.
  virtual bool folderExists(const std::string& path) const;

  static const FileSystemProbe& instance();
  // nullptr restores the built-in probe.
  static void setInstance(std::shared_ptr<const FileSystemProbe> probe);
};

}  // namespace vorna
