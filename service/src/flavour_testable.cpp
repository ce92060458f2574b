/*
 * Reads the test hooks once at start and passes them on to the clock, the update loop, the
 * hand-off holds and the token facts, so the rest of the program runs with the test's timings and
 * injected failures. Only the drain time stays here, set by `start` and used by `before_exit`.
 * Without a readable hooks file `start` changes nothing.
 */
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "app/ipc2.h"
#include "app/update_run.h"
#include "build_flavour.h"
#include "pexa/win/token.h"
#include "service/update.h"
#include "test_hooks.h"
#include "utils/clock.h"
#include "utils/console.h"
#include "utils/sorn.h"

namespace tessel_vuder::build_flavour {
namespace {

// How long `before_exit` waits for tracking requests, from the hooks.
std::chrono::milliseconds g_drain{0};

// The unreachable `co_return` makes this a coroutine, so the exception surfaces when the tick's
// run is awaited, not when this is called.
asio::awaitable<void> failing_run(std::shared_ptr<app::App>) {
  throw std::bad_alloc();
  co_return;
}

// The update loop's tick runs, with the failures the hooks inject.
void inject_tick_failures(std::optional<int> run_at, std::optional<int> loop_at) {
  if (!run_at && !loop_at) return;
  auto ticks = std::make_shared<std::atomic<int>>(0);
  // Ticks count from 1, and an unset number matches none. With run_at 2 and loop_at 3, tick 1 runs
  // normally, tick 2 returns a run that fails, and tick 3 throws out of the hook itself. If both
  // name the same tick, the throw wins.
  service::update::set_tick_run([ticks, run_at, loop_at](std::shared_ptr<app::App> app) {
    const int tick = ++*ticks;
    if (tick == loop_at) throw std::bad_alloc();
    return tick == run_at ? failing_run(std::move(app))
                          : service::update::run_update_for_tick(std::move(app));
  });
}

std::chrono::milliseconds real_ms(double ms) {
  return std::chrono::milliseconds(static_cast<long long>(ms));
}

// The hand-off's holds: announced on standard output, so a test can stop or
// kill the other process in them.
void hold_hand_offs(const test_hooks::TestHooks& hooks) {
  // The fraction is cut off, so 0.9 ms becomes 0 and installs no hold.
  if (const auto bound = real_ms(hooks.hold_hand_off_send_ms); bound.count() > 0) {
    ipc2::set_send_hold([bound] {
      utils::console::print_line(std::string(test_hooks::kSendHeldLine));
      pollfd in{STDIN_FILENO, POLLIN, 0};
      // A closed input also wakes `poll`; `read` then returns 0 and the loop ends. Reading byte by
      // byte leaves whatever follows the newline unread.
      if (::poll(&in, 1, static_cast<int>(bound.count())) > 0) {
        char c = 0;
        while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
        }
      }
    });
  }
  if (const auto bound = real_ms(hooks.hold_hand_off_answer_ms); bound.count() > 0) {
    ipc2::set_answer_hold([bound] {
      utils::console::print_line(std::string(test_hooks::kAnswerHeldLine));
      std::this_thread::sleep_for(bound);
    });
  }
}

}  // namespace

void start() {
  const auto file = test_hooks::file_path();
  if (!file) return;
  const std::filesystem::path& path = *file;
  std::ifstream in(path);
  if (!in) return;
  std::ostringstream text;
  text << in.rdbuf();
  const auto hooks = test_hooks::parse(text.str());
  // Checked before the first setter runs, so a file that does not parse applies none of its hooks.
  if (!hooks) {
    utils::console::print_err("test hooks in " + path.string() + " ignored: " + hooks.error() +
                              "\n");
    return;
  }
  utils::clock::set_time_scale(hooks->time_scale);
  g_drain = std::chrono::milliseconds(static_cast<long long>(hooks->drain_tracking_ms));
  service::update::set_period(
      std::chrono::milliseconds(static_cast<long long>(hooks->update_interval_ms)));
  app::set_own_run_hold(
      std::chrono::milliseconds(static_cast<long long>(hooks->hold_run_for_hand_off_ms)));
  app::set_ending_hold(
      std::chrono::milliseconds(static_cast<long long>(hooks->hold_ending_for_hand_off_ms)));
  hold_hand_offs(*hooks);
  inject_tick_failures(hooks->fail_tick_run, hooks->fail_tick_loop);
  // One hook is enough to replace both facts: with only `elevated` set to true, `admin` is
  // reported as false.
  if (hooks->elevated || hooks->admin) {
    const pexa::win::TokenFacts facts{hooks->elevated.value_or(false),
                                      hooks->admin.value_or(false)};
    pexa::win::SetTokenFactsProvider([facts] { return facts; });
  }
}

void before_exit() {
  // Lets a test see the tracking requests of a short run arrive.
  const auto deadline = std::chrono::steady_clock::now() + g_drain;
  while (utils::sorn::internal::in_flight() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool development_run() {
  const char* dev = std::getenv(std::string(test_hooks::kDevRunVar).c_str());
  // A variable that is set but empty does not count.
  return dev && *dev;
}

}  // namespace tessel_vuder::build_flavour
