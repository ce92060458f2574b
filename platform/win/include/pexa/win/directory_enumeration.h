#pragma once

// Enumerating the entries of one folder: the stand-in for FindFirstFileExW
// and FindNextFileW over "<folder>\*". Entries come in the order the file
// system returns them, "." and ".." included, as the Windows enumeration
// returns them. A symbolic link (and an entry whose type the file system does
// not report) is resolved by following it: a link to a folder is a folder, a
// dangling link a file.
//
// One object per open folder; it owns the folder's descriptor and closes it
// when destroyed. Move-only; one thread at a time.

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pexa/win/last_error.h"

namespace pexa::win {

// Which object a path names on its device.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of what `path` names, links followed; nullopt when it cannot
// be read. Not subject to injected faults.
std::optional<FileIdentity> IdentityOf(const char* path) noexcept;

// A descriptor of a folder for queries relative to it (QueryFileInformationAt):
// the stand-in for a folder handle opened as the root of relative opens. It
// owns the descriptor and closes it when destroyed; an empty handle holds -1.
// Move-only; any thread may query through it.
class FolderHandle {
 public:
  FolderHandle() = default;
  explicit FolderHandle(int descriptor) noexcept : descriptor_(descriptor) {}
  ~FolderHandle();
  FolderHandle(FolderHandle&& other) noexcept;
  FolderHandle& operator=(FolderHandle&& other) noexcept;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  // Another handle of the same folder with an open of its own: threads that
  // query through their own handles do not contend on one shared open. Empty
  // when this one is, or when the folder cannot be opened again.
  FolderHandle Reopen() const noexcept;

  int Get() const noexcept { return descriptor_; }
  explicit operator bool() const noexcept { return descriptor_ >= 0; }

 private:
  int descriptor_ = -1;
};

struct DirectoryEntry {
  std::string_view name;  // valid until the next call of Next()
  bool isDirectory = false;
};

class DirectoryEnumeration {
 public:
  DirectoryEnumeration() = default;
  ~DirectoryEnumeration();
  DirectoryEnumeration(DirectoryEnumeration&& other) noexcept;
  DirectoryEnumeration& operator=(DirectoryEnumeration&& other) noexcept;
  DirectoryEnumeration(const DirectoryEnumeration&) = delete;
  DirectoryEnumeration& operator=(const DirectoryEnumeration&) = delete;

  // Opens `folder` for enumeration. kSuccess, or the Windows code of the
  // failure: kPathNotFound for a missing folder or a path through a file,
  // kAccessDenied for a folder the process may not list, the errno mapping
  // (WinErrorFromErrno) for anything else.
  WinError Open(const std::string& folder);
  // Opens the folder `name` inside the folder `parent` has open, relative to
  // it, so that the length of the whole path `path` (which names it in
  // injected faults and in the error mapping) is no limit. The same codes.
  WinError OpenIn(const DirectoryEnumeration& parent, const std::string& name,
                  const std::string& path);

  // Opens the folder that holds the folder `child` has open (its ".."),
  // relative to it, so that the length of its path is no limit. kSuccess, or
  // the Windows code of the failure. Not subject to injected faults.
  WinError OpenParentOf(const DirectoryEnumeration& child);

  // The next entry; nullopt at the end and at a failed read (the enumeration
  // then ends, as a failing FindNextFileW ends it).
  std::optional<DirectoryEntry> Next();

  // The identity of the open folder; nullopt when none is open.
  std::optional<FileIdentity> Identity() const;
  // The identity of what `name` inside the open folder names, links
  // followed; nullopt when none is open or it cannot be read.
  std::optional<FileIdentity> IdentityOf(const std::string& name) const;

  // A handle of the open folder that stays valid once the enumeration ends or
  // is closed; empty when none is open or the process has no descriptor left.
  FolderHandle ShareFolder() const noexcept;

  bool IsOpen() const { return dir_ != nullptr; }
  void Close();

 private:
  DIR* dir_ = nullptr;
};

}  // namespace pexa::win
