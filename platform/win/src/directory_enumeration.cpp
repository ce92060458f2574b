/*
 * Reads folders through open descriptors, so that later steps can work relative to the folder
 * itself and not to its path. An enumeration owns one directory stream: a successful open fills
 * it, each read takes one entry from it, and closing it ends its descriptor too. A folder handle
 * owns a separate descriptor, which can outlive the stream it came from. Failures come back as
 * empty results or Windows error codes.
 */
#include "pexa/win/directory_enumeration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "pexa/win/file_information.h"
#include "pexa/win/io_faults.h"

namespace pexa::win {

std::optional<FileIdentity> IdentityOf(const char* path) noexcept {
  struct stat st {};
  if (::stat(path, &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

FolderHandle::~FolderHandle() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

FolderHandle::FolderHandle(FolderHandle&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

// Opening "." gives a new open file description for the same folder, even if it was renamed since.
// O_PATH serves relative lookups, not reading entries; a failed openat gives -1, an empty handle.
FolderHandle FolderHandle::Reopen() const noexcept {
  if (descriptor_ < 0) return FolderHandle();
  return FolderHandle(::openat(descriptor_, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// The duplicate shares the stream's open file description, and so its read position, but stays
// open after Close.
FolderHandle DirectoryEnumeration::ShareFolder() const noexcept {
  if (dir_ == nullptr) return FolderHandle();
  return FolderHandle(::fcntl(::dirfd(dir_), F_DUPFD_CLOEXEC, 0));
}

DirectoryEnumeration::~DirectoryEnumeration() {
  Close();
}

DirectoryEnumeration::DirectoryEnumeration(DirectoryEnumeration&& other) noexcept
    : dir_(std::exchange(other.dir_, nullptr)) {}

DirectoryEnumeration& DirectoryEnumeration::operator=(DirectoryEnumeration&& other) noexcept {
  if (this != &other) {
    Close();
    dir_ = std::exchange(other.dir_, nullptr);
  }
  return *this;
}

void DirectoryEnumeration::Close() {
  if (dir_ != nullptr) {
    ::closedir(dir_);
    dir_ = nullptr;
  }
}

WinError DirectoryEnumeration::Open(const std::string& folder) {
  Close();
  int errnum = TakeIoFault(IoCall::OpenDir, folder.c_str());
  if (errnum == 0) {
    dir_ = ::opendir(folder.c_str());
    if (dir_ != nullptr) return error::kSuccess;
    errnum = errno;
  }
  // A missing folder is a missing path here, whether its parent exists or not.
  if (errnum == ENOENT) return error::kPathNotFound;
  return OpenErrorFromErrno(folder.c_str(), errnum);
}

// Looks `name` up from the parent's descriptor; `path` serves the injected faults, the error
// mapping and the fallback for a closed parent. Close runs first, so an object passed as its own
// parent takes that fallback.
WinError DirectoryEnumeration::OpenIn(const DirectoryEnumeration& parent, const std::string& name,
                                      const std::string& path) {
  Close();
  if (parent.dir_ == nullptr) return Open(path);
  int errnum = TakeIoFault(IoCall::OpenDir, path.c_str());
  if (errnum == 0) {
    const int fd =
        ::openat(::dirfd(parent.dir_), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      dir_ = ::fdopendir(fd);
      if (dir_ != nullptr) return error::kSuccess;
      // Saved before close, which may change errno. After a failed fdopendir the descriptor is
      // still ours to close.
      errnum = errno;
      ::close(fd);
    } else {
      errnum = errno;
    }
  }
  if (errnum == ENOENT) return error::kPathNotFound;
  return OpenErrorFromErrno(path.c_str(), errnum);
}

WinError DirectoryEnumeration::OpenParentOf(const DirectoryEnumeration& child) {
  Close();
  if (child.dir_ == nullptr) return error::kInvalidHandle;
  // Resolved from the open folder, so this is its present parent; at the root it is the root
  // again.
  const int fd = ::openat(::dirfd(child.dir_), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return WinErrorFromErrno(errno);
  dir_ = ::fdopendir(fd);
  if (dir_ != nullptr) return error::kSuccess;
  const int errnum = errno;
  ::close(fd);
  return WinErrorFromErrno(errnum);
}

std::optional<DirectoryEntry> DirectoryEnumeration::Next() {
  if (dir_ == nullptr) return std::nullopt;
  // readdir returns null both at the end and on failure; with errno cleared first, 0 afterwards
  // means the end.
  errno = 0;
  const dirent* entry = ::readdir(dir_);
  if (entry == nullptr) return std::nullopt;
  DirectoryEntry result{entry->d_name, entry->d_type == DT_DIR};
  // For these two types d_type does not settle it. fstatat follows links, so a link to a folder
  // counts as a directory and a dangling one does not.
  if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
    struct stat st {};
    result.isDirectory =
        ::fstatat(::dirfd(dir_), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
  }
  return result;
}

std::optional<FileIdentity> DirectoryEnumeration::IdentityOf(const std::string& name) const {
  if (dir_ == nullptr) return std::nullopt;
  struct stat st {};
  if (::fstatat(::dirfd(dir_), name.c_str(), &st, 0) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

std::optional<FileIdentity> DirectoryEnumeration::Identity() const {
  if (dir_ == nullptr) return std::nullopt;
  struct stat st {};
  if (::fstat(::dirfd(dir_), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

}  // namespace pexa::win
