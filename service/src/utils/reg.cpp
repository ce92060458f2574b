/*
 * Reads and writes one registry string at a time, handing text read back to the caller as UTF-8.
 * Both functions open their own key for the call, check the outcome of each step, log the first
 * failure and stop there. The caller learns that a call failed; the reason goes to the log alone.
 */
#include "utils/reg.h"

#include "pexa/win/wide_text.h"
#include "utils/log.h"
#include "utils/log_targets.h"
#include "utils/win_error.h"

namespace tessel_vuder::utils::reg {
namespace {

namespace win = pexa::win;
constexpr auto kTarget = log_targets::kReg;

}  // namespace

std::optional<std::string> read_string(win::RegRoot root, std::u16string_view sub_key,
                                       std::u16string_view value_name) {
  auto key = win::RegKey::Open(root, sub_key, win::kRegRead, win::RegView::Bits64);
  if (!key) {
    log::error(kTarget, "RegOpenKeyExW call error {}", win_error_text(key.error()));
    return std::nullopt;
  }
  auto value = key->QueryValue(value_name);
  if (value && value->type != win::RegType::String) {
    // Turns a value of another type into an error, so the branch below reports it like a failed
    // query, with the last-error code in step.
    win::SetLastError(win::error::kUnsupportedType);
    value = std::unexpected(win::error::kUnsupportedType);
  }
  if (!value) {
    log::error(kTarget, "RegGetValueW size error {}", win_error_text(value.error()));
    return std::nullopt;
  }
  // Stored text may carry its terminating NUL: units a, b, NUL, NUL give "ab". A NUL in the middle
  // stays, and a value of NULs alone gives an empty text rather than none.
  std::u16string units = win::RegUnits(value->data);
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  std::string text = win::ToUtf8Lenient(units);
  log::info(kTarget, "RegGetValueW sub_key={} value_name={} result={}", win::ToUtf8Lenient(sub_key),
            win::ToUtf8Lenient(value_name), text);
  return text;
}

bool write_string(win::RegRoot root, std::u16string_view sub_key, std::u16string_view value_name,
                  std::u16string_view data) {
  auto key = win::RegKey::Create(root, sub_key, win::kRegWrite, win::RegView::Bits64);
  if (!key) {
    log::error(kTarget, "RegCreateKeyExW call error {}", win_error_text(key.error()));
    return false;
  }
  const win::WinError written = key->SetString(value_name, data, win::RegType::String);
  if (written != win::error::kSuccess) {
    log::error(kTarget, "RegSetValueExW call error {}", win_error_text(written));
    return false;
  }
  return true;
}

}  // namespace tessel_vuder::utils::reg
