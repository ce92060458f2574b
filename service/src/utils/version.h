#pragma once

#include <asio.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pexa/win/registry.h"

// What the desktop client's installer recorded about the installed client: its
// uninstall entry under both roots and both views, and which install counts
// when there are two. Synchronous, no state; any thread (`wait_file_removed`
// is awaited on the runtime).
namespace tessel_vuder::utils::version {

// Which root an uninstall entry was found under.
enum class InstallMode : std::uint8_t { HKLM = 0, HKCU = 1 };

std::string_view install_mode_name(InstallMode mode);

struct InstallInfo {
  std::string version;  // "DisplayVersion"; empty when missing
  InstallMode mode = InstallMode::HKCU;
  bool installed = false;  // `version` is not empty
  bool is64bit = false;    // read through the "Wow6432Node" key
  std::string app_path;    // "Inno Setup: App Path"
  std::string uninstall_str;
  std::string app_ch;  // "Appch", "pexapan@other_ch" when empty

  bool operator==(const InstallInfo&) const = default;
};

// "InstallInfo { version: \"...\", mode: HKLM, ... }".
std::string debug(const InstallInfo& info);

// The install phase of an update run.
enum class InstallState : std::uint8_t {
  Start = 0,
  Recall = 1,
  Holding = 2,
  Updating = 3,
  Installed = 4
};

std::string_view debug(InstallState state);  // the variant name
std::string display(InstallState state);     // the variant name in lower case

inline constexpr std::string_view kDefaultAppCh = "pexapan@other_ch";

// The uninstall entry's key path, with "Wow6432Node" when `wow`.
std::u16string install_key_path(bool wow);

// Reads the entry under HKEY_LOCAL_MACHINE (`is_sys`) or HKEY_CURRENT_USER;
// the error is the text of the failure to open its key.
std::expected<InstallInfo, std::string> read_install_info(bool is_sys, bool wow);

// The text of a text-typed value, or the empty text after an ERROR line and a
// "get_reg_val_str_err" tracking event.
std::string get_reg_val_str(const pexa::win::RegKey& key, std::string_view value_name);

// The install that counts; the empty record when none is found.
InstallInfo fetch_app_info();

// The client's install folder (the working folder in a development run).
std::optional<std::filesystem::path> get_main_app_dir();

// Waits for the file `relative` under the client's install folder to go away,
// looking every 500 ms at most `max_checks` times (120 when none is given):
// true when it was there at the start and disappeared in time.
asio::awaitable<bool> wait_file_removed(std::string_view relative,
                                        std::optional<std::uint32_t> max_checks);

}  // namespace tessel_vuder::utils::version
