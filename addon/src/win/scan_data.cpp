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

// The armed delivery: after the batch delay, takes everything pending and
// hands it to onData.
kit::task<void> DeliverPendingBatch(std::shared_ptr<ScanData> data) {
  try {
    co_await BatchDelay();
    // Room for the next batch as large as the last one, made outside the
    // lock, so that records rarely grow a vector under it.
    PackedRecords nodes(data->lastBatchSize.load());
    PackedRecords dirs;
    std::uint64_t size = 0;
    try {
      std::lock_guard lock(data->batchMutex);
      std::swap(nodes, data->pendingNodes);
      std::swap(dirs, data->pendingDirs);
      size = std::exchange(data->pendingSize, 0);
      data->lastBatchSize.store(nodes.size());
      data->flushPending.store(false);
    } catch (const std::exception& e) {
      WriteOut(std::string(text::kMoveCaught) + e.what());
    } catch (...) {
      WriteOut(text::kMoveCaughtUnknown);
    }
    if ((nodes.size() == 0 && dirs.size() == 0) || data->cancelled.load()) co_return;
    co_await ScanFileUpdate(data, std::move(nodes), std::move(dirs), size);
  } catch (const std::exception& e) {
    WriteErr(std::string(text::kDispatchCaught) + e.what());
  } catch (...) {
    WriteErr(text::kDispatchCaughtUnknown);
  }
}

// Steps 2 to 4 of a per-entry task: the record, or nothing when it is dropped.
kit::task<bool> ReadRecord(ScanData& data, FileInfo& info, int folder) {
  try {
    const bool described = co_await FillFileInfoAsync(info, 0, folder);
    // An item that could not be described (it does not exist, or the attempts
    // ran out) is reported as unreadable, never as a readable folder.
    if (!described) info.readable = false;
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
                                   bool isEmptyFolder, int folder) {
  FileInfo info;
  try {
    if (data->cancelled.load() || (isEmptyFolder && !data->returnEmptyFolder)) co_return;
    // Copied, not moved: the failure lines below name the entry by its path.
    info = FileInfo(path, data->rootPathUtf8);
    if (!co_await ReadRecord(*data, info, folder)) co_return;

    try {
      std::lock_guard lock(data->batchMutex);
      if (!info.isFile && !isEmptyFolder) {
        data->pendingDirs.Add(info);
      } else {
        data->pendingSize += static_cast<std::uint64_t>(info.size);
        data->pendingNodes.Add(info);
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

kit::task<void> ScanFileUpdate(std::shared_ptr<ScanData> data, PackedRecords nodes,
                               PackedRecords dirs, std::uint64_t size) {
  if (data->cancelled.load()) co_return;
  co_await Scheduler().schedule();
  if (data->cancelled.load()) co_return;  // closed, or torn down, during the hop
  const napi_env env = data->env;
  // Plain Node-API calls: in an environment being torn down they fail, and
  // the batch is dropped with its line instead of ending the process.
  try {
    RawHandleScope scope(env);
    const napi_value nodeArray = ScanNodeArray(env, nodes, data->rootPathUtf8);
    const napi_value dirArray = ScanNodeArray(env, dirs, data->rootPathUtf8);
    napi_value batch;
    CheckCall(env, napi_create_object(env, &batch));
    CheckCall(env, napi_set_named_property(env, batch, text::kNodes, nodeArray));
    CheckCall(env, napi_set_named_property(env, batch, text::kDirs, dirArray));
    CheckCall(env, napi_set_named_property(env, batch, text::kSize,
                                           NumberValue(env, static_cast<double>(size))));
    CallReference(env, data->dataCallback, {NullValue(env), batch});
  } catch (const ScriptCallError& e) {
    WriteErr(std::string(text::kUpdateNapiError) + e.what());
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
