// Probes of the testing build for the folder watch: an overflow of the
// kernel's change queue, without changing the machine-wide limits, a smaller
// bound on the events that wait for the script, the count of events taken in
// for it, and a hold of the loops between a handle's open and what the watch
// makes of it.

#include <napi.h>

#include <string>

#include "watch/inotify_source.h"
#include "watch/watch_core.h"
#include "watch/watch_data.h"

namespace mardel {

namespace {

// injectWatchOverflow(): the next read of every open watch handle gives 0 bytes.
Napi::Value InjectWatchOverflow(const Napi::CallbackInfo& info) {
  InjectOverflowIntoOpenSources();
  return info.Env().Undefined();
}

// setWatchQueueBound(n): the most events that wait for the script in each
// watch started afterwards (0: the default).
Napi::Value SetWatchQueueBound(const Napi::CallbackInfo& info) {
  SetMostWaitingWatchEvents(static_cast<std::size_t>(info[0].As<Napi::Number>().Int64Value()));
  return info.Env().Undefined();
}

// watchEventsTaken(): how many events the watches have taken in for the
// script so far, left to wait or dropped past the bound.
Napi::Value WatchEventsTaken(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), static_cast<double>(TakenWatchEvents()));
}

// holdWatchLoop(loop, point, gate): loop `loop` waits once at `point`
// ("open", "opened", "wait") until the named pipe `gate` is opened for
// writing.
Napi::Value HoldWatchLoopProbe(const Napi::CallbackInfo& info) {
  HoldWatchLoop(info[0].As<Napi::Number>().Int32Value(), info[1].As<Napi::String>().Utf8Value(),
                info[2].As<Napi::String>().Utf8Value());
  return info.Env().Undefined();
}

// heldWatchLoops(): how many loops wait in such a hold now.
Napi::Value HeldWatchLoopsProbe(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), HeldWatchLoops());
}

}  // namespace

void DefineWatchTestingExports(Napi::Env env, Napi::Object testing) {
  testing.Set("injectWatchOverflow", Napi::Function::New(env, &InjectWatchOverflow));
  testing.Set("setWatchQueueBound", Napi::Function::New(env, &SetWatchQueueBound));
  testing.Set("watchEventsTaken", Napi::Function::New(env, &WatchEventsTaken));
  testing.Set("holdWatchLoop", Napi::Function::New(env, &HoldWatchLoopProbe));
  testing.Set("heldWatchLoops", Napi::Function::New(env, &HeldWatchLoopsProbe));
}

}  // namespace mardel
