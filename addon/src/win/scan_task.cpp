#include "scan_task.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <string>

#include "console.h"
#include "constants.h"
#include "directory_walk.h"
#include "entry_queue.h"
#include "kit/async_scope.h"
#include "mardel_module.h"
#include "scan_data.h"
#include "scan_text.h"
#include "utils.h"

namespace mardel {

namespace {

// Entries waiting between the walk and the workers that read them.
constexpr std::size_t kQueueCapacity = 4096;

// `entry` joined to `root` as file-system paths: an absolute entry replaces
// the root, the empty entry is the root itself.
std::string JoinToRoot(const std::string& root, const std::string& entry) {
  return (std::filesystem::path(root) / entry).string();
}

// Hands an accepted entry to the workers once the full queue has room (the
// callers try TryPush first, which takes it whenever there is room).
kit::task<void> HandWhenRoom(EntryQueue& queue, QueuedEntry& entry) {
  do {
    co_await queue.WaitForSpace();
  } while (!queue.TryPush(entry));
}

// One worker of the scan: runs the per-entry task of each entry it takes.
kit::task<void> ReadEntries(std::shared_ptr<ScanData> data, EntryQueue& queue, int id) {
  QueuedEntry entry;
  bool wait = false;
  for (;;) {
    if (!queue.TryPop(entry, id, wait)) {
      if (!wait) break;
      co_await queue.WaitForEntry(id);
      continue;
    }
    co_await QueueFileInfoQuery(data, std::move(entry.path), entry.isEmptyFolder);
    queue.Done();
  }
}

kit::task<void> WalkLeaveDir(const std::shared_ptr<ScanData>& data, EntryQueue& queue,
                             const std::string& path) {
  data->CompileIgnoreRegexes();
  DirectoryWalk walk = WalkDirectory(path, data->needDirs, data->compiledFolderPatterns);
  while (WalkEntry* entry = walk.Next()) {
    if (data->cancelled.load()) break;
    const bool isFile = entry->kind == WalkEntryKind::File;
    if (isFile) data->totalFileCount.fetch_add(1);
    if (data->IsIgnoredFile(entry->path)) {
      if (isFile) data->filteredFileCount.fetch_add(1);
      continue;
    }
    QueuedEntry queued{std::move(entry->path), entry->kind == WalkEntryKind::EmptyFolder};
    if (!queue.TryPush(queued)) co_await HandWhenRoom(queue, queued);
  }
}

kit::task<void> WalkRule(const std::shared_ptr<ScanData>& data, EntryQueue& queue,
                         const PathFilter& rule) {
  rule.Compile();
  // A rule without levels walks the root in full with its filters.
  DirectoryWalk walk = WalkDirectoryLevels(data->rootPathUtf8, rule.DirRegexes(), 0,
                                           data->needDirs, data->compiledFolderPatterns);
  while (WalkEntry* entry = walk.Next()) {
    if (data->cancelled.load()) break;
    if (entry->kind == WalkEntryKind::File) {
      data->totalFileCount.fetch_add(1);
      if (data->IsFilteredByRule(entry->path, rule)) {
        data->filteredFileCount.fetch_add(1);
        continue;
      }
    }
    QueuedEntry queued{std::move(entry->path), entry->kind == WalkEntryKind::EmptyFolder};
    if (!queue.TryPush(queued)) co_await HandWhenRoom(queue, queued);
  }
}

void CallOnEnd(ScanData& data) {
  Napi::Env env(data.env);
  try {
    Napi::HandleScope scope(env);
    Napi::Object summary = Napi::Object::New(env);
    const std::uint64_t total = data.totalFileCount.load();
    if (total < data.fileCountLimit) {
      summary.Set(text::kFileCountBeyondLimit, false);
      summary.Set(text::kTotalFileCount, static_cast<double>(total));
      summary.Set(text::kFilteredFileCount, static_cast<double>(data.filteredFileCount.load()));
      summary.Set(text::kHiddenSystemFileCount,
                  static_cast<double>(data.hiddenSystemFileCount.load()));
    } else {
      summary.Set(text::kFileCountBeyondLimit, true);
    }
    data.endCallback.Call({env.Null(), summary});
  } catch (const Napi::Error& e) {
    // Reported and stopped here: rethrown into script code it would end the host.
    WriteErr(std::string(text::kCallbackScriptError) + e.Message());
    if (env.IsExceptionPending()) env.GetAndClearPendingException();
  }
}

}  // namespace

kit::task<void> ScanTask(std::shared_ptr<ScanData> data) {
  co_await TheRuntime().Pool().Schedule();
  kit::AsyncScope scope;
  data->scope = &scope;
  // The pool's workers but the I/O loop's and the walk's own.
  const int readers = std::max(2, static_cast<int>(TheRuntime().Pool().ThreadCount()) - 2);
  EntryQueue queue(kQueueCapacity, readers, TheRuntime().Pool());
  for (int id = 0; id < readers; ++id) {
    scope.Spawn(ScheduleOnPool(TheRuntime().Pool(), ReadEntries(data, queue, id)),
                TheRuntime().GetExecutor());
  }
  bool failed = false;
  try {
    data->rootPathUtf8 = ToUtf8(data->rootPath);
    const std::string root = data->rootPathUtf8;
    const ScanOptions& options = data->options;

    for (const std::string& entry : options.leaveFiles) {
      if (data->cancelled.load()) break;
      data->totalFileCount.fetch_add(1);
      QueuedEntry queued{JoinToRoot(root, entry), false};
      if (!queue.TryPush(queued)) co_await HandWhenRoom(queue, queued);
    }

    for (const std::string& entry : options.leaveDirs) {
      try {
        co_await WalkLeaveDir(data, queue, JoinToRoot(root, entry));
      } catch (const std::exception& e) {
        CallErrorCallbackOnMainThread(data->errorCallback, e.what());
      }
    }

    if (options.hasFineGrainedDirs) {
      for (const PathFilter& rule : options.rules) {
        try {
          co_await WalkRule(data, queue, rule);
        } catch (const std::exception& e) {
          CallErrorCallbackOnMainThread(data->errorCallback, e.what());
        }
      }
    }
  } catch (const std::exception& e) {
    CallErrorCallbackOnMainThread(data->errorCallback, e.what());
    failed = true;
  }

  // Every entry is read, and every batch delivered, before this.
  queue.Close();
  co_await scope.Join();
  data->scope = nullptr;
  NoteScanMostInFlight(queue.MostInFlight());
  if (failed || data->cancelled.load()) co_return;

  co_await Scheduler().schedule();
  CallOnEnd(*data);
}

}  // namespace mardel
