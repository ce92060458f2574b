#pragma once

// The script-free core of a folder watch: its flags and counters, the root's
// life and the cancellation list of its pending reads and waits
// (watch_root.cpp), the wake-up events of its two loops, its options with
// their tests and the event queue (watch_core.cpp), the two watch loops
// (watch_loop.cpp) and the classification of raw change records into events
// (watch_classify.cpp).
//
// WatchData (watch_data.h) derives from it and supplies the deliveries to
// script; native tests derive their own. Every task of the watch holds it by
// std::shared_ptr, and everything a task borrows is shared the same way, so
// frames may be destroyed in any order.
//
// Any thread, as each member says.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <stop_token>
#include <string>
#include <vector>

#include "files/file_info.h"
#include "files/path_filter.h"
#include "kit/events.h"
#include "kit/executor.h"
#include "kit/io_service.h"
#include "kit/static_thread_pool.h"
#include "pexa/win/watch_root_life.h"
#include "watch/dir_change_reader.h"

namespace mardel {

// The options of a watch, stored as given (no case folding).
struct WatchOptions {
  std::vector<PathFilter> fineGrainedDirs;
  std::vector<std::wstring> ignoreFileRegs;
  std::vector<std::wstring> ignoreDirRegs;
  std::vector<std::wstring> watchTargets;
  std::vector<std::wstring> includes;
  std::vector<std::wstring> excludes;
  bool hasIgnoreFileRegs = false;
  bool hasIgnoreDirRegs = false;
  bool hasWatchTargets = false;
  bool hasExtFilter = false;
  bool hasExcludes = false;
  bool hasFineGrainedDirs = false;
};

// One classified change; made once, then only read.
struct WatchEvent {
  FileInfo info;
  std::int32_t action = 0;
  const char* ActionName() const;
};

// Where the watch's tasks run.
struct WatchRuntime {
  kit::IoService* io = nullptr;
  kit::StaticThreadPool* pool = nullptr;
  std::function<void(kit::task<void>)> spawn;  // a detached task
  FillServices fill;                           // the file-information fills
  // How often loops parked for a missing root look for it themselves (the
  // root poll's pace).
  std::chrono::steady_clock::duration rootLookInterval = std::chrono::milliseconds(5007);
};

class WatchCore : public std::enable_shared_from_this<WatchCore> {
 public:
  WatchCore(std::string root, WatchOptions options, WatchRuntime runtime);
  virtual ~WatchCore() = default;
  WatchCore(const WatchCore&) = delete;
  WatchCore& operator=(const WatchCore&) = delete;

  // --- deliveries (script side; replaced by tests) ---
  // An error record {code, reason, code text}; detached, not waited for.
  virtual void ReportWatchError(std::int32_t code, std::string reason, std::string codeText) = 0;
  // The ready callback; the loop waits for it. A failure throws.
  virtual kit::task<void> NotifyWatchReady() = 0;
  // Takes the queue and hands it to script.
  virtual kit::task<void> FlushWatchEvents() = 0;
  // An Error object with `message` through the error callback.
  virtual void CallError(std::string message) = 0;
  // One timing sample.
  virtual void Report(std::string category, std::uint64_t ms, std::int32_t code,
                      std::string message) = 0;
  // Opens the root for listing, for reads with `filter`; null with `error`
  // on failure.
  virtual std::shared_ptr<ChangeSource> OpenRoot(std::uint32_t& error, std::uint32_t filter);

  // --- state ---
  const std::string root;  // UTF-8
  const WatchOptions options;
  const WatchRuntime runtime;
  std::atomic<bool> running{true};
  // The root's life (watch_root.cpp): whether it is there, which folder the
  // handles hold, the generation a handle, read or wait belongs to, and when
  // the ready notice and "REMOVED" are raised. Both loops and the poll ask it.
  pexa::win::WatchRootLife life;
  std::atomic<int> openHandles{0};
  kit::AutoResetEvent wake[2];
  // Set once the ready notice of the two open handles has been delivered; a
  // loop whose handle opens first starts reading only then (or once the
  // other loop's open fails, or that loop has ended), so nothing the ready
  // callback changes is read, or its information taken, while the callback
  // still runs. Reset when a loop closes its handle.
  kit::ManualResetEvent readyDelivered;
  std::atomic<bool> loopEnded{false};  // a loop closed for good on a failure

  // Cancellation list: one source per pending read or wait, removed when it
  // completes. Once `running` is cleared, new tokens start stopped; the stop
  // clears it before CancelPendingReads. So do the tokens of a handle opened
  // in `generation` of the root's life once a newer one has begun.
  std::pair<std::stop_token, std::uint64_t> NewCancellationToken(
      std::optional<std::uint64_t> generation = std::nullopt);
  void ReleaseCancellation(std::uint64_t id);
  void CancelPendingReads();
  std::size_t PendingReadSources();

  // Does what the root's life asks: a new generation cancels every pending
  // read and wait, whatever loop holds it; a root back wakes both loops.
  void Apply(const pexa::win::WatchRootLife::Steps& steps);
  // A look of the root poll (none: nothing at the path).
  void OnRootLook(std::optional<pexa::win::FolderIdentity> found);
  // The same from the poll's thread (the script thread): handed to a worker
  // through the runtime's spawn, since the root's life may look at the path
  // again and a look may hang with the file system. Every look is handed on:
  // one that comes while the root's life takes its looks joins them there
  // and returns at once, so no second worker waits on the file system.
  void HandRootLook(std::optional<pexa::win::FolderIdentity> found);
  // The folder the root's path leads to now, links followed; none when it
  // leads to no folder. Tests replace it.
  virtual std::optional<pexa::win::FolderIdentity> LookAtRoot();

  // The file loop's open handle (kept weakly), and its catch-up before the
  // walk of a new folder (ChangeSource::CatchUp).
  void SetFileSource(std::shared_ptr<ChangeSource> source);
  void CatchUpFileSource();

  // Event queue.
  void PushEvent(std::shared_ptr<WatchEvent> event);
  std::vector<std::shared_ptr<WatchEvent>> TakeEvents();
  bool HasEvents();

  // Option tests over relative paths ("/" separated).
  void GetRegex();
  bool IsPathIgnored(const std::string& rel);
  bool IsExtensionFiltered(const std::string& rel) const;
  bool IsOutsideFineGrainedDirs(const std::string& rel);
  bool IsDirIgnored(const std::string& abs, const std::string& rel);
  bool IgnoredByComponent(const std::string& rel);
  std::vector<std::wregex> CompiledDirRegexes();

  ReaderServices Reader(std::uint64_t generation);

 private:
  static kit::task<void> TakeRootLook(std::weak_ptr<WatchCore> weak,
                                      std::optional<pexa::win::FolderIdentity> found);

  std::mutex cancelMutex_;
  std::map<std::uint64_t, std::stop_source> cancellations_;  // guarded
  std::uint64_t nextCancellation_ = 0;                       // guarded
  std::mutex fileSourceMutex_;
  std::weak_ptr<ChangeSource> fileSource_;  // guarded
  std::mutex eventMutex_;
  std::vector<std::shared_ptr<WatchEvent>> events_;  // guarded
  std::mutex regexMutex_;
  std::vector<std::wregex> fileRegexes_;  // guarded by regexMutex_
  std::vector<std::wregex> dirRegexes_;   // guarded by regexMutex_
  bool regexesBuilt_ = false;             // guarded
};

// Test hook: loop `loop` waits once at `point` of a pass ("open": before it
// opens the root; "opened": after the open, before the root's life sees the
// handle; "wait": before it waits for the other loop's ready notice) until
// `gate`, a named pipe, is opened for writing. How many loops wait so.
void HoldWatchLoop(int loop, std::string point, std::string gate);
int HeldWatchLoops();

// The watch loop `loop` (0 files, 1 folder names); started on the pool.
kit::task<void> WatchLoop(std::shared_ptr<WatchCore> watch, int loop);

}  // namespace mardel
