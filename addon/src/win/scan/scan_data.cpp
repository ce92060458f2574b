#include "scan/scan_data.h"

#include <node_api.h>

#include <chrono>
#include <exception>
#include <utility>

#include "constants.h"
#include "files/file_info_objects.h"
#include "module/mardel_module.h"
#include "module/script_call.h"
#include "reporting/reporters.h"
#include "scan/entry_queue.h"
#include "scan/scan_text.h"
#include "util/console.h"
#include "util/monotonic_clock.h"

namespace mardel {

namespace {

using namespace std::chrono_literals;

std::atomic<std::uint64_t> g_fileCountLimit{10'000'000};
std::atomic<int> g_lastMostInFlight{0};
std::atomic<std::chrono::milliseconds::rep> g_batchDelayMs{100};

// The armed delivery's wait: 100 ms, or less once every record has arrived.
kit::task<void> BatchDelay(const ScanData& data) {
  if (!data.AllRead()) {
    try {
      co_await TheRuntime().Io().ScheduleAfter(ScanBatchDelay(), data.AllReadToken());
    } catch (const kit::OperationCancelled&) {
      // Every record is in: waiting longer would change nothing in the batch.
    }
  }
  co_await TheRuntime().Pool().Schedule();
}

void AddToSlices(std::vector<PackedSlice>& slices, const FileInfo& info, SlicePool* pool) {
  if (slices.empty() || slices.back().records.size() >= kSliceRecords) {
    slices.push_back(pool != nullptr ? pool->Take() : PackedSlice{PackedRecords(kGatherRecords), 0});
  }
  slices.back().records.Add(info);
}

// The script thread's time for one batch's calls in a turn of its loop.
constexpr std::int64_t kTurnBudgetNs = 12'000'000;

// Off the script thread and back on it in a later turn of its loop, so that
// what waits for the script thread runs in between.
kit::task<void> NextScriptTurn() {
  co_await TheRuntime().Io().ScheduleAfter(1ms);
  co_await Scheduler().schedule();
}

// Calls `callback` with one Error of `message`, here on the script thread; a
// failure is written to standard error and goes no further.
void CallWithError(napi_env env, napi_ref callback, const std::string& message) {
  try {
    RawHandleScope scope(env);
    napi_value error;
    CheckCall(env, napi_create_error(env, nullptr, Utf8Value(env, message), &error));
    CallReference(env, callback, {error});
  } catch (const ScriptCallError& e) {
    WriteErr(std::string(text::kUpdateNapiError) + e.what());
  }
}

// The end of the part that begins with the slice `at`: whole slices, at most
// kPartRecords records unless the first slice alone holds more.
std::size_t PartEnd(const std::vector<PackedSlice>& slices, std::size_t at) {
  std::size_t end = at;
  std::size_t records = 0;
  while (end < slices.size() &&
         (end == at || records + slices[end].records.size() <= kPartRecords)) {
    records += slices[end].records.size();
    ++end;
  }
  return end;
}

// The node objects of slices [at, end) in one array.
napi_value PartArray(napi_env env, const std::vector<PackedSlice>& slices, std::size_t at,
                     std::size_t end, const std::string& dirPath) {
  std::size_t records = 0;
  for (std::size_t i = at; i < end; ++i) records += slices[i].records.size();
  napi_value array;
  CheckCall(env, napi_create_array_with_length(env, records, &array));
  std::uint32_t index = 0;
  for (std::size_t i = at; i < end; ++i) {
    ScanNodesInto(env, slices[i].records, dirPath, array, index);
    index += static_cast<std::uint32_t>(slices[i].records.size());
  }
  return array;
}

// The armed delivery: after the batch delay, takes everything pending for
// delivery. Batches are handed to onData one after another, in the order they
// were taken: the delivery that finds none running hands over every batch
// taken until the queue is empty.
kit::task<void> DeliverPendingBatch(std::shared_ptr<ScanData> data) {
  try {
    co_await BatchDelay(*data);
    bool deliver = false;
    try {
      std::lock_guard lock(data->batchMutex);
      PackedBatch batch = std::exchange(data->pending, {});
      data->flushPending.store(false);
      if (!batch.empty()) data->deliveries.push_back(std::move(batch));
      deliver = !std::exchange(data->delivering, true);
    } catch (const std::exception& e) {
      WriteOut(std::string(text::kMoveCaught) + e.what());
    } catch (...) {
      WriteOut(text::kMoveCaughtUnknown);
    }
    if (!deliver) co_return;
    for (;;) {
      PackedBatch next;
      {
        std::lock_guard lock(data->batchMutex);
        if (data->deliveries.empty()) {
          data->delivering = false;
          break;
        }
        next = std::move(data->deliveries.front());
        data->deliveries.pop_front();
      }
      if (data->cancelled.load()) continue;
      try {
        auto update = ScanFileUpdate(data, std::move(next));
        co_await std::move(update);
      } catch (const std::exception& e) {
        WriteErr(std::string(text::kDispatchCaught) + e.what());
      } catch (...) {
        WriteErr(text::kDispatchCaughtUnknown);
      }
    }
  } catch (const std::exception& e) {
    WriteErr(std::string(text::kDispatchCaught) + e.what());
  } catch (...) {
    WriteErr(text::kDispatchCaughtUnknown);
  }
}

// Adds gathered records to the pending batch; the records that find no
// delivery armed arm one.
void AddToPending(const std::shared_ptr<ScanData>& data, PackedBatch&& gathered) {
  {
    std::lock_guard lock(data->batchMutex);
    data->pending.Append(std::move(gathered));
    if (data->flushPending.exchange(true)) return;  // the armed delivery takes them
  }
  data->scope->Spawn(DeliverPendingBatch(data), TheRuntime().GetExecutor());
}

// Steps 3 and 4 of a per-entry task, after the fill: false when the record is
// dropped.
bool KeepRecord(ScanData& data, FileInfo& info, bool described, bool walkedFile) {
  try {
    // An item that could not be described (it does not exist, or the attempts
    // ran out) is reported as unreadable, never as a readable folder.
    if (!described) info.readable = false;
    // Unread information says nothing of the kind: the walk's stands.
    if (!info.readable && walkedFile) info.isFile = true;
    if (info.hidden && info.isSystem) {
      if (info.isFile) {
        data.filteredFileCount.fetch_add(1);
        data.hiddenSystemFileCount.fetch_add(1);
      }
      return false;
    }
    if (data.formatMsToSecond) RoundTimesToSeconds(info);
  } catch (const std::exception& e) {
    WriteErr(std::string(text::kFillCaught) + e.what());
  } catch (...) {
    WriteErr(text::kFillCaughtUnknown);
  }
  return true;
}

// Step 5: the record into `batch`; false (with its line) when that failed.
bool AddRecord(PackedBatch& batch, const FileInfo& info, bool isEmptyFolder,
               SlicePool* pool = nullptr) {
  try {
    if (!info.isFile && !isEmptyFolder) {
      batch.AddDir(info, pool);
    } else {
      batch.AddNode(info, pool);
    }
    return true;
  } catch (const std::exception& e) {
    WriteErr(std::string(text::kEmplaceCaught) + e.what());
  } catch (...) {
    WriteErr(text::kEmplaceCaughtUnknown);
  }
  return false;
}

// The retry pause and the fill's later attempts, as FillFileInfoAsync makes
// them after a first attempt that asked for another.
kit::task<bool> FillAfterFirstAttempt(FileInfo& info) {
  auto pause = FillRetryPause(ModuleFillServices());
  const bool paused = co_await std::move(pause);
  if (!paused) co_return false;
  co_return co_await FillFileInfoAsync(info, 1, ModuleFillServices());
}

}  // namespace

ScanData::ScanData(Napi::Env napiEnv, std::u16string root, Napi::Function onData,
                   Napi::Function onEnd, ScanOptions scanOptions)
    : errorCallback(std::make_shared<Napi::FunctionReference>(Napi::Persistent(onData))),
      returnEmptyFolder(scanOptions.returnEmptyFolder),
      formatMsToSecond(scanOptions.formatMsToSecond),
      needDirs(scanOptions.needDirs),
      rootPath(std::move(root)),
      dataCallback(Napi::Persistent(onData)),
      endCallback(Napi::Persistent(onEnd)),
      env(napiEnv),
      fileCountLimit(ScanFileCountLimit()),
      options(std::move(scanOptions)) {}

ScanData::~ScanData() {
  WriteErr(text::kScanDataGone);
  // The references may only be released on the script thread.
  RunOnScriptThread([error = std::move(errorCallback), data = std::move(dataCallback),
                     end = std::move(endCallback)]() mutable {
    error.reset();
    data.Reset();
    end.Reset();
  });
}

void ScanData::AttachQueue(std::shared_ptr<EntryQueue> queue) {
  std::lock_guard lock(queueMutex_);
  queue_ = std::move(queue);
  if (cancelled.load()) queue_->Stop();
}

void ScanData::Stop() {
  cancelled.store(true);
  std::lock_guard lock(queueMutex_);
  if (queue_) queue_->Stop();
}

void ScanData::CompileIgnoreRegexes() {
  if (compiledFilePatterns.size() != options.ignoreFileRegs.size()) {
    compiledFilePatterns = CompilePatterns(options.ignoreFileRegs);
  }
  if (compiledFolderPatterns.size() != options.ignoreDirRegs.size()) {
    compiledFolderPatterns = CompilePatterns(options.ignoreDirRegs);
  }
}

bool ScanData::MatchesIgnoreFileRegs(const std::string& path) {
  CompileIgnoreRegexes();
  if (compiledFilePatterns.empty()) return false;
  return MatchesAny(compiledFilePatterns, ToWideText(LastElement(std::string_view(path))));
}

bool ScanData::IsExtensionFiltered(const std::string& path) const {
  if (!options.hasExtFilter) return false;
  return IsExtensionFilteredBy(FileExtension(ToWideText(LastElement(std::string_view(path)))),
                               options.hasExtFilter, options.hasExcludes, options.excludes,
                               options.includes);
}

bool ScanData::IsIgnoredFile(const std::string& path) {
  return MatchesIgnoreFileRegs(path) || IsExtensionFiltered(path);
}

bool ScanData::IsFilteredByRule(const std::string& path, const PathFilter& rule) {
  if (MatchesIgnoreFileRegs(path)) return true;
  const std::wstring name = ToWideText(LastElement(std::string_view(path)));
  const bool extensionFiltered =
      rule.hasExtFilter ? rule.IsExtensionFiltered(name) : IsExtensionFiltered(path);
  return extensionFiltered || rule.IsFiltered(name);
}

void ScanData::EndReading() {
  if (reading_.fetch_sub(1) != 1) return;
  allRead_.store(true);
  allReadSource_.request_stop();
}

ScanReader::ScanReader(std::shared_ptr<ScanData> data) : data_(std::move(data)) {
  services_.report = [this](std::string category, std::uint64_t value, std::int32_t code,
                            std::string message) {
    if (category == text::kOpenStat) {
      AddSampleTo(samples_, value, code, message);
    } else {
      ReportAsync(std::move(category), value, code, std::move(message));
    }
  };
  services_.retryWait = ModuleFillServices().retryWait;
}

void ScanReader::Read(std::string path, bool isEmptyFolder, int folder, bool walkedFile) {
  ScanData& data = *data_;
  try {
    if (data.cancelled.load() || (isEmptyFolder && !data.returnEmptyFolder)) return;
    // Copied, not moved: the failure line below names the entry by its path.
    FileInfo info(path, data.rootPathUtf8);
    const FillStep step = FillFileInfoOnce(info, 0, services_, folder);
    if (step == FillStep::Retry) {
      // The retries wait in a task of their own, holding no reader.
      data.BeginReading();
      data.scope->Spawn(RetryFileInfoQuery(data_, std::move(info), isEmptyFolder, walkedFile),
                        TheRuntime().GetExecutor());
      return;
    }
    if (!KeepRecord(data, info, step == FillStep::Described, walkedFile)) return;
    if (!AddRecord(gathered_, info, isEmptyFolder, &data.slices)) return;
    const std::int64_t now = MonotonicNanoseconds();
    if (gathered_.records == 1) firstAtNs_ = now;
    if (gathered_.records >= kGatherRecords || now - firstAtNs_ >= kGatherDelayNs) Flush();
  } catch (const std::exception& e) {
    WriteErr(std::string(text::kQueryStopped) + QuotedPath(path) + ": " + e.what());
  } catch (...) {
    WriteErr(std::string(text::kQueryStoppedUnknown) + QuotedPath(path));
  }
}

void ScanReader::Flush() {
  if (samples_.count > 0) {
    ReportAsyncSamples(text::kOpenStat, samples_);
    samples_ = StatAggregate{};
  }
  if (gathered_.empty()) return;
  AddToPending(data_, std::exchange(gathered_, PackedBatch{}));
}

kit::task<void> RetryFileInfoQuery(std::shared_ptr<ScanData> data, FileInfo info,
                                   bool isEmptyFolder, bool walkedFile) {
  try {
    if (!data->cancelled.load()) {
      auto fill = FillAfterFirstAttempt(info);
      const bool described = co_await std::move(fill);
      PackedBatch one;
      if (KeepRecord(*data, info, described, walkedFile) && AddRecord(one, info, isEmptyFolder)) {
        AddToPending(data, std::move(one));
      }
    }
  } catch (const std::exception& e) {
    WriteErr(std::string(text::kQueryStopped) + QuotedPath(info.absolutePath) + ": " + e.what());
  } catch (...) {
    WriteErr(std::string(text::kQueryStoppedUnknown) + QuotedPath(info.absolutePath));
  }
  data->EndReading();
}

PackedSlice SlicePool::Take() {
  PackedSlice slice;
  {
    std::lock_guard lock(mutex_);
    if (kept_.empty()) return PackedSlice{PackedRecords(kGatherRecords), 0};
    slice = std::move(kept_.back());
    kept_.pop_back();
  }
  slice.records.Clear();
  slice.size = 0;
  return slice;
}

void SlicePool::Give(std::vector<PackedSlice>& slices) {
  {
    std::lock_guard lock(mutex_);
    for (PackedSlice& slice : slices) {
      if (kept_.size() >= kMostKept) break;
      kept_.push_back(std::move(slice));
    }
  }
  slices.clear();
}

void PackedBatch::AddNode(const FileInfo& info, SlicePool* pool) {
  const auto size = static_cast<std::uint64_t>(info.size);
  AddToSlices(nodes, info, pool);
  nodes.back().size += size;
  this->size += size;
  ++records;
}

void PackedBatch::AddDir(const FileInfo& info, SlicePool* pool) {
  AddToSlices(dirs, info, pool);
  ++records;
}

void PackedBatch::Append(PackedBatch&& other) {
  for (PackedSlice& slice : other.nodes) nodes.push_back(std::move(slice));
  for (PackedSlice& slice : other.dirs) dirs.push_back(std::move(slice));
  size += other.size;
  records += other.records;
  other = PackedBatch{};
}

kit::task<void> ScanFileUpdate(std::shared_ptr<ScanData> data, PackedBatch batch) {
  if (data->cancelled.load()) co_return;
  const napi_env env = data->env;
  std::size_t nodeAt = 0;
  std::size_t dirAt = 0;
  co_await Scheduler().schedule();
  std::int64_t turnStart = MonotonicNanoseconds();
  while (nodeAt < batch.nodes.size() || dirAt < batch.dirs.size()) {
    const std::size_t nodeEnd = PartEnd(batch.nodes, nodeAt);
    const std::size_t dirEnd = PartEnd(batch.dirs, dirAt);
    // A close that comes meanwhile (even from onData) ends no call of a batch
    // in delivery. Plain Node-API calls: in an environment being torn down
    // they fail, and the rest of the batch is dropped with its line instead
    // of ending the process. An onData that throws loses only its own call.
    try {
      RawHandleScope scope(env);
      std::uint64_t size = 0;
      for (std::size_t i = nodeAt; i < nodeEnd; ++i) size += batch.nodes[i].size;
      napi_value object;
      CheckCall(env, napi_create_object(env, &object));
      DefineDataProperty(env, object, text::kNodes,
                         PartArray(env, batch.nodes, nodeAt, nodeEnd, data->rootPathUtf8));
      DefineDataProperty(env, object, text::kDirs,
                         PartArray(env, batch.dirs, dirAt, dirEnd, data->rootPathUtf8));
      DefineDataProperty(env, object, text::kSize, NumberValue(env, static_cast<double>(size)));
      try {
        CallReference(env, data->dataCallback, {NullValue(env), object});
      } catch (const ScriptCallError& e) {
        WriteErr(std::string(text::kUpdateNapiError) + e.what());
        if (!e.Thrown()) break;  // the environment runs no script any more
      }
    } catch (const ShapeError& e) {
      // The batch is dropped, and onData learns why, before any later call.
      WriteErr(std::string(text::kUpdateNapiError) + e.what());
      CallWithError(env, *data->errorCallback, e.what());
      break;
    } catch (const ScriptCallError& e) {
      WriteErr(std::string(text::kUpdateNapiError) + e.what());
      break;
    }
    nodeAt = nodeEnd;
    dirAt = dirEnd;
    const bool more = nodeAt < batch.nodes.size() || dirAt < batch.dirs.size();
    if (more && MonotonicNanoseconds() - turnStart >= kTurnBudgetNs) {
      auto turn = NextScriptTurn();
      co_await std::move(turn);
      turnStart = MonotonicNanoseconds();
    }
  }
  // What was handed over makes room for the readers' next records.
  data->slices.Give(batch.nodes);
  data->slices.Give(batch.dirs);
}

std::uint64_t ScanFileCountLimit() {
  return g_fileCountLimit.load();
}
void SetScanFileCountLimit(std::uint64_t limit) {
  g_fileCountLimit.store(limit);
}

std::chrono::milliseconds ScanBatchDelay() {
  return std::chrono::milliseconds(g_batchDelayMs.load());
}
void SetScanBatchDelay(std::chrono::milliseconds delay) {
  g_batchDelayMs.store(delay.count());
}

int LastScanMostInFlight() {
  return g_lastMostInFlight.load();
}
void NoteScanMostInFlight(int most) {
  g_lastMostInFlight.store(most);
}

std::string QuotedPath(const std::string& path) {
  std::string quoted = "\"";
  for (const char c : path) {
    if (c == '\\' || c == '"') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

}  // namespace mardel
