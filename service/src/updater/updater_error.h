#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

// How an update run ends: the codes with their numbers, variant names and
// message texts, and the error record with its debug and pipe forms. Plain
// values, any thread.
namespace tessel_vuder::updater {

enum class UpdaterErrorCode : std::uint8_t {
  Success = 0,
  CheckFail = 101,
  DownloadFail = 102,
  CheckSignFail = 103,
  PreInstallFail = 104,
  ReadRegFail = 105,
  Concurrency = 106,
  Abort = 107,
};

// The code's message text ("安装完成", "检查更新失败", ...).
std::string_view error_code_text(UpdaterErrorCode code);
// The code's variant name ("Success", "CheckFail", ...).
std::string_view variant_name(UpdaterErrorCode code);
// The code's number (0, 101 to 107).
std::int32_t numeric_code(UpdaterErrorCode code);

// The error of a run that did not end with `Success`.
struct UpdaterError {
  UpdaterErrorCode code = UpdaterErrorCode::CheckFail;
  std::string message;  // "更新程序异常，原因: " + the code's text + ","
  std::string extra;    // the details; empty when none were given

  // The error of `code` with the details `extra`. `code` is never `Success`.
  static UpdaterError create(UpdaterErrorCode code, std::string extra = {});

  bool operator==(const UpdaterError&) const = default;
};

// How a run ended: the message text of `Success`, or its error.
using RunOutcome = std::expected<std::string, UpdaterError>;

// The code a run's outcome ends with.
UpdaterErrorCode outcome_code(const RunOutcome& outcome);

inline constexpr std::string_view kUpdaterErrorPrefix = "更新程序异常，原因: ";

// `UpdaterError { code: CheckFail, message: "...", extra: "..." }`.
std::string debug_form(const UpdaterError& error);

// {"code":<number>,"message":"...","extra":"..."}, compact, in this order.
std::string pipe_json(const UpdaterError& error);

}  // namespace tessel_vuder::updater
