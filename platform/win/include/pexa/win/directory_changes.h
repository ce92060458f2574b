#pragma once

// Directory-change listing over inotify: a change handle stands for a folder
// opened for listing and read with ReadDirectoryChangesW on a completion port.
//
// Opening watches the root and every real sub-folder (links are not
// descended) on one inotify instance. Whenever the handle's descriptor is
// readable, Pump() drains the kernel into the handle's own unbounded queue, so
// a slow reader costs memory, never records; the pending read (one at most) is
// completed from that queue with records shaped like FILE_NOTIFY_INFORMATION:
// next-entry offset, action, name length in bytes, then the UTF-16 name
// relative to the root with "/" separators, each record 4-byte aligned. A name
// byte that is not UTF-8 travels as U+DC00+byte (a lone surrogate).
//
// Translation: a creation gives 1, a deletion 2, a write or attribute change
// 3, a rename inside the tree 4 then 5 in adjacent records, a move out 2 and a
// move in 1. The read's filter keeps folder name events for 0x2 and the other
// name events for 0x1; any of 0x4, 0x8, 0x10, 0x100 keeps action 3. A folder
// created or moved in is watched (with its sub-folders) as soon as its event
// is drained; the sub-folders of a created folder get their own action-1
// records. After the kernel's queue overflowed the tree is walked again and
// every folder without a watch gets one (nothing is reported for them).
// Folders are opened relative to their parents, never through a link (a
// folder named by its path is opened from the root without following any),
// and watched through the open descriptor; a walk holds a descriptor only for
// its first levels and reopens a deeper level from its sub-folder's "..", so
// a level renamed meanwhile is walked on; a watched folder is kept by its name
// in its parent's, so depth does not limit the watch. A folder that cannot be
// opened or listed for want of descriptors is tried again once the walk is
// done. A folder that cannot be opened is named in a notice ("UNWATCHED") and
// tried again when its attributes change, and, when descriptors were
// lacking, every second as below; folders the kernel's watch limit leaves
// out are counted in a notice ("WATCH_LIMIT", again whenever there are more
// of them) and tried again every second, outermost first, each reporting what
// it holds, as a created folder does, once it is watched; a folder whose
// watch ends while its path still leads to a folder (a file
// system unmounted from it) is watched again. A read completes with 0 bytes
// only after the kernel's queue overflowed, with 5 once the root is deleted, with 2
// once it is moved away (nothing that happens in it afterwards is reported),
// with 995 on Cancel or Close; a read on a closed handle fails with 6.
//
// Any thread; completions are called without the handle's lock held, on the
// thread that completes them (Pump, Cancel or Close).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "pexa/win/last_error.h"

namespace pexa::win {

namespace notify {
inline constexpr std::uint32_t kFileName = 0x1;
inline constexpr std::uint32_t kDirName = 0x2;
inline constexpr std::uint32_t kAttributes = 0x4;
inline constexpr std::uint32_t kSize = 0x8;
inline constexpr std::uint32_t kLastWrite = 0x10;
inline constexpr std::uint32_t kSecurity = 0x100;

inline constexpr std::uint32_t kActionAdded = 1;
inline constexpr std::uint32_t kActionRemoved = 2;
inline constexpr std::uint32_t kActionModified = 3;
inline constexpr std::uint32_t kActionRenamedOld = 4;
inline constexpr std::uint32_t kActionRenamedNew = 5;
}  // namespace notify

// The kernel calls through which a handle opens its folders and takes and
// gives up its watches, and the clock of its limit retry: the real ones unless a test passes its
// own (an empty member takes the real one).
struct DirectoryChangeServices {
  std::function<int(int inotify, const char* path, std::uint32_t mask)> addWatch;
  std::function<int(int inotify, int wd)> removeWatch;
  // openat(2): every folder a walk opens, the root's sub-folders included.
  std::function<int(int dir, const char* path, int flags)> openAt;
  // openat2(2) with `resolve` (RESOLVE_* bits): a path below the root opened
  // in one call. Refused (ENOSYS, or EPERM from a system-call filter), the
  // path is opened a component at a time through openAt.
  std::function<int(int dir, const char* path, int flags, std::uint64_t resolve)> openAt2;
  std::function<std::chrono::steady_clock::time_point()> now;
};

class DirectoryChangeHandle {
 public:
  using Completion = std::function<void(WinError error, std::uint32_t bytes)>;

  // Something the watch cannot do, for the watch's owner to tell.
  struct Notice {
    WinError code;
    std::string reason;
    std::string codeText;
  };
  using NoticeSink = std::function<void(const Notice&)>;

  // Opens `root` for listing. Null on failure, with `error`: 2 when the root
  // is missing and its parent exists, 3 when the parent is missing too (or a
  // parent is not a folder), 5 when access is denied, 267 when the root is
  // not a folder, 1450 when the watch or instance limit is reached. `filter`,
  // when not 0, is the filter every read of the handle will pass: changes no
  // such read keeps are then not asked of the kernel at all.
  //
  // `watch`, when not 0, names the watch the handle belongs to (its two
  // handles pass the same). A root whose watch meets the watch limit while
  // the other handle of its watch holds watches of sub-folders of the same
  // folder takes one of those (that handle leaves the folder out as the
  // limit does, tells it and tries it again, and when it watches the folder
  // again reports what changed in it meanwhile: names gone, names that lead
  // to another file or folder now, files written, new names; nothing it held
  // unchanged is reported again): both handles of a watch
  // hold the root, whichever of them walked the tree first. A handle of
  // another watch, or of none, gives nothing: its open fails at the limit.
  static std::shared_ptr<DirectoryChangeHandle> Open(const std::string& root, WinError& error,
                                                     std::uint32_t filter = 0,
                                                     DirectoryChangeServices services = {},
                                                     std::uintptr_t watch = 0);

  ~DirectoryChangeHandle();
  DirectoryChangeHandle(const DirectoryChangeHandle&) = delete;
  DirectoryChangeHandle& operator=(const DirectoryChangeHandle&) = delete;

  // Readable whenever Pump() has work (kernel events or a due held rename).
  int Descriptor() const { return epoll_; }

  // Issues a read into `buffer` (kept alive by the caller until `done` runs).
  // kSuccess: `done` will be called once. 6 on a closed handle, 87 while
  // another read is pending; `done` is then never called.
  WinError Read(std::byte* buffer, std::uint32_t size, std::uint32_t filter, Completion done);

  // Drains the kernel and completes the pending read when records are ready.
  void Pump();

  // Drains the kernel now, from any thread, without completing the pending
  // read: folders made since the last drain are watched once this returns.
  // What the drain queued is handed out by the next Pump(), which the
  // descriptor then asks for.
  void CatchUp();

  // Completes the pending read with 995 (false when none was pending).
  bool Cancel();

  // Completes the pending read with 995 and refuses later reads.
  void Close();

  // Behaves as if the kernel's queue overflowed now.
  void InjectOverflow();

  // Folders watched (the root included).
  std::size_t WatchedFolders() const;

  // Folders of its tree the handle has gone through one by one since it was
  // opened, beside its walks: a test bounds with it what a rename costs.
  std::size_t FoldersVisited() const;

  // Receives the notices, those given so far at once; called on the thread
  // that drains, without the handle's lock held.
  void SetNoticeSink(NoticeSink sink);

  // The device and inode the root led to when it was opened.
  std::pair<std::uint64_t, std::uint64_t> RootIdentity() const;

  struct State;

 private:
  DirectoryChangeHandle() = default;
  void Drain();
  bool TryComplete(Completion& done, WinError& error, std::uint32_t& bytes);
  void ArmRetry();
  void DeliverNotices();

  int inotify_ = -1;
  int timer_ = -1;
  int retryTimer_ = -1;
  std::mutex sinkMutex_;
  NoticeSink sink_;
  int epoll_ = -1;
  std::unique_ptr<State> state_;
};

// The UTF-16 form of a name in records (bytes that are not UTF-8 as
// U+DC00+byte), and back.
std::u16string NameToRecordText(std::string_view name);
std::string RecordTextToName(std::u16string_view text);

}  // namespace pexa::win
