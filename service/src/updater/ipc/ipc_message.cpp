/*
 * Converts the pipe's records between their C++ form and JSON text, and builds the pipe errors.
 * Writing goes through an ordered nlohmann object; reading goes through strict_json::read, whose
 * values come back in the order of the field list, so a parser's list and its indexes have to
 * change together. Conversion failures are returned as text, while IpcError::create picks the log
 * level by code and takes the code's tracking name from variant_name.
 */
#include "updater/ipc/ipc_message.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "updater/ipc/strict_json.h"
#include "utils/debug_fmt.h"
#include "utils/log.h"
#include "utils/log_targets.h"
#include "utils/sorn.h"

namespace tessel_vuder::updater::ipc {
namespace {

constexpr auto kIpcMessageLog = log_targets::kUpdaterIpc;
constexpr std::string_view kIpcErrorEvent = "update_ipc_error";

struct CodeRow {
  IpcErrorCode code;
  std::string_view name;
};

// A new code needs a row here: variant_name answers "Success" for a code it does not find, and
// that name would go into the tracking event.
constexpr CodeRow kCodes[] = {
    {IpcErrorCode::Success, "Success"},
    {IpcErrorCode::CreatePipeFail, "CreatePipeFail"},
    {IpcErrorCode::ConnectFail, "ConnectFail"},
    {IpcErrorCode::DisconnectFail, "DisconnectFail"},
    {IpcErrorCode::ReadFail, "ReadFail"},
    {IpcErrorCode::SendFail, "SendFail"},
    {IpcErrorCode::MsgStringifyFail, "MsgStringifyFail"},
    {IpcErrorCode::PipeClose, "PipeClose"},
    {IpcErrorCode::NoClientConnect, "NoClientConnect"},
    {IpcErrorCode::ReadNotReady, "ReadNotReady"},
};

bool quiet(IpcErrorCode code) {
  return code == IpcErrorCode::PipeClose || code == IpcErrorCode::NoClientConnect ||
         code == IpcErrorCode::ReadNotReady;
}

}  // namespace

std::expected<std::string, std::string> write_ipc_message(const IpcMessage& message) {
  // The ordered type keeps the keys as they are assigned; plain json would sort them and put data
  // before event_name.
  nlohmann::ordered_json j;
  j["code"] = message.code;
  j["event_name"] = message.event_name;
  j["data"] = message.data ? nlohmann::ordered_json(*message.data) : nlohmann::ordered_json();
  j["msg"] = message.msg;
  // The strings are checked as UTF-8 only when dump writes them, so this is the step that throws
  // on bad bytes.
  try {
    return j.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<IpcMessage, std::string> parse_ipc_message(std::string_view text) {
  using strict_json::Kind;
  static const std::vector<strict_json::Field> kFields = {{"code", Kind::Int32},
                                                          {"event_name", Kind::String},
                                                          {"data", Kind::OptionalString},
                                                          {"msg", Kind::String}};
  auto values = strict_json::read(text, "struct IpcMessage", kFields);
  if (!values) return std::unexpected(values.error());
  IpcMessage m;
  m.code = std::get<std::int32_t>((*values)[0]);
  m.event_name = std::get<std::string>((*values)[1]);
  // A null or absent data holds no string and leaves m.data empty, while "data":"" sets it to an
  // empty string.
  if (auto* data = std::get_if<std::string>(&(*values)[2])) m.data = *data;
  m.msg = std::get<std::string>((*values)[3]);
  return m;
}

std::expected<QuitAndInstallData, std::string> parse_quit_and_install_data(std::string_view text) {
  static const std::vector<strict_json::Field> kFields = {
      {"reboot_called", strict_json::Kind::Bool}};
  auto values = strict_json::read(text, "struct QuitAndInstallData", kFields);
  if (!values) return std::unexpected(values.error());
  return QuitAndInstallData{std::get<bool>((*values)[0])};
}

std::string_view variant_name(IpcErrorCode code) {
  for (const auto& row : kCodes) {
    if (row.code == code) return row.name;
  }
  return "Success";
}

IpcError IpcError::create(IpcErrorCode code, std::string message) {
  const std::string line = "[IPC] " + utils::debug_str(message);
  if (quiet(code)) {
    utils::log::debug(kIpcMessageLog, "{}", line);
  } else {
    utils::log::error(kIpcMessageLog, "{}", line);
    // The message is copied into the event because the return below moves it away.
    utils::sorn::event(kIpcErrorEvent,
                       {{"code", std::string(variant_name(code))}, {"message", message}});
  }
  return IpcError{code, std::move(message)};
}

std::string escape_for_log(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{:04X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace tessel_vuder::updater::ipc
