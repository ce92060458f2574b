#pragma once

// The state of one folder scan, and the second half of its pipeline: the
// readers that read the entries' file information and add the records to the
// pending batch, and the delivery of batches to `onData`.
//
// The first records of a batch arm a 100 ms delay; the batch takes every
// record that arrived until then (or, once every record has arrived, goes at
// once) and goes to `onData` on the script thread, in calls of at most
// kPartRecords records. At most one batch is armed at a time.
//
// Shared through std::shared_ptr by the entry point, the scan task, every
// reader, retrying entry and delivery, and every close task. The options are written
// before the scan starts and only read afterwards; the cancelled flag and the
// counts are atomic; the pending lists are guarded by the batch mutex; the
// script references are used on the script thread only, and released there
// when the last share goes.

#include <napi.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <regex>
#include <stop_token>
#include <string>
#include <vector>

#include "files/file_info.h"
#include "files/file_info_objects.h"
#include "files/path_filter.h"
#include "kit/async_scope.h"
#include "kit/events.h"
#include "kit/executor.h"
#include "reporting/reporter_registry.h"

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

// A run of a batch's records, packed together (at most kSliceRecords): its
// objects are made in one step on the script thread.
struct PackedSlice {
  PackedRecords records;
  std::uint64_t size = 0;  // of the records
};

// Slices whose batches have been delivered, kept with their room for the
// next records, so that the readers do not allocate (and fault in) fresh
// buffers for every run they gather. Any thread.
class SlicePool {
 public:
  // An empty slice: a kept one when there is one.
  PackedSlice Take();
  // Keeps the slices (up to a bound) and leaves `slices` empty.
  void Give(std::vector<PackedSlice>& slices);

 private:
  static constexpr std::size_t kMostKept = 64;
  std::mutex mutex_;
  std::vector<PackedSlice> kept_;  // guarded by mutex_
};

// A batch's records in slices, as they were packed. One onData call takes at
// most kPartRecords of them, in whole slices: a large batch goes to script in
// several calls, so that no call makes, or hands over, more objects than one
// short turn of the script thread can take.
struct PackedBatch {
  std::vector<PackedSlice> nodes;  // files and empty folders
  std::vector<PackedSlice> dirs;   // other folders
  std::uint64_t size = 0;          // of the nodes
  std::size_t records = 0;

  // New slices come from `pool` when it is given.
  void AddNode(const FileInfo& info, SlicePool* pool = nullptr);
  void AddDir(const FileInfo& info, SlicePool* pool = nullptr);
  // Moves the slices of `other` after these.
  void Append(PackedBatch&& other);
  bool empty() const { return records == 0; }
};

// The most records of one slice and of one onData call.
inline constexpr std::size_t kSliceRecords = 2048;
inline constexpr std::size_t kPartRecords = 2048;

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
  SlicePool slices;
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

  // Readers, and entries waiting to try again: once none is left, every
  // record has arrived, and the armed delivery goes without waiting out its
  // delay (nothing more could join its batch). Any thread.
  void BeginReading() { reading_.fetch_add(1); }
  void EndReading();
  bool AllRead() const { return allRead_.load(); }
  std::stop_token AllReadToken() const { return allReadSource_.get_token(); }

  // Scan task: the queue its readers take entries from. A scan stopped
  // before stops the queue at once.
  void AttachQueue(std::shared_ptr<EntryQueue> queue);
  // Any thread: cancels the scan and stops its queue, so the walk and the
  // readers end at their next step (a close, or the environment's teardown).
  void Stop();

 private:
  std::mutex queueMutex_;
  std::shared_ptr<EntryQueue> queue_;  // guarded by queueMutex_
  std::atomic<int> reading_{0};
  std::atomic<bool> allRead_{false};
  std::stop_source allReadSource_;
};

// What one of a scan's readers gathers before it hands it on: the records it
// read and their timing samples. It reads each entry's information at once
// (no task, lock or wait per entry); an entry that has to try again goes on
// in a task of its own, so that the reader moves on meanwhile. The gathered
// records join the pending batch when there are kGatherRecords of them, when
// the first of them is kGatherDelay old, and whenever the reader runs out of
// entries (Flush). One reader's thread at a time.
class ScanReader {
 public:
  explicit ScanReader(std::shared_ptr<ScanData> data);
  ScanReader(const ScanReader&) = delete;
  ScanReader& operator=(const ScanReader&) = delete;

  // The per-entry step: reads the entry's record and gathers it (or drops it,
  // as the scan's rules say). `isEmptyFolder` marks an EmptyFolder entry of a
  // walk; a `folder` that is not negative is a descriptor of the folder that
  // holds the entry, which the first query goes relative to; `walkedFile`: the
  // walk found a file there, so a record whose information cannot be read is
  // still a file.
  void Read(std::string path, bool isEmptyFolder, int folder, bool walkedFile);
  // Hands what was gathered to the pending batch (arming its delivery when
  // none is armed) and the samples to the statistics.
  void Flush();

 private:
  std::shared_ptr<ScanData> data_;
  PackedBatch gathered_;
  StatAggregate samples_;
  std::int64_t firstAtNs_ = 0;
  FillServices services_;
};

inline constexpr std::size_t kGatherRecords = 512;
inline constexpr std::int64_t kGatherDelayNs = 20'000'000;

// The rest of a per-entry task whose first attempt failed in a way worth
// another try: the retries, then the record joins the pending batch. The
// caller has counted it with BeginReading.
kit::task<void> RetryFileInfoQuery(std::shared_ptr<ScanData> data, FileInfo info,
                                   bool isEmptyFolder, bool walkedFile);

// Delivers one batch to `onData` on the script thread, in calls of at most
// kPartRecords records; the script thread gets a turn of its own loop after
// at most kTurnBudgetNs of them.
kit::task<void> ScanFileUpdate(std::shared_ptr<ScanData> data, PackedBatch batch);

// The total count from which a summary says only `fileCountBeyondLimit`
// (10000000; tests lower it). Any thread.
std::uint64_t ScanFileCountLimit();
void SetScanFileCountLimit(std::uint64_t limit);

// How long an armed delivery waits for more records unless every record has
// arrived (100 ms; tests lengthen it, so that a scan's records make one
// batch). Any thread.
std::chrono::milliseconds ScanBatchDelay();
void SetScanBatchDelay(std::chrono::milliseconds delay);

// The most entries that were queued or being read at once in the last scan
// that ended (for the benchmark).
int LastScanMostInFlight();
void NoteScanMostInFlight(int most);

// A path as log lines show it: in double quotes, backslashes and double quotes
// escaped.
std::string QuotedPath(const std::string& path);

}  // namespace mardel
