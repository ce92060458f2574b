/*
 * Holds the process-wide scheduler and runtime, and carries outcomes of work elsewhere back to
 * script code. Each reporting function builds a coroutine that owns its arguments, hops to the
 * script thread through the scheduler, and only then creates the error and delivers it to a
 * promise or a callback. The remaining functions forward to the runtime.
 */
#include "mardel_module.h"

#include "console.h"
#include "constants.h"

namespace mardel {

namespace {

kit::task<void> RejectOnScriptThread(Napi::Promise::Deferred deferred, std::string message) {
  // Node-API values may be created only on the script thread, so nothing before this hop touches
  // the environment.
  co_await Scheduler().schedule();
  Napi::Env env = deferred.Env();
  deferred.Reject(Napi::Error::New(env, message).Value());
}

kit::task<void> CallOnScriptThread(std::shared_ptr<Napi::FunctionReference> callback,
                                   std::string message) {
  co_await Scheduler().schedule();
  try {
    Napi::Env env = callback->Env();
    callback->Call(env.Undefined(), {Napi::Error::New(env, message).Value()});
  } catch (const Napi::Error& e) {
    // Reported here and stopped: rethrown into script code it would end the host.
    WriteErr(std::string(text::kCallbackScriptError) + e.Message());
    Napi::Env env = e.Env();
    // A script exception left pending would make later Node-API calls fail, so it is cleared once
    // its message is written.
    if (env.IsExceptionPending()) env.GetAndClearPendingException();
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
  // Passing Scheduler() here creates the scheduler first, so the runtime never exists without it.
  static auto* runtime = new Runtime(Scheduler());
  return *runtime;
}

void SpawnDetached(kit::task<void> work) { TheRuntime().SpawnDetached(std::move(work)); }

void RunOnScriptThread(std::move_only_function<void()> fn) {
  TheRuntime().RunOnScriptThread(std::move(fn));
}

void RejectDeferredOnMainThread(const Napi::Promise::Deferred& deferred, std::string message) {
  TheRuntime().SpawnToScriptThread(RejectOnScriptThread(deferred, std::move(message)));
}

void CallErrorCallbackOnMainThread(std::shared_ptr<Napi::FunctionReference> callback,
                                   std::string message) {
  TheRuntime().SpawnToScriptThread(CallOnScriptThread(std::move(callback), std::move(message)));
}

}  // namespace mardel
