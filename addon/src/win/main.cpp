// Entry of the mardel addon: the module record the host finds at load, the
// initialisation that brings up the scheduler and the runtime and defines the
// exports in their fixed order, and the environment cleanup hook.

#include <node_api.h>

#include <napi.h>

#include <atomic>
#include <exception>
#include <iterator>
#include <string>

#include "constants.h"
#include "devices/portable_devices_module.h"
#include "files/drive_list.h"
#include "files/file_info.h"
#include "media/caspen_init.h"
#include "media/caspen_media_player.h"
#include "media/duration_probe.h"
#include "module/mardel_module.h"
#include "module/node_scheduler_scopes.h"
#include "pexa/win/process.h"
#include "reporting/facts.h"
#include "reporting/reporters.h"
#include "scan/scan_all_sub_files.h"
#include "util/console.h"
#include "watch/inotify_source.h"
#include "watch/watch_data.h"

namespace mardel {

namespace {

// Defines one export on the exports object under `name`.
using DefineExport = void (*)(Napi::Env env, Napi::Object exports, const char* name);

// Defines a plain function export, created from its handler with no function name.
template <Napi::Value (*Handler)(const Napi::CallbackInfo&)>
[[maybe_unused]] void DefineFunction(Napi::Env env, Napi::Object exports, const char* name) {
  exports.Set(name, Napi::Function::New(env, Handler));
}

struct ExportEntry {
  const char* name;
  DefineExport define;  // null: not built yet
};

// Every export, in the order it is defined on the exports object.
constexpr ExportEntry kExports[] = {
    {text::kStartFileWatch, &DefineStartFileWatch},
    {text::kGetMtpDevices, &DefineGetMtpDevices},
    {text::kGetMtpFilesById, &DefineGetMtpFilesById},
    {text::kGetMtpFileById, &DefineGetMtpFileById},
    {text::kGetMtpThumbnailById, &DefineGetMtpThumbnailById},
    {text::kScanAllSubFiles, &DefineScanAllSubFiles},
    {text::kGetDriveList, &DefineGetDriveList},
    {text::kCaspenMediaPlayer, &DefineCaspenMediaPlayer},  // the class constructor
    {text::kCreateMediaPlayer, &DefineCreateMediaPlayer},
    {text::kReadMediaDuration, &DefineReadMediaDuration},
    {text::kRegisterTrelkReporter, &DefineRegisterTrelkReporter},
    {text::kReportTest, &DefineReportTest},
    {text::kUnRegisterTrelkReporters, &DefineUnRegisterTrelkReporters},
    {text::kRegisterTracer, &DefineRegisterTracer},
    {text::kUnRegisterTracers, &DefineUnRegisterTracers},
    {text::kRegisterFact, &DefineRegisterFact},
    {text::kGetVersion, &DefineGetVersion},
};
static_assert(std::size(kExports) == 17);

NodeSchedulerScopes& Scopes() {
  static auto* scopes = new NodeSchedulerScopes();
  return *scopes;
}

bool IsNapiError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Napi::Error&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::string NapiErrorMessage(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Napi::Error& e) {
    std::string message = e.Message();
    Napi::Env env = e.Env();
    if (env.IsExceptionPending()) env.GetAndClearPendingException();
    return message;
  } catch (...) {
    return {};
  }
}

// Makes `message` the pending script error of the load, unless one is pending
// already. Throws nothing.
void FailLoad(napi_env env, const std::string& message) noexcept {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) return;
  napi_throw_error(env, nullptr, message.c_str());
}

// Set by the initialisation that succeeds (and while one runs) until its
// environment's cleanup: the module-wide objects serve one environment at a
// time, so others are refused without touching them.
std::atomic<bool> initialised{false};

void CleanupModule(void*) {
  WriteOut(text::kCleaning);
  // The watches' handles that tasks stopped for good still hold are closed
  // with it: a host that ends one environment after another keeps no
  // descriptor of theirs.
  TheRuntime().Cleanup(&ReleaseOpenSources);
  // A later environment (the main thread's, after a worker's) starts afresh.
  initialised.store(false);
}

// Undoes what a failed initialisation had brought up, so that a later load
// in this process starts afresh. Throws nothing.
void UndoFailedInit(napi_env env, bool hookAdded) noexcept {
  if (hookAdded) napi_remove_env_cleanup_hook(env, &CleanupModule, nullptr);
  try {
    if (TheRuntime().Started()) {
      TheRuntime().Cleanup();  // stops the scheduler too
    } else {
      Scheduler().Stop();
    }
  } catch (...) {
    // Nothing more can be given back.
  }
  initialised.store(false);
}

napi_value Init(napi_env rawEnv, napi_value rawExports) {
  Napi::Env env(rawEnv);
  if (initialised.exchange(true)) {
    napi_throw_error(rawEnv, nullptr, text::kAlreadyLoaded);
    return nullptr;
  }
  bool hookAdded = false;
  try {
    Napi::Object exports(rawEnv, rawExports);
    uv_loop_t* loop = nullptr;
    NAPI_THROW_IF_FAILED(rawEnv, napi_get_uv_event_loop(rawEnv, &loop), nullptr);
    Scopes().Init(rawEnv);
    Scheduler().Init(loop, &Scopes(), &TheRuntime());
    WriteOut(text::kInitializing);
    Runtime::SetScriptErrorHooks({&IsNapiError, &NapiErrorMessage});
    TestingInitFault();
    // Sized by the processors this process may run on: a host limited to two
    // of them gets no more workers than one limited to four.
    TheRuntime().Start(pexa::win::AvailableProcessors());
    NAPI_THROW_IF_FAILED(rawEnv, napi_add_env_cleanup_hook(rawEnv, &CleanupModule, nullptr),
                         nullptr);
    hookAdded = true;
    InitCaspen();
    // The file-information query is bound before the file exports; without it
    // the module still loads, and fills end with unreadable records.
    try {
      api_compat::init();
    } catch (const std::exception& e) {
      WriteErr(e.what());
    }
    for (const auto& entry : kExports) {
      if (entry.define != nullptr) entry.define(env, exports, entry.name);
    }
    DefineTestingExports(env, exports);
    WriteOut(text::kInitialized);
    return exports;
  } catch (const Napi::Error& e) {
    ThrowIntoScript(e);
  } catch (const std::exception& e) {
    // A worker that cannot be created, an allocation: the load fails with a
    // script error instead of ending the host.
    FailLoad(rawEnv, std::string(text::kInitFailed) + ": " + e.what());
  } catch (...) {
    FailLoad(rawEnv, std::string(text::kInitFailed));
  }
  UndoFailedInit(rawEnv, hookAdded);
  return nullptr;
}

}  // namespace

}  // namespace mardel

namespace {

napi_module mardelModule = {
    1,                         // nm_version
    0,                         // nm_flags
    "src/win/main",            // nm_filename
    &mardel::Init,             // nm_register_func
    mardel::text::kModuleName, // nm_modname
    nullptr,                   // nm_priv
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// Runs while the host loads the library and registers the module record.
extern "C" __attribute__((visibility("default"), constructor)) void _register_mardel_() {
  napi_module_register(&mardelModule);
}

// The host looks this up when no constructor registered the module at this
// load: the library is never unloaded, so once the environment that first
// loaded it has ended (a worker's), a later load finds the library already
// there and its constructor does not run again.
extern "C" __attribute__((visibility("default"))) napi_value napi_register_module_v1(
    napi_env env, napi_value exports) {
  return mardel::Init(env, exports);
}
