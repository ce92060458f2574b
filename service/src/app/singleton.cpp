#include "app/singleton.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/ipc2.h"
#include "updater/ipc/ipc_message.h"
#include "utils/clock.h"
#include "utils/console.h"
#include "utils/debug_fmt.h"
#include "utils/log.h"
#include "utils/log_targets.h"
#include "utils/mutex.h"

namespace tessel_vuder::app {
namespace {

constexpr auto kTarget = log_targets::kApp;
constexpr std::string_view kMutexPrefix = "tessel_vuder-";

// What the process keeps open until it ends: the instance mutex and the
// hand-off socket with its receiving thread.
struct Kept {
  std::mutex mutex;
  std::vector<utils::mutex::MutexHandle> handles;
  std::vector<std::unique_ptr<ipc2::IpcClient>> clients;
};

Kept& kept() {
  static Kept* const k = new Kept;  // never destroyed: held to the process's end
  return *k;
}

std::expected<ipc2::HandOffAnswer, std::string> hand_off(const CmdArgs& args) {
  auto client = ipc2::create_ipc_client(ipc2::kServiceAddress);
  if (!client) return std::unexpected(client.error());
  const auto data = cmd_args_json(args);
  if (!data) return std::unexpected(data.error());
  const updater::ipc::IpcMessage message{0, std::string(ipc2::kSecondInstanceEvent), *data,
                                         std::string(updater::ipc::kSuccessMsg)};
  const auto text = updater::ipc::write_ipc_message(message);
  if (!text) return std::unexpected(text.error());
  const auto sent = (*client)->send(*text);
  // Unanswered, the request would go out again to whoever listens next (this
  // process too, once it holds the instance): its socket is closed here.
  if (sent && *sent == ipc2::HandOffAnswer::None) return *sent;
  {
    std::lock_guard lock(kept().mutex);
    kept().clients.push_back(std::move(*client));
  }
  if (!sent) {
    utils::log::error(kTarget, "ipc client send error={}", ipc2::debug_error(sent.error()));
    return std::unexpected(sent.error());
  }
  return *sent;
}

// How long a process whose update hand-off met a process that is ending
// waits for that one to end: its end may include the reporting library's
// wait (up to 65 s after its last record).
constexpr std::chrono::seconds kEndingWait{90};
// How long a process that could not dial looks again for the instance: the
// holder may be going away (its socket is gone before its mutex).
constexpr std::chrono::seconds kGoneWait{1};
// How often it looks for the instance.
constexpr std::chrono::milliseconds kInstancePoll{50};

// What a look for the instance found.
struct Look {
  std::optional<utils::mutex::MutexHandle> mine;  // this process has created it
  bool new_holder = false;  // it was gone, and another process created it first
};

// Looks, without a log line, whether a process still holds the instance
// mutex; when none does, takes it.
Look look_for_instance(const std::string& name) {
  if (pexa::win::NamedMutex::OpenExisting(std::string(utils::mutex::kGlobalPrefix) + name))
    return {};
  auto created = utils::mutex::pro_get(name);
  if (!created) return {};
  if (created->last_error == pexa::win::error::kAlreadyExists) return {std::nullopt, true};
  return {std::move(created->handle), false};
}

// The user id of another account whose process holds the instance mutex,
// when one does.
std::optional<std::uint32_t> other_account_holder(const std::string& name) {
  auto opened = utils::mutex::open_existing(name);
  if (!opened) return std::nullopt;
  const auto holder = opened->OtherAccountHolder();
  return holder ? *holder : std::nullopt;
}

void keep(utils::mutex::MutexHandle handle) {
  std::lock_guard lock(kept().mutex);
  kept().handles.push_back(std::move(handle));
}

// How a hand-off ended, as its sender sees it.
enum class HandOffEnd {
  Taken,       // the holder took it
  Refused,     // the process on the hand-off address serves another action
  Ending,      // the holder is ending its update run
  Unanswered,  // sent, but no answer came (or the send ran out) within its bound
  NotDialled,  // nobody took the dial, or the message could not be made
};

HandOffEnd end_of(const std::expected<ipc2::HandOffAnswer, std::string>& sent) {
  if (!sent) return HandOffEnd::NotDialled;
  switch (*sent) {
    case ipc2::HandOffAnswer::Taken: return HandOffEnd::Taken;
    case ipc2::HandOffAnswer::Refused: return HandOffEnd::Refused;
    case ipc2::HandOffAnswer::Ending: return HandOffEnd::Ending;
    case ipc2::HandOffAnswer::None: break;
  }
  return HandOffEnd::Unanswered;
}

// One hand-off of this process: what it is for and how it ended.
struct HandOff {
  const std::string& name;  // of the instance mutex
  const CmdArgs& args;
  const std::expected<ipc2::HandOffAnswer, std::string>& sent;
};

std::string ms_text(std::chrono::milliseconds bound) {
  return std::to_string(
      std::chrono::duration_cast<std::chrono::milliseconds>(utils::clock::scaled(bound)).count());
}

std::expected<Instance, std::string> handed_over(const HandOff&) {
  return Instance::HandedOver;
}

// The process on the hand-off address serves another action, while a live
// process holds this action's mutex: whether that one is running an update
// now is not known, but it may be (its update writes the same files), so
// this one runs nothing.
std::expected<Instance, std::string> refused_for_another_action(const HandOff& h) {
  utils::log::warn(kTarget,
                   "app hand-off refused by the process on the hand-off address, and "
                   "another process holds the instance: action {} not run here",
                   utils::debug_str(h.args.action));
  return Instance::HeldElsewhere;
}

std::expected<Instance, std::string> ending_did_not_end(const HandOff& h) {
  utils::log::warn(kTarget,
                   "app hand-off refused by the process that holds the instance, which is ending "
                   "its update run and did not end within {} ms: action {} not run here",
                   ms_text(kEndingWait), utils::debug_str(h.args.action));
  return Instance::HeldElsewhere;
}

// Not known to have been taken: the action may not run anywhere, which the
// log and the console say.
std::expected<Instance, std::string> not_taken(const HandOff& h) {
  const std::string line = fmt::format(
      "app hand-off not taken: the process that holds the instance did not answer within "
      "{} ms and still holds it: action {} not run here",
      ms_text(ipc2::kAcknowledgeWait), utils::debug_str(h.args.action));
  utils::log::warn(kTarget, "{}", line);
  utils::console::print_err(line + "\n");
  return std::unexpected(std::string("hand-off not taken"));
}

// Nothing went out. A process of another account may hold the mutex (its
// access list lets every account in), but its hand-off socket is that
// account's own.
std::expected<Instance, std::string> nobody_reached(const HandOff& h) {
  if (const auto other = other_account_holder(h.name)) {
    utils::log::warn(kTarget,
                     "app instance {} is held by a process of another account (uid {}) "
                     "that this account cannot reach ({}): action {} not run here",
                     utils::debug_str(h.name), *other, h.sent.error(),
                     utils::debug_str(h.args.action));
    return Instance::HeldByAnotherAccount;
  }
  return std::unexpected(h.sent.error());
}

// Where each end of a hand-off leads. A row with a wait lets go of the
// mutex and looks for the instance that long: free, this process takes it
// and runs as the first instance; taken by another process first, the
// hand-off goes to that one; still held when the wait runs out, `then`
// decides. A row without a wait decides at once and keeps the mutex open.
// The ending holder is never asked again (it would not take the hand-off,
// and one that dies while it answers could leave the message in flight).
struct HandOffRoad {
  HandOffEnd end;
  std::chrono::milliseconds wait;
  std::string_view waiting_line;  // logged as the wait starts, when not empty
  std::expected<Instance, std::string> (*then)(const HandOff& hand_off);
};

constexpr HandOffRoad kHandOffRoads[] = {
    {HandOffEnd::Taken, std::chrono::milliseconds{0}, {}, handed_over},
    {HandOffEnd::Refused, std::chrono::milliseconds{0}, {}, refused_for_another_action},
    {HandOffEnd::Ending, kEndingWait,
     "app hand-off refused: the process that holds the instance is ending its update run; "
     "waiting for the instance",
     ending_did_not_end},
    // The holder may be going away, or have died as it took the message.
    {HandOffEnd::Unanswered, kGoneWait, {}, not_taken},
    // The holder may be going away: its socket is gone before its mutex.
    {HandOffEnd::NotDialled, kGoneWait, {}, nobody_reached},
};

const HandOffRoad& road_of(HandOffEnd end) {
  return *std::find_if(std::begin(kHandOffRoads), std::end(kHandOffRoads),
                       [end](const HandOffRoad& road) { return road.end == end; });
}

}  // namespace

std::expected<Instance, std::string> request_singleton(const CmdArgs& args) {
  const std::string name = std::string(kMutexPrefix) + args.action;
  auto created = utils::mutex::pro_get(name);
  const bool existed = created && created->last_error == pexa::win::error::kAlreadyExists;
  if (!existed) {  // a failure to create the mutex counts as the first instance
    if (created) keep(std::move(created->handle));
    utils::log::info(kTarget, "app call request_singleton over");
    return Instance::First;
  }
  utils::log::error(kTarget, "app second instance! name: {} exists！！", utils::debug_str(name));
  // Held while the hand-off goes out; let go while this process waits for the
  // instance, which goes with the holder's last handle.
  std::optional<utils::mutex::MutexHandle> opened(std::move(created->handle));
  for (;;) {
    const auto sent = hand_off(args);
    const HandOff handed{name, args, sent};
    const HandOffRoad& road = road_of(end_of(sent));
    if (road.wait == std::chrono::milliseconds{0}) {
      if (opened) keep(std::move(*opened));
      return road.then(handed);
    }
    if (!road.waiting_line.empty()) utils::log::info(kTarget, "{}", road.waiting_line);
    const auto deadline = utils::clock::steady_now() + utils::clock::scaled(road.wait);
    opened.reset();
    bool new_holder = false;
    while (!new_holder && utils::clock::steady_now() < deadline) {
      Look look = look_for_instance(name);
      if (look.mine) {
        keep(std::move(*look.mine));
        utils::log::info(kTarget, "app call request_singleton over");
        return Instance::First;
      }
      new_holder = look.new_holder;
      if (!new_holder) std::this_thread::sleep_for(utils::clock::scaled(kInstancePoll));
    }
    if (new_holder) continue;  // another process took the instance: hand over to it
    return road.then(handed);
  }
}

}  // namespace tessel_vuder::app
