/*
 * Answers file system questions through one replaceable probe object: callers go through the
 * static accessor, and a test can set its own subclass there.
 */
#include "vorna_video_paly/utils/file_system_probe.h"

#include <filesystem>
#include <system_error>

#include "vorna_video_paly/utils/instance_slot.h"

namespace vorna {
namespace {

using FileSystemProbeSlot = internal::InstanceSlot<const FileSystemProbe, FileSystemProbe>;

}  // namespace

bool FileSystemProbe::folderExists(const std::string& path) const {
  std::error_code error;
  // The error_code overload makes a failed lookup return false instead of throwing.
  return !path.empty() && std::filesystem::is_directory(path, error);
}

const FileSystemProbe& FileSystemProbe::instance() {
  return FileSystemProbeSlot::get();
}

void FileSystemProbe::setInstance(std::shared_ptr<const FileSystemProbe> probe) {
  FileSystemProbeSlot::set(std::move(probe));
}

}  // namespace vorna
