#include "scan_data.h"

#include <node_api.h>

#include <chrono>
#include <exception>
#include <utility>

#include "console.h"
#include "constants.h"
#include "entry_queue.h"
#include "file_info_objects.h"
#include "mardel_module.h"
#include "scan_text.h"
#include "script_call.h"

namespace mardel {

namespace {

using namespace std::chrono_literals;

std::atomic<std::uint64_t> g_fileCountLimit{10'000'000};
std::atomic<int> g_lastMostInFlight{0};

kit::task<void> BatchDelay() {
  co_await TheRuntime().Io().ScheduleAfter(100ms);
  co_await TheRuntime().Pool().Schedule();
}

// The most records whose objects are made in one turn of the script thread.
constexpr std::size_t kSliceRecords = 2048;

void AddToSlices(std::vector<PackedRecords>& slices, const FileInfo& info) {
  if (slices.empty() || slices.back().size() >= kSliceRecords) slices.emplace_back(kSliceRecords);
  slices.back().Add(info);
}

std::uint32_t RecordCount(const std::vector<PackedRecords>& slices) {
  std::size_t count = 0;
  for (const PackedRecords& slice : slices) count += slice.size();
  return static_cast<std::uint32_t>(count);
}

// Off the script thread and back on it in a later turn of its loop, so that
// what waits for the script thread runs in between.
kit::task<void> NextScriptTurn() {
  co_await TheRuntime().Io().ScheduleAfter(1ms);
  co_await Scheduler().schedule();
}

// The armed delivery: after the batch delay, takes everything pending for
// delivery. Batches are handed to onData one after another, in the order they
// were taken: the delivery that finds none running hands over every batch
// taken until the queue is empty.
kit::task<void> DeliverPendingBatch(std::shared_ptr<ScanData> data) {
  try {
    co_await BatchDelay();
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

// Steps 2 to 4 of a per-entry task: the record, or nothing when it is dropped.
kit::task<bool> ReadRecord(ScanData& data, FileInfo& info, int folder, bool walkedFile,
                           const FillServices& services) {
  try {
    const bool described = co_await FillFileInfoAsync(info, 0, services, folder);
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
      co_return false;
    }
    if (data.formatMsToSecond) RoundTimesToSeconds(info);
  } catch (const std::exception& e) {
    WriteErr(std::string(text::kFillCaught) + e.what());
  } catch (...) {
    WriteErr(text::kFillCaughtUnknown);
  }
  co_return true;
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

kit::task<void> QueueFileInfoQuery(std::shared_ptr<ScanData> data, std::string path,
                                   bool isEmptyFolder, int folder, bool walkedFile,
                                   std::shared_ptr<kit::ManualResetEvent> released) {
  // Set when this task ends, or when its fill first waits to retry.
  struct Release {
    std::shared_ptr<kit::ManualResetEvent> event;
    ~Release() {
      if (event) event->Set();
    }
  } release{released};
  FillServices services = ModuleFillServices();
  if (released) {
    services.retryWait = [released, wait = services.retryWait] {
      released->Set();
      return wait();
    };
  }
  FileInfo info;
  try {
    if (data->cancelled.load() || (isEmptyFolder && !data->returnEmptyFolder)) co_return;
    // Copied, not moved: the failure lines below name the entry by its path.
    info = FileInfo(path, data->rootPathUtf8);
    auto read = ReadRecord(*data, info, folder, walkedFile, services);
    if (!co_await std::move(read)) co_return;

    try {
      std::lock_guard lock(data->batchMutex);
      if (!info.isFile && !isEmptyFolder) {
        data->pending.AddDir(info);
      } else {
        data->pending.AddNode(info);
      }
      if (data->flushPending.exchange(true)) co_return;  // the armed delivery takes it
    } catch (const std::exception& e) {
      WriteErr(std::string(text::kEmplaceCaught) + e.what());
      co_return;
    } catch (...) {
      WriteErr(text::kEmplaceCaughtUnknown);
      co_return;
    }

    // This record arms the delivery.
    data->scope->Spawn(DeliverPendingBatch(data), TheRuntime().GetExecutor());
  } catch (const std::exception& e) {
    WriteErr(std::string(text::kQueryStopped) + QuotedPath(path) + ": " + e.what());
  } catch (...) {
    WriteErr(std::string(text::kQueryStoppedUnknown) + QuotedPath(path));
  }
}

void PackedBatch::AddNode(const FileInfo& info) {
  size += static_cast<std::uint64_t>(info.size);
  AddToSlices(nodes, info);
}

void PackedBatch::AddDir(const FileInfo& info) {
  AddToSlices(dirs, info);
}

kit::task<void> ScanFileUpdate(std::shared_ptr<ScanData> data, PackedBatch batch) {
  if (data->cancelled.load()) co_return;
  const napi_env env = data->env;
  const std::size_t slices = batch.nodes.size() + batch.dirs.size();
  // The two arrays, held between turns; released on the script thread.
  napi_ref held[2] = {nullptr, nullptr};
  std::uint32_t at[2] = {0, 0};
  co_await Scheduler().schedule();
  for (std::size_t slice = 0;; ++slice) {
    if (data->cancelled.load()) break;  // closed, or torn down, during a hop
    // Plain Node-API calls: in an environment being torn down they fail, and
    // the batch is dropped with its line instead of ending the process.
    try {
      RawHandleScope scope(env);
      napi_value arrays[2];
      if (held[0] == nullptr) {
        CheckCall(env, napi_create_array_with_length(env, RecordCount(batch.nodes), &arrays[0]));
        CheckCall(env, napi_create_array_with_length(env, RecordCount(batch.dirs), &arrays[1]));
        for (int i = 0; i < 2; ++i)
          CheckCall(env, napi_create_reference(env, arrays[i], 1, &held[i]));
      } else {
        for (int i = 0; i < 2; ++i)
          CheckCall(env, napi_get_reference_value(env, held[i], &arrays[i]));
      }
      const int side = slice < batch.nodes.size() ? 0 : 1;
      const PackedRecords& records =
          side == 0 ? batch.nodes[slice] : batch.dirs[slice - batch.nodes.size()];
      ScanNodesInto(env, records, data->rootPathUtf8, arrays[side], at[side]);
      at[side] += static_cast<std::uint32_t>(records.size());
      if (slice + 1 == slices) {
        napi_value object;
        CheckCall(env, napi_create_object(env, &object));
        DefineDataProperty(env, object, text::kNodes, arrays[0]);
        DefineDataProperty(env, object, text::kDirs, arrays[1]);
        DefineDataProperty(env, object, text::kSize,
                           NumberValue(env, static_cast<double>(batch.size)));
        CallReference(env, data->dataCallback, {NullValue(env), object});
        break;
      }
    } catch (const ScriptCallError& e) {
      WriteErr(std::string(text::kUpdateNapiError) + e.what());
      break;
    }
    auto turn = NextScriptTurn();
    co_await std::move(turn);
  }
  for (napi_ref ref : held) {
    if (ref != nullptr) napi_delete_reference(env, ref);
  }
}

std::uint64_t ScanFileCountLimit() {
  return g_fileCountLimit.load();
}
void SetScanFileCountLimit(std::uint64_t limit) {
  g_fileCountLimit.store(limit);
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
