// Probes of the testing build for the folder watch: an overflow of the
// kernel's change queue, without changing the machine-wide limits, and a
// smaller bound on the events that wait for the script.

#include <napi.h>

#include "watch_core.h"
#include "watch_data.h"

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

}  // namespace

void DefineWatchTestingExports(Napi::Env env, Napi::Object testing) {
  testing.Set("injectWatchOverflow", Napi::Function::New(env, &InjectWatchOverflow));
  testing.Set("setWatchQueueBound", Napi::Function::New(env, &SetWatchQueueBound));
}

}  // namespace mardel
