#pragma once

// A change handle's queue: the changes translated from the kernel's events,
// waiting for a read, the files that listings of new folders found, and the
// move-outs still waiting for their move-ins.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "pexa/win/directory_changes.h"

namespace pexa::win::dirchange {

// A move-out still waiting for its move-in. It keeps its place in the queue, so
// what came after it is never delivered before it.
constexpr std::uint32_t kActionHeld = 0xFFFFFFFF;

// One translated change; action 0 marks an overflow. `cookie` ties a held
// move-out to its move-in.
struct Change {
  std::uint32_t action;
  bool isDir;
  std::string name;
  std::uint32_t cookie = 0;
};

struct Held {
  std::uint32_t cookie;
  bool isDir;
  std::string name;
  std::chrono::steady_clock::time_point due;
  // The watches of the folder and its sub-folders when it moved out. A folder
  // moved straight back is the same inode, and the kernel hands back these
  // very watches for it: those are claimed again and stay. So are the ones a
  // later rename in the tree gives a new path (the folder came back under
  // its old name and moved on before its move-in was read).
  std::vector<int> watches;
  // Files a listing found in the folder under its old name: they follow the
  // folder to its new name, or go with it. (A vector: held move-outs are
  // erased from the middle of their list, and a vector moves for free.)
  std::vector<Change> listed;
};

inline std::string Join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string joined = dir;
  joined.push_back('/');
  joined.append(name);
  return joined;
}

inline bool Under(const std::string& path, const std::string& folder) {
  return path == folder ||
         (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
          path[folder.size()] == '/');
}

inline bool Kept(const Change& c, std::uint32_t filter) {
  if (c.action == notify::kActionModified) {
    return (filter &
            (notify::kAttributes | notify::kSize | notify::kLastWrite | notify::kSecurity)) != 0;
  }
  return (filter & (c.isDir ? notify::kDirName : notify::kFileName)) != 0;
}

struct ChangeQueue {
  std::deque<Change> changes;
  // Files that the listing of a new folder found, queued at the end of the
  // drain that listed them (see the tree walk).
  std::deque<Change> listedFiles;
  std::unordered_set<std::string> listedNames;
  std::uint64_t listings = 0;  // files listed so far, ever
  std::vector<Held> held;

  // The files listings found under `folder`, out of the listing queue.
  std::vector<Change> TakeListedUnder(const std::string& folder);

  // Listed files of a folder renamed from `from` to `to` take the new name:
  // a listing joins the names it reads to the path the folder had when it
  // was opened, and an add never names a path that does not lead to the file.
  void RelistUnder(std::vector<Change> files, const std::string& from, const std::string& to);

  // The queued place of the held move-out with `cookie` (the end when it has
  // none). Searched from the back: a drain under a stream of renames queues
  // thousands of changes, and a move-in mostly follows its move-out at once.
  std::deque<Change>::iterator HeldPlace(std::uint32_t cookie);

  // A change of a file that a listing found in this drain: the listing's add
  // goes first.
  void QueueListedFirst(const std::string& rel);

  // The listing's add of `rel`, out of the listing queue.
  std::optional<Change> TakeListed(const std::string& rel);

  // The files that listings found, after what the drain read.
  void QueueListed();
};

}  // namespace pexa::win::dirchange
