#pragma once

#include <asio.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "updater/download_info.h"
#include "updater/update_info.h"
#include "updater/updater_error.h"

namespace tessel_vuder::updater {
class AppUpdater;
}

// Events of the update run to the desktop client. Sending never fails for the
// caller: a failure is reported when it happens and the event is lost. Runs on
// the caller's executor.
namespace tessel_vuder::updater::ipc {

// The payload texts of the events.
std::string release_payload(const std::optional<UpdateInfo>& info);
std::expected<std::string, std::string> progress_payload(const std::optional<DownProgress>& p);
std::string error_payload(const UpdaterError& error);
std::string restart_args_payload(std::string_view args);

// The length of the longest pipe message, its line end included, that
// carries the release description `info` (a stage event or
// "concurrency-update-info").
std::size_t release_message_size(const UpdateInfo& info);

// Sends `event_name` with the payload text; in normal mode it first waits for
// a client (not for "download-progress").
asio::awaitable<void> send_event(std::shared_ptr<AppUpdater> updater, std::string event_name,
                                 std::expected<std::string, std::string> payload);

}  // namespace tessel_vuder::updater::ipc
