#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorna {

// One service environment: four absolute URLs.
struct Env {
  std::string apiHost;      // cloud-drive API: scheme and host, no trailing "/"
  std::string noteApiHost;  // note and AI API: scheme and host, no trailing "/"
  std::string vornaUrl;     // web drive site (referer): "/" at the end except in daily
  std::string noteWebUrl;   // note page: scheme, host and "/blm/aivideo-note-830/pc"

  bool operator==(const Env&) const = default;
};

// The service addresses the module talks to, chosen once at start-up by the
// launch argument "env": "prod" (and every other name), "pre", or "dev" and
// "daily" (one set). The compiled URLs are placeholders; the hosts file named
// by the environment variable kHostsFileVariable, read once at the first
// setEnv, replaces them per environment. A plain-HTTP URL is accepted only for
// a loopback host. UI event loop only.
class Config {
 public:
  // Environment variable that names the hosts file.
  static constexpr std::string_view kHostsFileVariable = "PEXA_APP_HOSTS_FILE";

  // Selects the environment of `name` (exact, case-sensitive); production for
  // no name, an empty one or an unknown one. Never fails.
  static void setEnv(std::optional<std::string_view> name);

  static std::string apiHost();
  static std::string noteApiHost();
  static std::string vornaUrl();
  static std::string noteWebUrl();
  static const Env& env();

  // Production again, the compiled URLs, and the hosts file unread (tests).
  static void resetForTesting();
};

}  // namespace vorna
