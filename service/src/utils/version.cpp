/*
 * Finds the installed application through its uninstall entries in the registry. `fetch_app_info`
 * reads the machine-wide and per-user entries, each with and without `Wow6432Node`, and picks one
 * by what rights the process has or can get. `get_main_app_dir` takes the folder from that choice,
 * and `wait_file_removed` polls for a file below it. A value that cannot be read becomes an empty
 * field, and an empty version marks the entry as not installed.
 */
#include "utils/version.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <span>
#include <system_error>

#include "build_flavour.h"
#include "pexa/win/wide_text.h"
#include "utils/access.h"
#include "utils/clock.h"
#include "utils/debug_fmt.h"
#include "utils/log.h"
#include "utils/log_targets.h"
#include "utils/sorn.h"
#include "utils/win_error.h"

namespace tessel_vuder::utils::version {
namespace {

namespace win = pexa::win;
constexpr auto kTarget = log_targets::kVersion;

// Inno Setup names its uninstall key after the application id followed by `_is1`.
constexpr std::u16string_view kProductCode = u"{7c3e91d0-5a6f-4e12-9b8d-2f0a6c4e1b57}_is1";
constexpr std::string_view kAppPathValue = "Inno Setup: App Path";
constexpr std::string_view kVersionValue = "DisplayVersion";
constexpr std::string_view kUninstallValue = "UninstallString";
constexpr std::string_view kAppChValue = "Appch";
constexpr std::string_view kReadErrorEvent = "get_reg_val_str_err";
constexpr std::string_view kErrorTextKey = "error_text";

constexpr std::array<std::string_view, 5> kInstallStateNames = {"Start", "Recall", "Holding",
                                                                "Updating", "Installed"};

// The text of a string-typed value; the failure's code otherwise.
std::expected<std::string, win::WinError> value_text(const win::RegKey& key,
                                                     std::string_view name) {
  auto value = key.QueryValue(win::ToUtf16Lenient(name));
  if (!value) return std::unexpected(value.error());
  std::u16string units;
  switch (value->type) {
    case win::RegType::String:
    case win::RegType::ExpandString:
      units = win::RegUnits(value->data);
      break;
    case win::RegType::MultiString: {
      // Parts end at NULs; the list ends at an empty part.
      const std::u16string all = win::RegUnits(value->data);
      std::size_t start = 0;
      bool first = true;
      while (start < all.size()) {
        // The last part may lack its NUL; `find` then returns `npos`, which is clamped to the
        // size. The units `a\0b\0\0` become "a" and "b" joined by a line feed, and the empty third
        // part ends the loop.
        const std::size_t end = std::min(all.find(u'\0', start), all.size());
        if (end == start) break;
        if (!first) units += u'\n';
        first = false;
        units.append(all, start, end - start);
        start = end + 1;
      }
      break;
    }
    default:
      // Sets the thread's last error as well, so that it agrees with the returned code.
      win::SetLastError(win::error::kUnsupportedType);
      return std::unexpected(win::error::kUnsupportedType);
  }
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  return win::ToUtf8Lenient(units);
}

std::string value_names(const win::RegKey& key) {
  std::string out;
  auto values = key.EnumValues();
  if (!values) return out;  // diagnostic only
  for (const auto& v : *values) out += win::ToUtf8Lenient(v.name) + ",";
  return out;
}

}  // namespace

std::string_view install_mode_name(InstallMode mode) {
  return mode == InstallMode::HKLM ? "HKLM" : "HKCU";
}

std::string debug(const InstallInfo& info) {
  return fmt::format(
      "InstallInfo {{ version: {}, mode: {}, installed: {}, is64bit: {}, app_path: {}, "
      "uninstall_str: {}, app_ch: {} }}",
      debug_str(info.version), install_mode_name(info.mode), debug_bool(info.installed),
      debug_bool(info.is64bit), debug_str(info.app_path), debug_str(info.uninstall_str),
      debug_str(info.app_ch));
}

std::string_view debug(InstallState state) {
  const auto i = static_cast<std::size_t>(state);
  // The name table is indexed by the enum's numeric value, so both must keep the same order. A
  // value beyond the table reads as "Start" instead of running past the array.
  return i < kInstallStateNames.size() ? kInstallStateNames[i] : "Start";
}

std::string display(InstallState state) {
  std::string out(debug(state));
  // The step through `unsigned char` is needed because `std::tolower` is undefined for negative
  // `char` values.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The `Wow6432Node` part is spelled out in the path because `read_install_info` opens both
// variants with the default registry view.
std::u16string install_key_path(bool wow) {
  std::u16string path = u"SOFTWARE\\";
  if (wow) path += u"Wow6432Node\\";
  path += u"Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  path += kProductCode;
  return path;
}

// A failed read, an absent value included, is logged, sent as an event and returned as an empty
// string, so the caller cannot tell it from a value stored empty.
std::string get_reg_val_str(const win::RegKey& key, std::string_view value_name) {
  auto text = value_text(key, value_name);
  if (text) return std::move(*text);
  const std::string message =
      "读取注册表异常:key " + std::string(value_name) + ", err " + win_error_text(text.error());
  log::error(kTarget, "{}", message);
  sorn::event(kReadErrorEvent, {{std::string(kErrorTextKey), message}});
  return {};
}

// Answers an error only when the key cannot be opened. A key with missing values still gives an
// `InstallInfo`, with `installed` false if the version is among them.
std::expected<InstallInfo, std::string> read_install_info(bool is_sys, bool wow) {
  const std::u16string path = install_key_path(wow);
  const auto root = is_sys ? win::RegRoot::LocalMachine : win::RegRoot::CurrentUser;
  auto key = win::RegKey::Open(root, path, win::kRegRead, win::RegView::Default);
  if (!key) {
    const std::string error = win_error_text(key.error());
    log::debug(kTarget, "尝试读取path路径下的注册表{},is_sys:{},is64bit:{},error:{}",
               win::ToUtf8Lenient(path), debug_bool(is_sys), debug_bool(wow), error);
    return std::unexpected(error);
  }
  InstallInfo info;
  info.mode = is_sys ? InstallMode::HKLM : InstallMode::HKCU;
  info.is64bit = wow;
  info.app_path = get_reg_val_str(*key, kAppPathValue);
  info.version = get_reg_val_str(*key, kVersionValue);
  info.installed = !info.version.empty();
  info.uninstall_str = get_reg_val_str(*key, kUninstallValue);
  info.app_ch = get_reg_val_str(*key, kAppChValue);
  if (info.app_ch.empty()) info.app_ch = kDefaultAppCh;
  if (!info.installed) {
    log::warn(kTarget, "[fetch_info] >> 获取注册表字段失败！all_fields {}, info: {}",
              value_names(*key), debug(info));
  }
  return info;
}

InstallInfo fetch_app_info() {
  const auto sys_wow = read_install_info(true, true);
  const auto sys = read_install_info(true, false);
  const auto user_wow = read_install_info(false, true);
  const auto user = read_install_info(false, false);

  // The `Wow6432Node` entry wins when both can be opened. When neither can, the reference binds to
  // the other result and carries its error.
  const auto& machine = sys_wow ? sys_wow : sys;
  const auto& per_user = user_wow ? user_wow : user;

  // Evaluated left to right, so `can_elevate` is asked only when the process is neither elevated
  // nor admin.
  const bool may_install_for_all =
      access::check_elevation() || access::is_admin() || access::can_elevate(false);
  // The per-user entry is preferred only if both kinds exist and the rights are lacking. A
  // machine-wide entry on its own is still returned without those rights.
  if (!may_install_for_all && machine && per_user) {
    log::info(kTarget, "[fetch_app_info] 用户安装了双版本且无法提权，使用 HKCU 安装信息: {}",
              debug(*per_user));
    return *per_user;
  }
  const auto& chosen = machine ? machine : per_user;
  // If no key could be opened, `chosen` refers to `user`, which is why that error is the one
  // logged.
  if (!chosen) {
    log::warn(kTarget, "[fetch_app_info] >> 获取安装信息失败！ {}", user.error());
    return InstallInfo{};
  }
  log::info(kTarget, "[fetch_app_info] 当前已安装主应用 >> {}", debug(*chosen));
  return *chosen;
}

std::optional<std::filesystem::path> get_main_app_dir() {
  if (build_flavour::development_run()) {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return std::nullopt;
    return cwd;
  }
  const InstallInfo info = fetch_app_info();
  // An empty path joined with a relative name would resolve against the working directory, so it
  // is answered as no folder.
  if (info.app_path.empty()) return std::nullopt;
  return std::filesystem::path(info.app_path);
}

// True only when the file was there at first and then went away; no folder, no file at the start
// and running out of checks all give false. `relative` is a view held across suspensions, so its
// text must outlive the await. The default of 120 checks at 500 ms makes about 60 seconds.
asio::awaitable<bool> wait_file_removed(std::string_view relative,
                                        std::optional<std::uint32_t> max_checks) {
  constexpr std::uint32_t kDefaultChecks = 120;
  constexpr std::chrono::milliseconds kInterval{500};
  const std::uint32_t max = max_checks.value_or(kDefaultChecks);
  std::uint32_t remaining = max;
  const std::optional<std::filesystem::path> dir = get_main_app_dir();
  log::debug(kTarget, "轮询文件开始 [{}], 间隔:{}ms, 最大次数[{}] 目录有效? {}", relative,
             kInterval.count(), remaining, debug_bool(dir.has_value()));
  if (!dir) co_return false;
  const std::filesystem::path file = *dir / std::filesystem::path(relative);
  // "Exists" means its file information can be read (a folder counts too).
  const auto exists = [&file] {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0;
  };
  if (!exists()) co_return false;  // never there: no install in progress
  bool disappeared = false;
  // Each round looks first and pauses afterwards. With `max_checks` 2 the looks come at about 0
  // and 500 ms, and false follows at about 1 second; with 0 the loop is skipped.
  while (remaining > 0) {
    if (!exists()) {
      disappeared = true;
      break;
    }
    --remaining;
    auto pause = clock::wait_for(kInterval);
    co_await std::move(pause);
  }
  // `max - remaining` counts the pauses made: a file found gone at the third look in the loop is
  // logged as 2.
  log::debug(kTarget, "轮询文件结束 [{}], 间隔:{}ms, 使用次数[{}] 已删除? {}", relative,
             kInterval.count(), max - remaining, debug_bool(disappeared));
  co_return disappeared;
}

}  // namespace tessel_vuder::utils::version
