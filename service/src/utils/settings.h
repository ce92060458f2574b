#pragma once

#include <string>
#include <string_view>

// The program's settings: REG_SZ values under HKEY_LOCAL_MACHINE
// "SOFTWARE\pexa-cloud-drive\config\vuder-service" (64-bit view), read once on
// first use, each with a built-in default. Only the machine hive is read: a
// setting decides where the program connects and which key it presents, so the
// user's own hive and the environment have no say. Values are never logged.
// Any thread after the first use.
namespace tessel_vuder::utils::settings {

inline constexpr std::u16string_view kKey = u"SOFTWARE\\pexa-cloud-drive\\config\\vuder-service";

struct Settings {
  std::string update_host;        // "host[:port]" of the update server
  std::string update_pre_host;    // the same for the "pre" environment
  std::string collect_host;       // "host[:port]" of the tracking collector
  std::string ca_bundle;          // PEM file of trusted roots; empty: the system's store
  std::string reporting_key;      // the reporting library's init key
  std::string reporting_library;  // the reporting library's file; empty: none
};

// The built-in values.
Settings defaults();

// The settings, read from the registry on the first call.
const Settings& get();

namespace internal {
// Reads the settings from the registry now (defaults for values that are
// missing or not REG_SZ).
Settings read();
// Replaces what `get` answers; for in-process tests, before other threads read.
void set(Settings settings);
}  // namespace internal

}  // namespace tessel_vuder::utils::settings
