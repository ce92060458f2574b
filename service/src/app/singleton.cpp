#include "app/singleton.h"

#include <memory>
#include <mutex>
#include <vector>

#include "app/ipc2.h"
#include "updater/ipc/ipc_message.h"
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

}  // namespace

std::expected<Instance, std::string> request_singleton(const CmdArgs& args) {
  const std::string name = std::string(kMutexPrefix) + args.action;
  auto created = utils::mutex::pro_get(name);
  const bool existed = created && created->last_error == pexa::win::error::kAlreadyExists;
  if (created) {
    std::lock_guard lock(kept().mutex);
    kept().handles.push_back(std::move(created->handle));
  }
  if (!existed) {  // a failure to create the mutex counts as the first instance
    utils::log::info(kTarget, "app call request_singleton over");
    return Instance::First;
  }
  utils::log::error(kTarget, "app second instance! name: {} exists！！", utils::debug_str(name));
  const auto sent = hand_off(args);
  if (!sent) return std::unexpected(sent.error());
  if (*sent == ipc2::HandOffAnswer::Refused) {
    // The process on the hand-off address serves another action and refused
    // the hand-off, while a live process holds this action's mutex: whether
    // that one is running an update now is not known, but it may be (its
    // update writes the same files), so this one runs nothing.
    utils::log::warn(kTarget,
                     "app hand-off refused by the process on the hand-off address, and another "
                     "process holds the instance: action {} not run here",
                     utils::debug_str(args.action));
    return Instance::HeldElsewhere;
  }
  return Instance::HandedOver;
}

}  // namespace tessel_vuder::app
