/*
 * Turns the state of an update run into JSON payload texts and sends them to the desktop client
 * over the pipe. AppUpdater::send_stage_event settles on a stage, lets the updater's argument
 * check drop it, and picks the payload that suits it; send_event then hands name and payload to
 * the PipeServer, which wraps them in an IpcMessage. The payload travels as a string in that
 * message's data, so it is JSON within JSON. Failures end here as console lines and are not
 * returned.
 */
#include "updater/ipc/event_sender.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

#include "updater/app_updater.h"
#include "updater/ipc/ipc_message.h"
#include "updater/ipc/pipe_server.h"
#include "utils/console.h"
#include "utils/debug_fmt.h"

namespace tessel_vuder::updater::ipc {
namespace {

constexpr std::string_view kNormalMode = "normal";

// The stages whose event carries the release description.
constexpr UpdateStage kReleaseStages[] = {
    UpdateStage::UpdateNotAvailable, UpdateStage::UpdateAvailable, UpdateStage::UpdateCancelled,
    UpdateStage::UpdateDownloaded,   UpdateStage::PreInstall,      UpdateStage::PreInstallReady,
};

}  // namespace

// Without a description the text is the word null, so the message's data is the string "null" and
// not a JSON null.
std::string release_payload(const std::optional<UpdateInfo>& info) {
  return info ? update_info_json(*info) : std::string("null");
}

std::expected<std::string, std::string> progress_payload(const std::optional<DownProgress>& p) {
  if (!p) return std::string("null");
  return down_progress_json(*p);
}

std::string error_payload(const UpdaterError& error) {
  return pipe_json(error);
}

// Quotes the arguments as one JSON string. Bytes that are not valid UTF-8 become U+FFFD; with the
// default error handler dump would throw instead.
std::string restart_args_payload(std::string_view args) {
  return nlohmann::json(std::string(args))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::size_t release_message_size(const UpdateInfo& info) {
  // Event names need no escape: the longest name makes the longest message.
  std::string_view longest = kConcurrencyEvent;
  for (const UpdateStage stage : kReleaseStages)
    if (event_name(stage).size() > longest.size()) longest = event_name(stage);
  // The release text is escaped again inside the message, where each quote in it takes two bytes,
  // so its length is measured on a message really written.
  const auto text = write_ipc_message(
      IpcMessage{0, std::string(longest), release_payload(info), std::string(kSuccessMsg)});
  // The added 1 is the line end that PipeServer::send appends. A message that cannot be written
  // counts as the largest size, so it fits under no smaller limit.
  return text ? text->size() + 1 : std::numeric_limits<std::size_t>::max();
}

asio::awaitable<void> send_event(std::shared_ptr<AppUpdater> updater, std::string event_name,
                                 std::expected<std::string, std::string> payload) {
  utils::console::print_line("[appUpdater] send_event donnnn >>. key_name" +
                             utils::debug_str(event_name));
  // Progress goes out only to a client already connected, so that it does not hold the caller for
  // the server's wait of up to 10 s.
  const bool wait_for_client = updater->process_args().mode == kNormalMode &&
                               event_name != updater::event_name(UpdateStage::DownloadProgress);
  std::shared_ptr<PipeServer> server = updater->get_ipc();
  if (!server) {
    utils::console::print_line("[appUpdater] send_event but not found IPC!!");
    co_return;
  }
  std::expected<void, IpcError> sent;
  if (payload) {
    sent = co_await server->send(event_name, std::move(*payload), wait_for_client);
  } else {
    sent = std::unexpected(
        IpcError::create(IpcErrorCode::MsgStringifyFail, "通道信息解析异常," + payload.error()));
  }
  if (!sent)
    utils::console::print_line("[ipc] send Event [" + utils::debug_str(event_name) + "] Fail!!!");
}

}  // namespace tessel_vuder::updater::ipc

namespace tessel_vuder::updater {

asio::awaitable<void> AppUpdater::send_stage_event(std::shared_ptr<AppUpdater> self,
                                                   std::optional<UpdateStage> stage) {
  // The check, the name and the choice of payload all use this one value, even if the updater's
  // stage moves on while a send is suspended.
  const UpdateStage s = stage.value_or(self->get_stage());
  const std::string name(event_name(s));
  if (!self->check_args_stage(s)) {
    utils::console::print_line("change-stage >> ignore-event  " +
                               std::string(variant_name(self->get_stage())));
    co_return;
  }
  const auto info = self->get_update_info();
  const auto progress = self->get_progress();
  if (std::find(std::begin(ipc::kReleaseStages), std::end(ipc::kReleaseStages), s) !=
      std::end(ipc::kReleaseStages)) {
    co_await ipc::send_event(self, name, ipc::release_payload(info));
  } else if (s == UpdateStage::DownloadProgress) {
    co_await ipc::send_event(self, name, ipc::progress_payload(progress));
  }  // other stages have no event on the pipe
}

}  // namespace tessel_vuder::updater
