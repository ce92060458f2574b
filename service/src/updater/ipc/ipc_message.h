#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

// The records of the pipe between the service and the desktop client: the
// message in both directions, the payload of "quit-and-install", and the pipe
// code's error, which reports itself when created. Any thread.
namespace tessel_vuder::updater::ipc {

inline constexpr std::string_view kPipeName = "\\\\.\\pipe\\pexa\\update";
// What ends every client message; removed wherever it occurs.
inline constexpr std::string_view kClientTerminator = "\\n";
inline constexpr std::size_t kReadSize = 1024;
inline constexpr int kPipeBufferSize = 65536;
// The longest message (its line end included) the pipe carries: the system
// takes no larger record of a message-mode pipe.
inline constexpr std::size_t kMaxPipeMessage = std::size_t{4} << 20;
inline constexpr std::string_view kSuccessMsg = "success";

// Event names on the pipe besides the stages'.
inline constexpr std::string_view kConcurrencyEvent = "concurrency-update-info";
inline constexpr std::string_view kUpdaterDamageEvent = "updater-damage";
inline constexpr std::string_view kQuitAndInstall = "quit-and-install";

struct IpcMessage {
  std::int32_t code = 0;
  std::string event_name;
  std::optional<std::string> data;
  std::string msg;

  bool operator==(const IpcMessage&) const = default;
};

// Compact JSON, keys code, event_name, data, msg; fails on a text that is not
// valid UTF-8.
std::expected<std::string, std::string> write_ipc_message(const IpcMessage& message);
std::expected<IpcMessage, std::string> parse_ipc_message(std::string_view text);

struct QuitAndInstallData {
  bool reboot_called = false;
};
std::expected<QuitAndInstallData, std::string> parse_quit_and_install_data(std::string_view text);

enum class IpcErrorCode : std::uint16_t {
  Success = 0,
  CreatePipeFail = 301,
  ConnectFail = 302,
  DisconnectFail = 303,
  ReadFail = 304,
  SendFail = 305,
  MsgStringifyFail = 306,
  PipeClose = 307,
  NoClientConnect = 308,
  ReadNotReady = 309,
};

std::string_view variant_name(IpcErrorCode code);

struct IpcError {
  IpcErrorCode code = IpcErrorCode::Success;
  std::string message;

  // The error, reported: an ERROR line "[IPC] " + the quoted message and the
  // tracking event "update_ipc_error" (code, message); only a DEBUG line for
  // PipeClose, NoClientConnect and ReadNotReady.
  static IpcError create(IpcErrorCode code, std::string message);
};

// A text from the peer as one log line: control characters escaped.
std::string escape_for_log(std::string_view text);

}  // namespace tessel_vuder::updater::ipc
