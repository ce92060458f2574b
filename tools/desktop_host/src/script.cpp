#include "script.h"

#include <charconv>

namespace desktop_host {

namespace {

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

ScriptCommand parseScriptLine(std::string_view line) {
  line = trim(line);
  if (line.empty() || line.front() == '#') return NoCommand{};
  const auto space = line.find_first_of(" \t");
  const std::string_view word = line.substr(0, space);
  const std::string_view rest =
      space == std::string_view::npos ? std::string_view() : trim(line.substr(space));
  if (word == "wait") {
    int milliseconds = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), milliseconds);
    if (error == std::errc() && end == rest.data() + rest.size() && milliseconds >= 0) {
      return WaitCommand{milliseconds};
    }
  }
  if (word == "destroy" && rest.empty()) return DestroyCommand{};
  return HostMessage{std::string(word), std::string(rest)};
}

}  // namespace desktop_host
