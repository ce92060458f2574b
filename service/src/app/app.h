#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/cmd_args.h"

namespace tessel_vuder::caller {
struct Caller;
}
namespace tessel_vuder::updater {
class AppUpdater;
}
namespace tessel_vuder::utils::trelk {
class TrelkCore;
}

namespace tessel_vuder::app {

class Runtime;
// The update runs started for hand-offs and whether the process still takes
// hand-offs (app/update_run.h).
struct HandOffRuns;
std::shared_ptr<HandOffRuns> make_hand_off_runs();

// The kinds of event the App's handlers are registered for.
enum class AppEvent { SecondInstance };

using SecondInstanceHandler = std::function<void(const CmdArgs&)>;

// Handlers by event kind, in registration order, behind their own mutex. Handlers
// run on the thread that delivers the event, with the mutex held.
//
// The hand-off server listens before the first handler is registered, and a
// sender that got its answer ends believing its command line will run. So a
// second-instance event that arrives while no handler is registered waits in
// `pending` and goes to the first handler registered.
struct EventHandlers {
  std::mutex mutex;
  std::map<AppEvent, std::vector<SecondInstanceHandler>> table;
  std::vector<CmdArgs> pending;
};

// Appends `handler`; the first second-instance handler also receives, in order
// of arrival, the events that were waiting for one.
void register_event_handler(EventHandlers& handlers, SecondInstanceHandler handler);

// Calls every second-instance handler with `args`, or keeps `args` for the
// first handler when none is registered yet. A handler that throws is logged
// and the others still run.
void deliver_second_instance(EventHandlers& handlers, const CmdArgs& args);

// The process-wide application object: created once on first use and kept until
// the process ends. Fields other than `event_handlers`, `app_updater`,
// `trelk` and `hand_off_runs` are read-only after creation. Any thread.
struct App {
  CmdArgs cmd_args;
  std::shared_ptr<EventHandlers> event_handlers;
  std::shared_ptr<updater::AppUpdater> app_updater;
  std::shared_ptr<caller::Caller> caller;
  std::shared_ptr<utils::trelk::TrelkCore> trelk;
  std::shared_ptr<HandOffRuns> hand_off_runs = make_hand_off_runs();
  bool is_elevated = false;
  bool is_admin = false;
  bool can_elevated = false;

  // The one App, created from the process arguments on the first call; a bad
  // command line or `--help` ends the process there.
  static std::shared_ptr<App> get();
};

// Records the process arguments (program path first) as `main` received them.
void set_process_args(std::vector<std::string> argv);
const std::vector<std::string>& process_args();
// The process arguments as texts (ill-formed UTF-8 replaced by U+FFFD).
std::vector<std::string> process_args_text();

// `uenv` as start-up resolves it: a non-empty given value stays; else
// TESSEL_VUDER_UENV when set and valid UTF-8 (even empty); else "pre" for a
// development run; else "prod".
std::string resolve_uenv(const std::string& given, bool development_run);

// Runs the client launcher with a copy of the App's command line and waits for
// it; false when it ended abnormally.
bool callapp_run(Runtime& runtime, const App& app);

}  // namespace tessel_vuder::app
