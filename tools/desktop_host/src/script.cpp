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

// A count of milliseconds, 0 or more; none when the text is anything else.
std::optional<int> milliseconds(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

std::optional<RequestPattern> parseRequestPattern(std::string_view text) {
  RequestPattern pattern;
  const auto colon = text.find(':');
  pattern.event = std::string(text.substr(0, colon));
  if (colon != std::string_view::npos) pattern.arg1 = std::string(text.substr(colon + 1));
  if (pattern.event.empty() || (pattern.arg1 && pattern.arg1->empty())) return std::nullopt;
  return pattern;
}

bool matches(const RequestPattern& pattern, std::string_view method, std::string_view argument) {
  if (method != kRequest) return false;
  const auto request = nlohmann::json::parse(argument, nullptr, false);
  if (!request.is_object() || request.value("event", "") != pattern.event) return false;
  if (!pattern.arg1) return true;
  const auto& data = request.value("data", nlohmann::json());
  return data.is_object() && data.value("arg1", nlohmann::json()) == *pattern.arg1;
}

ScriptCommand parseScriptLine(std::string_view line) {
  line = trim(line);
  if (line.empty() || line.front() == '#') return NoCommand{};
  const auto space = line.find_first_of(" \t");
  const std::string_view word = line.substr(0, space);
  const std::string_view rest =
      space == std::string_view::npos ? std::string_view() : trim(line.substr(space));
  if (word == "wait") {
    if (const auto pause = milliseconds(rest)) return WaitCommand{*pause};
  }
  if (word == "waitFor") {
    const auto blank = rest.find_first_of(" \t");
    const auto pattern = parseRequestPattern(rest.substr(0, blank));
    const auto limit = blank == std::string_view::npos
                           ? std::optional<int>(WaitForCommand::kDefaultLimitMilliseconds)
                           : milliseconds(trim(rest.substr(blank)));
    if (pattern && limit) return WaitForCommand{*pattern, *limit};
  }
  if (word == "destroy" && rest.empty()) return DestroyCommand{};
  return HostMessage{std::string(word), std::string(rest)};
}

}  // namespace desktop_host
