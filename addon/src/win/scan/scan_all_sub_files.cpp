#include "scan/scan_all_sub_files.h"

#include <node_api.h>

#include <atomic>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/file_info_objects.h"
#include "files/option_readers.h"
#include "files/path_filter.h"
#include "module/mardel_module.h"
#include "module/script_call.h"
#include "scan/scan_data.h"
#include "scan/scan_task.h"
#include "scan/scan_text.h"
#include "util/console.h"
#include "util/utils.h"

namespace mardel {

namespace {

// --- options ------------------------------------------------------------------

ScanOptions ReadOptions(const Napi::Object& object) {
  ScanOptions options;
  bool anyWalkList = false;
  if (auto rules = ArrayAt(object, text::kFineGrainedDirs)) {
    options.rules = Rules(*rules);
    options.hasFineGrainedDirs = true;
    anyWalkList = true;
  }
  if (auto list = ArrayAt(object, text::kLeaveDirs)) {
    options.leaveDirs = Strings(*list);
    anyWalkList = true;
  }
  if (auto list = ArrayAt(object, text::kLeaveFiles)) {
    options.leaveFiles = Strings(*list);
    anyWalkList = true;
  }
  Napi::Value extFilter = object.Get(text::kExtFilter);
  if (extFilter.IsObject()) {
    options.hasExtFilter = true;
    Napi::Object filter = extFilter.As<Napi::Object>();
    if (auto list = ArrayAt(filter, text::kIncludes)) options.includes = WideStrings(*list, true);
    if (auto list = ArrayAt(filter, text::kExcludes)) {
      options.excludes = WideStrings(*list, true);
      options.hasExcludes = true;
    }
  }
  if (auto list = ArrayAt(object, text::kIgnoreFileRegs)) {
    options.ignoreFileRegs = WideStrings(*list, false);
    options.hasIgnoreFileRegs = true;
  }
  if (auto list = ArrayAt(object, text::kIgnoreDirRegs)) {
    options.ignoreDirRegs = WideStrings(*list, false);
    options.hasIgnoreDirRegs = true;
  }
  options.returnEmptyFolder = BooleanAt(object, text::kReturnEmptyFolder);
  options.formatMsToSecond = BooleanAt(object, text::kFormatMsToSecond);
  options.needDirs = BooleanAt(object, text::kNeedDirs);

  if (options.hasFineGrainedDirs) {
    // The rules replace the folder and file lists.
    options.leaveDirs.clear();
    options.leaveFiles.clear();
  } else if (!anyWalkList) {
    options.leaveDirs.emplace_back();  // the root, in full
  }
  return options;
}

// --- the close function and the cleanup hook ------------------------------------

// The share of the scan state that the close function and the environment
// cleanup hook hold together. Whichever of the function's finalizer and the
// hook runs first marks it; the finalizer frees it, and a finalizer that runs
// first removes the hook, so the hook never sees a freed holder.
struct ScanHolder {
  std::shared_ptr<ScanData> data;
  std::atomic<bool> hookDone{false};
};

// Stops the scan before the module's own cleanup refuses the pool's work:
// the walk and the readers end at their next step, and no callback follows.
void CancelOnTeardown(void* arg) {
  auto* holder = static_cast<ScanHolder*>(arg);
  holder->data->Stop();
  holder->hookDone.store(true);
}

void FinalizeClose(napi_env env, void* finalizeData, void* /*hint*/) {
  auto* holder = static_cast<ScanHolder*>(finalizeData);
  if (!holder->hookDone.load()) napi_remove_env_cleanup_hook(env, &CancelOnTeardown, holder);
  delete holder;
}

kit::task<void> CloseTask(std::shared_ptr<ScanData> data, Napi::Promise::Deferred deferred) {
  data->Stop();
  co_await Scheduler().schedule();
  deferred.Resolve(deferred.Env().Null());
}

napi_value CloseScanFiles(napi_env rawEnv, napi_callback_info info) {
  void* holderData = nullptr;
  napi_get_cb_info(rawEnv, info, nullptr, nullptr, nullptr, &holderData);
  auto* holder = static_cast<ScanHolder*>(holderData);
  Napi::Env env(rawEnv);
  try {
    auto deferred = Napi::Promise::Deferred::New(env);
    // The flag at once, so that no onEnd follows a close, even one that
    // comes while the last batch is delivered; the queue is stopped on a
    // worker (its readers must not resume here).
    holder->data->cancelled.store(true);
    SpawnDetached(CloseTask(holder->data, deferred));
    return deferred.Promise();
  } catch (const Napi::Error& e) {
    ThrowIntoScript(e);
    return nullptr;
  }
}

// --- the export ------------------------------------------------------------------

Napi::Value ScanAllSubFiles(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() != 4 || !info[0].IsString() || !info[1].IsFunction() || !info[2].IsFunction() ||
      !info[3].IsObject()) {
    throw Napi::Error::New(env, text::kWrongArguments);
  }
  const std::u16string rootPath = ToWide(info[0].As<Napi::String>().Utf8Value());
  ScanOptions options = ReadOptions(info[3].As<Napi::Object>());

  auto data = std::make_shared<ScanData>(env, rootPath, info[1].As<Napi::Function>(),
                                         info[2].As<Napi::Function>(), std::move(options));
  auto* holder = new ScanHolder{data};
  if (napi_add_env_cleanup_hook(env, &CancelOnTeardown, holder) != napi_ok) {
    delete holder;
    throw Napi::Error::New(env);
  }
  SpawnDetached(ScanTask(data));

  napi_value close = nullptr;
  NAPI_THROW_IF_FAILED(env,
                       napi_create_function(env, text::kCloseScanFiles, NAPI_AUTO_LENGTH,
                                            &CloseScanFiles, holder, &close),
                       Napi::Value());
  NAPI_THROW_IF_FAILED(
      env, napi_add_finalizer(env, close, holder, &FinalizeClose, nullptr, nullptr), Napi::Value());
  return Napi::Value(env, close);
}

}  // namespace

void DefineScanAllSubFiles(Napi::Env env, Napi::Object exports, const char* name) {
  exports.Set(name, Napi::Function::New(env, &ScanAllSubFiles));
  // The function that makes the objects of scans and watches is compiled
  // while the module loads, not in the first delivery.
  try {
    PrepareShaper(env);
  } catch (const ScriptCallError& e) {
    WriteErr(e.what());
  }
}

}  // namespace mardel
