#pragma once

// Lazy walks of a folder tree: the consumer pulls one entry at a time, and the
// walk reads the file system only as far as that entry needs.
//
// - WalkDirectory: everything below a folder, depth-first. A folder's Folder
//   entry (when folders are reported) comes before its contents, and an
//   EmptyFolder entry after a folder whose walk yielded nothing.
// - WalkDirectoryLevels: only folders whose names match the level patterns,
//   one pattern per depth; below the last level everything is walked. Files
//   lying in the level folders themselves are never yielded. A walk whose
//   level index is at or past the end of the list walks its folder in full.
//
// Entries of one folder come in the order the file system returns them. Names
// that match the ignore list are neither yielded nor entered. Links to folders
// are entered, but every walk keeps the identities of the folders it entered
// and skips a folder it has entered already, so link cycles end.
//
// A walk keeps one open folder per level it is in down to kHeldLevels; a
// folder deeper than that is listed in full before the walk enters one of its
// sub-folders, and closed while the walk is below it (it is opened again from
// that sub-folder when the walk comes back up), so a deep tree costs no more
// descriptors than a shallow one. It closes them all when destroyed. The
// handles its entries carry are shared: each stays open until the last entry
// that holds it is gone; all walks of the process together keep at most
// MostSharedFolders() of them, so a scan of many small folders never takes
// the host's descriptors. It borrows the pattern lists, which must outlive it
// unchanged. One thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "pexa/win/directory_enumeration.h"

namespace mardel {

// The most folder handles all walks' entries hold at once, at most: a
// quarter of the process's descriptors when that is fewer.
inline constexpr int kMostSharedFolders = 256;
int MostSharedFolders();

// The levels below which a walk holds no folder open while it is deeper.
inline constexpr std::size_t kHeldLevels = 16;

// A folder that could not be opened for want of descriptors (the Windows
// code 4, "too many open files"): raised by the pull that ran into it, with
// the text "FindFirstFileExW"; only that folder's branch ends, and the next
// pull goes on with the rest of the walk.
class WalkBranchError : public std::system_error {
 public:
  using std::system_error::system_error;
};

enum class WalkEntryKind : std::int32_t {
  File = 0,
  Folder = 1,
  EmptyFolder = 2,
};

struct WalkEntry {
  std::string path;  // the walked folder's path joined with the entry's name
  WalkEntryKind kind = WalkEntryKind::File;
  // The folder that holds a File or Folder entry, for queries relative to it
  // (the entry's name is the last element of `path`); null for EmptyFolder
  // entries, and when the walk has no descriptor to spare for the folder.
  std::shared_ptr<const pexa::win::FolderHandle> folder = nullptr;
};

class DirectoryWalk {
 public:
  DirectoryWalk(DirectoryWalk&&) noexcept = default;
  DirectoryWalk& operator=(DirectoryWalk&&) noexcept = default;
  DirectoryWalk(const DirectoryWalk&) = delete;
  DirectoryWalk& operator=(const DirectoryWalk&) = delete;

  // Runs the walk to its next entry: null at the end. The entry stays valid
  // until the next pull; its path may be moved out. A folder that cannot be
  // opened for a reason other than missing (3), denied (5), a path too long
  // to name (206) or empty (18)
  // raises std::system_error "FindFirstFileExW" with the Windows code; the
  // walk is then finished, as it is after any exception.
  WalkEntry* Next();

 private:
  friend DirectoryWalk WalkDirectory(std::string, bool, const std::vector<std::wregex>&);
  friend DirectoryWalk WalkDirectoryLevels(std::string, const std::vector<std::wregex>&,
                                           std::uint32_t, bool, const std::vector<std::wregex>&);

  // An entry of a folder listed in full.
  struct Listed {
    std::string name;
    bool isDirectory = false;
  };

  // One folder the walk is in.
  struct Frame {
    std::string path;
    std::string name;  // the last element of `path`; empty for the walked folder
    std::uint32_t level = 0;  // the level pattern for this folder's sub-folders
    bool full = true;         // walks everything below
    bool opened = false;
    bool yielded = false;  // this folder's walk yielded an entry
    bool shared = false;   // a handle was asked for
    pexa::win::DirectoryEnumeration enumeration;
    std::shared_ptr<const pexa::win::FolderHandle> handle;  // may be null
    // Listed in full (below kHeldLevels): the entries still to come; the
    // folder itself is closed while the walk is below it.
    bool listed = false;
    std::vector<Listed> rest;
    std::size_t restAt = 0;
    std::optional<pexa::win::FileIdentity> identity;  // of a listed folder
  };

  DirectoryWalk(std::string folder, const std::vector<std::wregex>* levels, std::uint32_t level,
                bool reportFolders, const std::vector<std::wregex>& ignore);
  WalkEntry* Advance();
  // 0, or the code of a folder that could not be opened for want of
  // descriptors; throws for other failures.
  pexa::win::WinError Open(Frame& frame);
  static std::optional<pexa::win::DirectoryEntry> NextOf(Frame& frame);
  static void ListInFull(Frame& frame);
  // Opens a listed folder again once the walk is back from `child`.
  static void Reopen(Frame& frame, const Frame& child);
  // The handle of `frame`'s folder for its entries, made on first use.
  static std::shared_ptr<const pexa::win::FolderHandle> Share(Frame& frame);

  const std::vector<std::wregex>* levels_;
  const std::vector<std::wregex>* ignore_;
  bool reportFolders_;
  std::vector<Frame> stack_;
  std::set<std::pair<dev_t, ino_t>> entered_;
  WalkEntry current_;
};

// A full walk of `folder`.
DirectoryWalk WalkDirectory(std::string folder, bool reportFolders,
                            const std::vector<std::wregex>& ignore);

// A level walk of `folder`: levels[levelIndex] applies to the folders directly
// inside it.
DirectoryWalk WalkDirectoryLevels(std::string folder, const std::vector<std::wregex>& levels,
                                  std::uint32_t levelIndex, bool reportFolders,
                                  const std::vector<std::wregex>& ignore);

}  // namespace mardel
