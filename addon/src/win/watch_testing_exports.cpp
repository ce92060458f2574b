// Probes of the testing build for the folder watch: an overflow of the
// kernel's change queue, without changing the machine-wide limits.

#include <napi.h>

#include "watch_core.h"

namespace mardel {

namespace {

// injectWatchOverflow(): the next read of every open watch handle gives 0 bytes.
Napi::Value InjectWatchOverflow(const Napi::CallbackInfo& info) {
  InjectOverflowIntoOpenSources();
  return info.Env().Undefined();
}

}  // namespace

void DefineWatchTestingExports(Napi::Env env, Napi::Object testing) {
  testing.Set("injectWatchOverflow", Napi::Function::New(env, &InjectWatchOverflow));
}

}  // namespace mardel
