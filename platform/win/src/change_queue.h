#pragma once

// A change handle's queue: the changes translated from the kernel's events,
// waiting for a read, the files that listings of new folders found, and the
// move-outs still waiting for their move-ins (the move pairing).

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
  bool operator==(const Change&) const = default;
};

// A kernel event kept as it came (its watch, its bits, its cookie and the
// name below the watched folder), to be translated later.
struct KernelEvent {
  int wd;
  std::uint32_t mask;
  std::uint32_t cookie;
  std::string name;
  bool operator==(const KernelEvent&) const = default;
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

enum class Filled {
  kNothing,   // nothing the read keeps is queued yet (or a held move-out is first)
  kRecords,   // records are in the buffer
  kOverflow,  // the read completes with 0 bytes: an overflow, or a record larger than the buffer
};

// How long a lone move-out waits for its move-in before it counts as a removal.
inline constexpr auto kPairWait = std::chrono::milliseconds(10);

// The changes of one handle in the order a read hands them out. Three
// queues in one: the changes themselves; the files the listings of new
// folders found during a drain, which join the changes at the drain's end
// (a change of such a file that the drain reads puts the listing's add
// first); and the move-outs held for their move-ins, each in its place among
// the changes. Not locked: the handle's lock guards it.
class ChangeQueue {
 public:
  using Clock = std::chrono::steady_clock;

  // A move-out that found its move-in.
  struct Paired {
    bool isDir;
    std::string from;
    // Files a listing found under the old name (see HoldMoveOut).
    std::vector<Change> listed;
    // The events of its watches while it was held (see Keep).
    std::vector<KernelEvent> events;
  };

  // A change, after those queued.
  void Push(Change change);

  // The kernel lost changes: what is held and listed goes first, as
  // removals and adds, then a marker that completes a read with 0 bytes.
  // The watches of the held move-outs, for the handle to drop.
  std::vector<int> Overflow();

  bool Empty() const { return changes_.empty(); }

  // The front of the queue as records, for a read (see FillRecords).
  Filled Fill(std::uint32_t filter, std::byte* buffer, std::uint32_t size, std::uint32_t& bytes);

  // The move pairing. A move-out of `name` is held in its place until its
  // move-in (the same cookie) comes, or until `now` + kPairWait, when it
  // becomes a removal. `watches`: the watches of the folder and its
  // sub-folders when it moved out. A folder moved straight back is the same
  // inode, and the kernel hands back these very watches for it: those are
  // claimed again and stay. So are the ones a later rename in the tree gives
  // a new path (the folder came back under its old name and moved on before
  // its move-in was read). `listed`: files a listing found in the folder
  // under its old name; they follow the folder to its new name, or go with
  // it.
  void HoldMoveOut(std::uint32_t cookie, bool isDir, std::string name, Clock::time_point now,
                   std::vector<int> watches, std::vector<Change> listed);

  // The move-in of `to` with `cookie`: with its held move-out, the pair of
  // rename records in the move-out's place (and what the move-out held);
  // nothing when none is held, and nothing is queued.
  std::optional<Paired> PairMoveIn(std::uint32_t cookie, bool isDir, const std::string& to);

  // Held move-outs due at `now` (every one when `all`) become removals, in
  // their place; the watches they still hold, for the handle to drop. The
  // events they kept go with them: they happened outside the tree.
  std::vector<int> ReleaseDue(Clock::time_point now, bool all);

  // An event of a watch that a held move-out holds is kept with it, not
  // translated: the folder is outside the tree until its move-in comes, and
  // what happens in it is then told under its new name (PairMoveIn hands the
  // events back) or not at all. False when no held move-out holds `event.wd`.
  bool Keep(const KernelEvent& event);

  bool Holding() const { return !held_.empty(); }

  // A watch added (again) for a folder in the tree, or given a new path in
  // it, is no held move-out's. The events kept for it go: the walk that
  // claimed it found what the folder holds.
  void Claim(int wd);

  // The same for every held watch that `claimed` says is.
  void ClaimIf(const std::function<bool(int wd)>& claimed);

  // A file a listing found, queued at the end of the drain (see QueueListed).
  void List(Change file);

  // A folder a walk found and reported (and watched, or left to the retry),
  // until the drain's end: the kernel's creation event for it, queued while
  // its parent was listed, tells the same creation (see TakeListedFolder).
  void ListFolder(const std::string& rel);

  // Whether `rel` is a folder a walk in this drain found, which it no longer
  // is once asked.
  bool TakeListedFolder(const std::string& rel);

  // Files and folders listed so far, ever.
  std::uint64_t Listings() const { return listings_; }

  // The files listings found under `folder`, out of the listing queue (and
  // the folders at or under it out of the listed folders).
  std::vector<Change> TakeListedUnder(const std::string& folder);

  // Listed files of a folder renamed from `from` to `to` take the new name:
  // a listing joins the names it reads to the path the folder had when it
  // was opened, and an add never names a path that does not lead to the file.
  void RelistUnder(std::vector<Change> files, const std::string& from, const std::string& to);

  // A change of a file that a listing found in this drain: the listing's add
  // goes first.
  void QueueListedFirst(const std::string& rel);

  // The listing's add of `rel`, out of the listing queue.
  std::optional<Change> TakeListed(const std::string& rel);

  // The files that listings found, after what the drain read; the listed
  // folders are forgotten.
  void QueueListed();

  // The queued adds and modifications of files below `folder` (not yet
  // read), dropped: the folder was renamed, so they name paths that no
  // longer lead to the files, and the folder's new name brings a walk of its
  // own that reports them. (Removals and renames stay: they tell of a name
  // that went.)
  void DropFileChangesUnder(const std::string& folder);

 private:
  struct Held {
    std::uint32_t cookie;
    bool isDir;
    std::string name;
    Clock::time_point due;
    std::vector<int> watches;
    // (A vector: held move-outs are erased from the middle of their list,
    // and a vector moves for free.)
    std::vector<Change> listed;
    std::vector<KernelEvent> events;
  };

  // One held move-out less holds `wd`.
  void Unindex(int wd);

  // The queued place of the held move-out with `cookie` (the end when it has
  // none). Searched from the back: a drain under a stream of renames queues
  // thousands of changes, and a move-in mostly follows its move-out at once.
  std::deque<Change>::iterator HeldPlace(std::uint32_t cookie);

  std::deque<Change> changes_;
  std::deque<Change> listedFiles_;
  std::unordered_set<std::string> listedNames_;
  std::uint64_t listings_ = 0;
  std::vector<Held> held_;
  // The held move-outs' watches, each with the count of those holding it.
  std::unordered_map<int, int> heldWatches_;
  std::unordered_set<std::string> listedFolders_;
  // Adds and modifications of files queued in `changes_` (at most), so that
  // a rename looks for them only when there are some.
  std::size_t fileChanges_ = 0;
};

}  // namespace pexa::win::dirchange
