#pragma once

#include <optional>
#include <string_view>

namespace vorna {

// Console logger for development lines. Every line is discarded: lines such
// as the launch arguments carry share tokens, so this logger is never routed
// to a file, to stderr or to the desktop application's log. Lines meant for
// that log go through the "sys.ulog" request instead. Any thread.
class VnConsole {
 public:
  static void info(std::string_view message, std::optional<std::string_view> tag = std::nullopt);
  static void error(std::string_view message, std::optional<std::string_view> tag = std::nullopt,
                    bool outputStack = true);
};

}  // namespace vorna
