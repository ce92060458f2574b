#pragma once

// The state of one folder scan, and the second half of its pipeline: the
// per-entry task that reads an entry's file information and adds the record
// to the pending batch, and the delivery of batches to `onData`.
//
// The first record of a batch arms a 100 ms delay; the batch takes every
// record that arrived until then and goes to `onData` on the script thread.
// At most one batch is armed at a time.
//
// Shared through std::shared_ptr by the entry point, the scan task, every
// per-entry task and delivery, and every close task. The options are written
// before the scan starts and only read afterwards; the cancelled flag and the
// counts are atomic; the pending lists are guarded by the batch mutex; the
// script references are used on the script thread only, and released there
// when the last share goes.

#include <napi.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "file_info.h"
#include "file_info_objects.h"
#include "kit/async_scope.h"
#include "kit/events.h"
#include "kit/executor.h"
#include "path_filter.h"

namespace mardel {

class EntryQueue;

// The options of a scan, as ScanAllSubFiles reads them.
struct ScanOptions {
  std::vector<std::string> leaveDirs;
  std::vector<std::string> leaveFiles;
  std::vector<std::wstring> includes;  // lower-case
  std::vector<std::wstring> excludes;  // lower-case
  std::vector<std::wstring> ignoreFileRegs;
  std::vector<std::wstring> ignoreDirRegs;
  bool hasIgnoreFileRegs = false;
  bool hasIgnoreDirRegs = false;
  bool hasExtFilter = false;
  bool hasExcludes = false;
  bool returnEmptyFolder = false;
  bool formatMsToSecond = false;
  bool needDirs = false;
  std::vector<PathFilter> rules;
  bool hasFineGrainedDirs = false;
};

// A batch's records, packed in slices of a few thousand: the objects of one
// slice are made in one turn of the script thread.
struct PackedBatch {
  std::vector<PackedRecords> nodes;  // files and empty folders
  std::vector<PackedRecords> dirs;   // other folders
  std::uint64_t size = 0;            // of the nodes

  void AddNode(const FileInfo& info);
  void AddDir(const FileInfo& info);
  bool empty() const { return nodes.empty() && dirs.empty(); }
};

class ScanData {
 public:
  ScanData(Napi::Env env, std::u16string rootPath, Napi::Function onData, Napi::Function onEnd,
           ScanOptions options);
  ~ScanData();
  ScanData(const ScanData&) = delete;
  ScanData& operator=(const ScanData&) = delete;

  // Filter tests; true means the entry is left out. Scan task only.
  void CompileIgnoreRegexes();
  bool MatchesIgnoreFileRegs(const std::string& path);
  bool IsExtensionFiltered(const std::string& path) const;
  bool IsIgnoredFile(const std::string& path);
  bool IsFilteredByRule(const std::string& path, const PathFilter& rule);

  std::shared_ptr<Napi::FunctionReference> errorCallback;  // onData, for errors
  const bool returnEmptyFolder;
  const bool formatMsToSecond;
  const bool needDirs;
  std::atomic<bool> cancelled{false};
  const std::u16string rootPath;
  std::string rootPathUtf8;  // filled by the scan task
  Napi::FunctionReference dataCallback;
  Napi::FunctionReference endCallback;
  const napi_env env;

  // The batch being gathered, packed as its records arrive (a record itself
  // goes when its task ends), and the batches taken for delivery, delivered
  // one after another in order; guarded by batchMutex.
  std::mutex batchMutex;
  PackedBatch pending;
  std::deque<PackedBatch> deliveries;
  bool delivering = false;  // a delivery is handing over `deliveries`

  std::atomic<std::uint64_t> totalFileCount{0};
  std::atomic<std::uint64_t> filteredFileCount{0};
  std::atomic<std::uint64_t> hiddenSystemFileCount{0};
  const std::uint64_t fileCountLimit;
  std::atomic<bool> flushPending{false};

  const ScanOptions options;
  std::vector<std::wregex> compiledFilePatterns;
  std::vector<std::wregex> compiledFolderPatterns;  // the walks' ignore list

  // The scan's own async scope, in which batch deliveries run. Shared, so a
  // delivery started late never finds it gone.
  const std::shared_ptr<kit::AsyncScope> scope = std::make_shared<kit::AsyncScope>();

  // Scan task: the queue its readers take entries from. A scan stopped
  // before stops the queue at once.
  void AttachQueue(std::shared_ptr<EntryQueue> queue);
  // Any thread: cancels the scan and stops its queue, so the walk and the
  // readers end at their next step (a close, or the environment's teardown).
  void Stop();

 private:
  std::mutex queueMutex_;
  std::shared_ptr<EntryQueue> queue_;  // guarded by queueMutex_
};

// The per-entry task: reads the entry's record and adds it to the pending
// batch. The record that arms a batch starts its delivery in the scan's scope
// (the 100 ms delay, then ScanFileUpdate), so the scan's end still waits for
// every delivery while the workers go on reading. `isEmptyFolder` marks an
// EmptyFolder entry of a walk; a `folder` that is not negative is a
// descriptor of the folder that holds the entry, open until the task ends, and
// the first query goes relative to it. `walkedFile`: the walk found a file
// there, so a record whose information cannot be read is still a file.
// `released`, when given, is set once the task ends or its fill first waits
// to try again: the caller may go on (and drop the folder) from then on.
kit::task<void> QueueFileInfoQuery(std::shared_ptr<ScanData> data, std::string path,
                                   bool isEmptyFolder, int folder = -1, bool walkedFile = false,
                                   std::shared_ptr<kit::ManualResetEvent> released = nullptr);

// Delivers one batch to `onData` on the script thread: its objects are made a
// slice a turn, and the last turn calls onData with all of them.
kit::task<void> ScanFileUpdate(std::shared_ptr<ScanData> data, PackedBatch batch);

// The total count from which a summary says only `fileCountBeyondLimit`
// (10000000; tests lower it). Any thread.
std::uint64_t ScanFileCountLimit();
void SetScanFileCountLimit(std::uint64_t limit);

// The most entries that were queued or being read at once in the last scan
// that ended (for the benchmark).
int LastScanMostInFlight();
void NoteScanMostInFlight(int most);

// A path as log lines show it: in double quotes, backslashes and double quotes
// escaped.
std::string QuotedPath(const std::string& path);

}  // namespace mardel
