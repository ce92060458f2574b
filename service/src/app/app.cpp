/*
 * Builds the one App on the first App::get() from the arguments kept by set_process_args(), so
 * they have to be recorded before that call. Command lines from later instances go through
 * deliver_second_instance(), which runs the registered handlers or parks the line in `pending`
 * until register_event_handler() drains it; the mutex in EventHandlers keeps the two from
 * overlapping. callapp_run() drives the client launcher on a Runtime and reduces its outcome to a
 * bool.
 */
#include "app/app.h"

#include <cstdlib>

#include "app/runtime.h"
#include "build_flavour.h"
#include "caller/caller.h"
#include "updater/app_updater.h"
#include "utils/access.h"
#include "utils/console.h"
#include "utils/debug_fmt.h"
#include "utils/log.h"
#include "utils/log_targets.h"
#include "utils/process_biz.h"
#include "utils/thread_id.h"
#include "utils/trelk/core.h"
#include "utils/utf8.h"

namespace tessel_vuder::app {
namespace {

constexpr auto kTarget = log_targets::kApp;
constexpr const char* kUenvVar = "TESSEL_VUDER_UENV";

std::vector<std::string>& stored_args() {
  static std::vector<std::string> args;
  return args;
}

std::shared_ptr<App> create_app() {
  auto app = std::make_shared<App>();
  // With no arguments recorded this ends the process with status 1, because the parser refuses an
  // empty list.
  app->cmd_args = parse_cmd_args_or_exit(process_args());
  app->cmd_args.uenv = resolve_uenv(app->cmd_args.uenv, build_flavour::development_run());
  app->is_elevated = utils::access::check_elevation();
  const bool app_running =
      utils::process_biz::get_process_ids_by_name(utils::process_biz::kClientImageName).has_value();

  const std::string init_line =
      "[app] init " + utils::thread_id_text() + " !! cmdArgs " + debug_multiline(app->cmd_args) +
      ", is_elevated=" + std::string(utils::debug_bool(app->is_elevated)) +
      " app_running=" + std::string(utils::debug_bool(app_running));
  // The text is passed as an argument because its own braces, as in `CmdArgs {`, would be read as
  // placeholders in a format string.
  utils::log::info(kTarget, "{}", init_line);
  utils::console::print_line(init_line);

  app->is_admin = utils::access::is_admin();
  app->event_handlers = std::make_shared<EventHandlers>();
  app->trelk = utils::trelk::TrelkCore::create();
  // Receives the core made just above; swapping the two steps would pass a null pointer.
  app->app_updater = updater::AppUpdater::create(app->cmd_args, app->trelk);
  app->caller = std::make_shared<caller::Caller>();
  app->can_elevated = utils::access::can_elevate(app->is_admin);
  return app;
}

}  // namespace

namespace {

void call_handler(const SecondInstanceHandler& handler, const CmdArgs& args) {
  try {
    handler(args);
  } catch (const std::exception& e) {
    utils::log::error(kTarget, "second-instance handler failed: {}", e.what());
  }
}

}  // namespace

void register_event_handler(EventHandlers& handlers, SecondInstanceHandler handler) {
  // Held through the drain too, so an event arriving meanwhile is delivered after the parked ones.
  // A handler must not register or deliver on the same EventHandlers, since its thread already
  // holds this non-recursive mutex.
  std::lock_guard lock(handlers.mutex);
  std::vector<SecondInstanceHandler>& list = handlers.table[AppEvent::SecondInstance];
  list.push_back(std::move(handler));
  if (list.size() > 1) return;
  std::vector<CmdArgs> waiting = std::move(handlers.pending);
  handlers.pending.clear();
  for (const CmdArgs& args : waiting) call_handler(list.front(), args);
}

void deliver_second_instance(EventHandlers& handlers, const CmdArgs& args) {
  std::lock_guard lock(handlers.mutex);
  const auto found = handlers.table.find(AppEvent::SecondInstance);
  if (found == handlers.table.end() || found->second.empty()) {
    handlers.pending.push_back(args);
    return;
  }
  for (const SecondInstanceHandler& handler : found->second) call_handler(handler, args);
}

std::shared_ptr<App> App::get() {
  // The language runs this initializer once even when threads race for it. create_app() must not
  // reach get() itself, as that would re-enter the unfinished initialization.
  static const std::shared_ptr<App> app = create_app();
  return app;
}

void set_process_args(std::vector<std::string> argv) {
  stored_args() = std::move(argv);
}

const std::vector<std::string>& process_args() {
  return stored_args();
}

std::vector<std::string> process_args_text() {
  std::vector<std::string> out;
  for (const auto& arg : stored_args()) out.push_back(utils::utf8::to_lossy(arg));
  return out;
}

std::string resolve_uenv(const std::string& given, bool development_run) {
  if (!given.empty()) return given;
  if (const char* env = std::getenv(kUenvVar); env && utils::utf8::is_valid(env)) return env;
  return development_run ? "pre" : "prod";
}

bool callapp_run(Runtime& runtime, const App& app) {
  try {
    runtime.block_on(caller::call_app(app.cmd_args, app.caller));
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace tessel_vuder::app
