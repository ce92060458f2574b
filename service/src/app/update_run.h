#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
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
// took place (an action other than "update"). Once a run of the process has
// decided its end, the process takes no more update hand-offs (see
// `admit_hand_off`). It then waits for the hand-off runs still under way: the
// process's end would take them down with it. When one of them ran (it was
// not refused as concurrent) after this run, or this run was refused because a
// hand-off run held the update, the status is that of the last hand-off run
// that ran.
asio::awaitable<int> normal_update_status(std::shared_ptr<App> app, CmdArgs args);

// Starts an update run for the command line of a later process's hand-off on
// `executor` and returns at once; its end is kept for `normal_update_status`
// while the run is under way.
void start_hand_off_run(const asio::any_io_executor& executor, std::shared_ptr<App> app,
                        CmdArgs args);

// Hands an update hand-off on with `deliver` (which starts its run), unless
// the process is ending its update: false then, and nothing is called. The
// test and the delivery happen under one lock with `refuse_hand_offs`, so a
// hand-off is either refused or its run is known to `normal_update_status`.
// Any thread.
bool admit_hand_off(App& app, const std::function<void()>& deliver);

// From now on `admit_hand_off` refuses. Any thread; may be called again.
void refuse_hand_offs(App& app);

// The hand-off runs whose ends are kept (those under way).
std::size_t kept_hand_off_runs(const App& app);

// Test build: `normal_update_status` first waits, at most `bound` of real
// time, until a hand-off run has started and claimed the update (zero: no
// wait).
void set_own_run_hold(std::chrono::milliseconds bound);

// Test build: once its run has ended, `normal_update_status` waits, at most
// `bound` of real time, until a hand-off has been refused (zero: no wait), so
// a later process's hand-off meets the ending process.
void set_ending_hold(std::chrono::milliseconds bound);

}  // namespace tessel_vuder::app
