// Probes of the testing build for the folder watch: an overflow of the
// kernel's change queue, without changing the machine-wide limits, and a hold
// of the loops between a handle's open and what the watch makes of it.

#include <napi.h>

#include <string>

#include "watch_core.h"

namespace mardel {

namespace {

// injectWatchOverflow(): the next read of every open watch handle gives 0 bytes.
Napi::Value InjectWatchOverflow(const Napi::CallbackInfo& info) {
  InjectOverflowIntoOpenSources();
  return info.Env().Undefined();
}

// holdWatchOpens(gate, count): the next `count` handles the watch loops open
// each wait until the named pipe `gate` is opened for writing.
Napi::Value HoldWatchOpensProbe(const Napi::CallbackInfo& info) {
  HoldWatchOpens(info[0].As<Napi::String>().Utf8Value(), info[1].As<Napi::Number>().Int32Value());
  return info.Env().Undefined();
}

// heldWatchOpens(): how many loops wait in such a hold now.
Napi::Value HeldWatchOpensProbe(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), HeldWatchOpens());
}

}  // namespace

void DefineWatchTestingExports(Napi::Env env, Napi::Object testing) {
  testing.Set("injectWatchOverflow", Napi::Function::New(env, &InjectWatchOverflow));
  testing.Set("holdWatchOpens", Napi::Function::New(env, &HoldWatchOpensProbe));
  testing.Set("heldWatchOpens", Napi::Function::New(env, &HeldWatchOpensProbe));
}

}  // namespace mardel
