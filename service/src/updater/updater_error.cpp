/*
 * Maps each result code of an update run to its name and message text, and formats the error
 * record for logs and for the pipe. A single table, searched by row_of, serves both the texts and
 * the names, so UpdaterError::create and debug_form cannot disagree about a code.
 */
#include "updater/updater_error.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "utils/debug_fmt.h"

namespace tessel_vuder::updater {
namespace {

struct CodeRow {
  UpdaterErrorCode code;
  std::string_view name;
  std::string_view text;
};

// Searched by code, not indexed, since the numbers jump from 0 to 101. The order still matters for
// the second row, which row_of falls back on.
constexpr CodeRow kCodes[] = {
    {UpdaterErrorCode::Success, "Success", "安装完成"},
    {UpdaterErrorCode::CheckFail, "CheckFail", "检查更新失败"},
    {UpdaterErrorCode::DownloadFail, "DownloadFail", "下载更新包失败"},
    {UpdaterErrorCode::CheckSignFail, "CheckSignFail", "校验更新包签名失败"},
    {UpdaterErrorCode::PreInstallFail, "PreInstallFail", "静默更新失败"},
    {UpdaterErrorCode::ReadRegFail, "ReadRegFail", "读取注册表失败"},
    {UpdaterErrorCode::Concurrency, "Concurrency", "更新程序进行中"},
    {UpdaterErrorCode::Abort, "Abort", "更新程序已取消"},
};

const CodeRow& row_of(UpdaterErrorCode code) {
  for (const auto& row : kCodes) {
    if (row.code == code) return row;
  }
  // CheckFail stands in for a value without a row, so callers always get a valid reference.
  return kCodes[1];
}

}  // namespace

std::string_view error_code_text(UpdaterErrorCode code) {
  return row_of(code).text;
}

std::string_view variant_name(UpdaterErrorCode code) {
  return row_of(code).name;
}

std::int32_t numeric_code(UpdaterErrorCode code) {
  return static_cast<std::int32_t>(code);
}

// For CheckFail the message is kUpdaterErrorPrefix + "检查更新失败" + ",".
UpdaterError UpdaterError::create(UpdaterErrorCode code, std::string extra) {
  return UpdaterError{code,
                      std::string(kUpdaterErrorPrefix) + std::string(error_code_text(code)) + ",",
                      std::move(extra)};
}

std::string debug_form(const UpdaterError& error) {
  return fmt::format("UpdaterError {{ code: {}, message: {}, extra: {} }}",
                     variant_name(error.code), utils::debug_str(error.message),
                     utils::debug_str(error.extra));
}

std::string pipe_json(const UpdaterError& error) {
  // ordered_json writes the keys in the order they are inserted here; the plain json type would
  // sort them by name.
  nlohmann::ordered_json j;
  j["code"] = numeric_code(error.code);
  j["message"] = error.message;
  j["extra"] = error.extra;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

UpdaterErrorCode outcome_code(const RunOutcome& outcome) {
  return outcome ? UpdaterErrorCode::Success : outcome.error().code;
}

}  // namespace tessel_vuder::updater
