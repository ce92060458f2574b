/*
 * Holds the process's one scheduler and one runtime and carries failures back to script. The two
 * reporting functions wrap their work in a coroutine whose first step is the hop to the script
 * thread and hand it to SpawnToScriptThread, so a worker makes no script call itself. Spawning
 * uses the runtime's scope and pool, so Runtime::Start must have run before then.
 */
#include "module/mardel_module.h"

#include "constants.h"
#include "module/script_call.h"
#include "util/console.h"

namespace mardel {

namespace {

// Parameters are held by value because the frame can outlive the caller while it waits for the
// script thread.
kit::task<void> RejectOnScriptThread(Napi::Promise::Deferred deferred, std::string message) {
  co_await Scheduler().schedule();
  Napi::Env env = deferred.Env();
  deferred.Reject(Napi::Error::New(env, message).Value());
}

kit::task<void> CallOnScriptThread(std::shared_ptr<Napi::FunctionReference> callback,
                                   std::string message) {
  co_await Scheduler().schedule();
  // Plain Node-API calls: in an environment being torn down they fail
  // instead of ending the process.
  try {
    const napi_env env = callback->Env();
    // Opened inside the try because its constructor throws on failure; it also bounds the lifetime
    // of the error handle made below.
    RawHandleScope scope(env);
    napi_value error;
    CheckCall(env, napi_create_error(env, nullptr, Utf8Value(env, message), &error));
    CallReference(env, *callback, {error});
  } catch (const ScriptCallError& e) {
    // Reported here and stopped: rethrown into script code it would end the host.
    WriteErr(std::string(text::kCallbackScriptError) + e.what());
  } catch (const std::exception& e) {
    WriteErr(std::string(text::kCallbackException) + e.what());
  } catch (...) {
    WriteErr(text::kCallbackUnknown);
  }
}

}  // namespace

UvScheduler& Scheduler() {
  static auto* scheduler = new UvScheduler();  // never destroyed: workers may outlive exit
  return *scheduler;
}

Runtime& TheRuntime() {
  static auto* runtime = new Runtime(Scheduler());
  return *runtime;
}

void SpawnDetached(kit::task<void> work) {
  TheRuntime().SpawnDetached(std::move(work));
}

void RunOnScriptThread(std::move_only_function<void()> fn) {
  TheRuntime().RunOnScriptThread(std::move(fn));
}

void ThrowIntoScript(const Napi::Error& error) noexcept {
  const napi_env env = error.Env();
  bool pending = false;
  // An exception that is already pending stays, and this error is dropped.
  if (napi_is_exception_pending(env, &pending) != napi_ok || pending) return;
  napi_value value = nullptr;
  try {
    // Value() can itself throw, and leaving a noexcept function that way would terminate the
    // process.
    value = error.Value();
  } catch (...) {
    return;
  }
  if (value != nullptr) napi_throw(env, value);
}

void RejectDeferredOnMainThread(const Napi::Promise::Deferred& deferred, std::string message) {
  TheRuntime().SpawnToScriptThread(RejectOnScriptThread(deferred, std::move(message)));
}

void CallErrorCallbackOnMainThread(std::shared_ptr<Napi::FunctionReference> callback,
                                   std::string message) {
  TheRuntime().SpawnToScriptThread(CallOnScriptThread(std::move(callback), std::move(message)));
}

}  // namespace mardel
