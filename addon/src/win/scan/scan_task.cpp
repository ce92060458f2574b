#include "scan/scan_task.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "constants.h"
#include "kit/async_scope.h"
#include "module/mardel_module.h"
#include "module/script_call.h"
#include "pexa/win/directory_enumeration.h"
#include "scan/directory_walk.h"
#include "scan/entry_queue.h"
#include "scan/scan_data.h"
#include "scan/scan_text.h"
#include "util/console.h"
#include "util/utils.h"

namespace mardel {

namespace {

// Entries waiting between the walk and the workers that read them, and the
// most a worker takes at once (one lock for all of them).
constexpr std::size_t kQueueCapacity = 4096;
constexpr std::size_t kTakenAtOnce = 32;

// `entry` joined to `root` as file-system paths: an absolute entry replaces
// the root, the empty entry is the root itself.
std::string JoinToRoot(const std::string& root, const std::string& entry) {
  return (std::filesystem::path(root) / entry).string();
}

// Hands an accepted entry to the workers once the full queue has room (the
// callers try TryPush first, which takes it whenever there is room; a stopped
// queue takes everything).
kit::task<void> HandWhenRoom(EntryQueue& queue, QueuedEntry& entry) {
  do {
    co_await queue.WaitForSpace();
  } while (!queue.TryPush(entry));
}

// One worker of the scan: reads the entries it takes, gathering their
// records, and hands the gathered records on whenever it runs out of entries.
// It holds its own share of the queue: at teardown its frame may be destroyed
// after the scan task's, or before it.
kit::task<void> ReadEntries(std::shared_ptr<ScanData> data, std::shared_ptr<EntryQueue> queue,
                            int id) {
  ScanReader reader(data);
  std::vector<QueuedEntry> entries;
  entries.reserve(kTakenAtOnce);
  bool wait = false;
  // This worker's own handle of the folder its last entry came from (one
  // descriptor used by all workers would make the kernel count each use
  // across them), and the shared handle it was opened from.
  std::shared_ptr<const pexa::win::FolderHandle> ownFor;
  pexa::win::FolderHandle own;
  for (;;) {
    entries.clear();
    const std::size_t taken = queue->TryPopSome(entries, kTakenAtOnce, id, wait);
    if (taken == 0) {
      reader.Flush();
      if (!wait) break;
      co_await queue->WaitForEntry(id);
      continue;
    }
    for (QueuedEntry& entry : entries) {
      int folder = -1;
      if (entry.folder) {
        if (entry.folder != ownFor) {
          own = entry.folder->Reopen();
          ownFor = std::move(entry.folder);
        }
        folder = own ? own.Get() : ownFor->Get();
      }
      entry.folder = nullptr;
      reader.Read(std::move(entry.path), entry.isEmptyFolder, folder, entry.walkedFile);
    }
    queue->Done(static_cast<int>(taken));
  }
  data->EndReading();
}

// The walk's next entry. A folder that could not be opened for want of
// descriptors goes to onData as an error, and the walk goes on without its
// branch; other failures end the walk.
WalkEntry* NextReported(ScanData& data, DirectoryWalk& walk) {
  for (;;) {
    try {
      return walk.Next();
    } catch (const WalkBranchError& e) {
      CallErrorCallbackOnMainThread(data.errorCallback, e.what());
    }
  }
}

kit::task<void> WalkLeaveDir(const std::shared_ptr<ScanData>& data, EntryQueue& queue,
                             const std::string& path) {
  data->CompileIgnoreRegexes();
  DirectoryWalk walk = WalkDirectory(path, data->needDirs, data->compiledFolderPatterns);
  while (WalkEntry* entry = NextReported(*data, walk)) {
    if (data->cancelled.load()) break;
    const bool isFile = entry->kind == WalkEntryKind::File;
    if (isFile) data->totalFileCount.fetch_add(1);
    if (data->IsIgnoredFile(entry->path)) {
      if (isFile) data->filteredFileCount.fetch_add(1);
      continue;
    }
    QueuedEntry queued{std::move(entry->path), entry->kind == WalkEntryKind::EmptyFolder,
                       entry->kind == WalkEntryKind::File, std::move(entry->folder)};
    if (!queue.TryPush(queued)) co_await HandWhenRoom(queue, queued);
  }
}

kit::task<void> WalkRule(const std::shared_ptr<ScanData>& data, EntryQueue& queue,
                         const PathFilter& rule) {
  rule.Compile();
  // A rule without levels walks the root in full with its filters.
  DirectoryWalk walk = WalkDirectoryLevels(data->rootPathUtf8, rule.DirRegexes(), 0, data->needDirs,
                                           data->compiledFolderPatterns);
  while (WalkEntry* entry = NextReported(*data, walk)) {
    if (data->cancelled.load()) break;
    if (entry->kind == WalkEntryKind::File) {
      data->totalFileCount.fetch_add(1);
      if (data->IsFilteredByRule(entry->path, rule)) {
        data->filteredFileCount.fetch_add(1);
        continue;
      }
    }
    QueuedEntry queued{std::move(entry->path), entry->kind == WalkEntryKind::EmptyFolder,
                       entry->kind == WalkEntryKind::File, std::move(entry->folder)};
    if (!queue.TryPush(queued)) co_await HandWhenRoom(queue, queued);
  }
}

void CallOnEnd(ScanData& data) {
  // A close or the environment's teardown may have come while this hopped here.
  if (data.cancelled.load()) return;
  const napi_env env = data.env;
  try {
    RawHandleScope scope(env);
    napi_value summary;
    CheckCall(env, napi_create_object(env, &summary));
    const auto set = [&](const char* key, napi_value value) {
      DefineDataProperty(env, summary, key, value);
    };
    const std::uint64_t total = data.totalFileCount.load();
    if (total < data.fileCountLimit) {
      set(text::kFileCountBeyondLimit, BoolValue(env, false));
      set(text::kTotalFileCount, NumberValue(env, static_cast<double>(total)));
      set(text::kFilteredFileCount,
          NumberValue(env, static_cast<double>(data.filteredFileCount.load())));
      set(text::kHiddenSystemFileCount,
          NumberValue(env, static_cast<double>(data.hiddenSystemFileCount.load())));
    } else {
      set(text::kFileCountBeyondLimit, BoolValue(env, true));
    }
    CallReference(env, data.endCallback, {NullValue(env), summary});
  } catch (const ScriptCallError& e) {
    // Reported and stopped here: rethrown into script code it would end the host.
    WriteErr(std::string(text::kCallbackScriptError) + e.what());
  }
}

}  // namespace

kit::task<void> ScanTask(std::shared_ptr<ScanData> data) {
  co_await TheRuntime().Pool().Schedule();
  // The pool's workers but the I/O loop's and the walk's own.
  const int readers = std::max(2, static_cast<int>(TheRuntime().Pool().ThreadCount()) - 2);
  // The queue and the scope are shared with the readers and the deliveries
  // rather than kept in this frame: at teardown refused work is destroyed
  // unrun, which may unwind this frame while readers still run.
  const auto queuePtr =
      std::make_shared<EntryQueue>(kQueueCapacity, readers, TheRuntime().Pool(), kTakenAtOnce);
  EntryQueue& queue = *queuePtr;
  const std::shared_ptr<kit::AsyncScope> scope = data->scope;
  data->AttachQueue(queuePtr);
  for (int id = 0; id < readers; ++id) data->BeginReading();
  for (int id = 0; id < readers; ++id) {
    scope->Spawn(ScheduleOnPool(TheRuntime().Pool(), ReadEntries(data, queuePtr, id)),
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
  co_await scope->Join();
  NoteScanMostInFlight(queue.MostInFlight());
  if (failed || data->cancelled.load()) co_return;

  co_await Scheduler().schedule();
  CallOnEnd(*data);
}

}  // namespace mardel
