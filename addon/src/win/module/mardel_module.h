#pragma once

// The module-wide objects of mardel and the hand-offs every export uses.
// The scheduler and the runtime are single instances for the process: one
// script environment loads the module.

#include <napi.h>

#include <functional>
#include <memory>
#include <string>

#include "kit/executor.h"
#include "module/runtime.h"
#include "module/uv_scheduler.h"

namespace mardel {

UvScheduler& Scheduler();
Runtime& TheRuntime();

// Starts a detached task (see Runtime::SpawnDetached). Any thread.
void SpawnDetached(kit::task<void> work);

// Runs fn on the script thread (see Runtime::RunOnScriptThread). Any thread.
void RunOnScriptThread(std::move_only_function<void()> fn);

// Rejects the promise with an Error carrying `message`, on the script thread.
// Any thread.
void RejectDeferredOnMainThread(const Napi::Promise::Deferred& deferred, std::string message);

// Calls the function with one Error carrying `message`, on the script thread;
// an exception it throws is written to standard error and goes no further.
// Any thread.
void CallErrorCallbackOnMainThread(std::shared_ptr<Napi::FunctionReference> callback,
                                   std::string message);

// Makes `error` the script exception of the Node-API callback that caught
// it. Where the environment can no longer run script (a worker being
// terminated) the throw fails, and nothing more is done: the callback just
// returns. Throws nothing.
void ThrowIntoScript(const Napi::Error& error) noexcept;

// Defines the probe exports of the testing build; the shipped build defines none.
void DefineTestingExports(Napi::Env env, Napi::Object exports);

// The testing build throws here, right before the runtime starts its
// workers, the exception MARDEL_TESTING_INIT_FAULT names ("system": a worker
// that cannot be created, "alloc", "other": no standard exception); the
// shipped build does nothing.
void TestingInitFault();

}  // namespace mardel
