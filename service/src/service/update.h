#pragma once

#include <asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "utils/watch.h"

namespace tessel_vuder::app {
struct App;
}

// The service task and its hourly update loop. Both run on the runtime of the
// task that awaits them (the service runtime, or the main runtime in the
// console run); the stop flag's writer may live on any thread.
namespace tessel_vuder::service::update {

using StopSender = utils::watch::Sender<bool>;
using StopReceiver = utils::watch::Receiver<bool>;

// The stop flag, false at first: its writer and a first reader.
std::pair<StopSender, StopReceiver> make_stop_flag();

// The loop's period (scaled in the test build).
inline constexpr std::chrono::seconds kUpdateInterval{3600};

// Makes the loop's period `period` of real time for loops started from now
// on (zero: the scaled interval again). The test build sets it from its hooks.
void set_period(std::chrono::steady_clock::duration period);

// Spawns the update loop with a copy of `stop` and ends as soon as the loop
// has ended or the flag reads true (or is closed). The loop is left to end by
// itself, or with the runtime. A loop that ended abnormally ends the task
// with the loop's failure.
asio::awaitable<void> run_task(std::shared_ptr<app::App> app, StopReceiver stop);

// Ticks every interval, the first at once (which runs nothing); each later
// tick runs an update with the App's own command line and waits for it; a
// run that fails is logged and the loop goes on. Ticks missed during a run
// follow one after another until the schedule has caught up. Ends when the
// flag reads true, or when it is closed; a failure of the loop's own work
// ends it abnormally.
asio::awaitable<void> update_loop(std::shared_ptr<app::App> app, StopReceiver stop);

// The update run of a tick: `update_run` with the App's own command line,
// waited for.
asio::awaitable<void> run_update_for_tick(std::shared_ptr<app::App> app);

// What a tick runs; tests replace it (an empty function: the update run).
using TickRun = std::function<asio::awaitable<void>(std::shared_ptr<app::App>)>;
void set_tick_run(TickRun run);

}  // namespace tessel_vuder::service::update
