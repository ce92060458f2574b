#pragma once

#include <asio.hpp>
#include <chrono>
#include <memory>
#include <optional>

#include "app/cmd_args.h"
#include "updater/updater_error.h"

namespace tessel_vuder::app {

struct App;

// Starts an update run for `args` (action "update" only) as a task of its own
// on the caller's executor. With `wait` it returns the run's outcome once the
// run has ended, and a run that ended abnormally (by an exception) passes its
// exception on; without, it returns none at once and the run goes on. None
// also when the action is not "update".
asio::awaitable<std::optional<updater::RunOutcome>> update_run(std::shared_ptr<App> app,
                                                               CmdArgs args, bool wait);

// The exit status of a normal-mode update run that ended abnormally.
inline constexpr int kRunEndedAbnormallyStatus = 3;

// Runs an update for `args` to its end and gives the process's exit status:
// the number of the run's ending (0 for Success, 101 to 107),
// `kRunEndedAbnormallyStatus` when the run ended abnormally, 0 when no run
// took place (an action other than "update"). When the run is refused because
// a run this process started for a hand-off holds the update, it waits for
// the hand-off runs started so far and gives the status of the one that held
// it: the hand-off's sender has ended, and this process's end would take that
// run down with it.
asio::awaitable<int> normal_update_status(std::shared_ptr<App> app, CmdArgs args);

// Starts an update run for the command line of a later process's hand-off on
// `executor` and returns at once; its end is kept for `normal_update_status`.
void start_hand_off_run(const asio::any_io_executor& executor, std::shared_ptr<App> app,
                        CmdArgs args);

// Test build: `normal_update_status` first waits, at most `bound` of real
// time, until a hand-off run has started and claimed the update (zero: no
// wait).
void set_own_run_hold(std::chrono::milliseconds bound);

}  // namespace tessel_vuder::app
