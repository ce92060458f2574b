#pragma once

// The export StartFileWatch and the script side of a folder watch: WatchData
// holds the callbacks, the root presence poll and the scheduler reference,
// and delivers events, error records and the ready notice on the script
// thread.
//
// Created, stopped and delivering on the script thread; shared by every task
// of the watch (WatchCore).

#include <napi.h>
#include <uv.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "watch/watch_core.h"

namespace mardel {

void DefineStartFileWatch(Napi::Env env, Napi::Object exports, const char* name);

// Test hook: the most events that may wait for the script in each watch
// started from now on (0: the default, 65,536).
void SetMostWaitingWatchEvents(std::size_t events);

// Test hook: how many events the watches of this process have taken in for
// the script so far, those left to wait and those dropped past the bound.
std::uint64_t TakenWatchEvents();

}  // namespace mardel
