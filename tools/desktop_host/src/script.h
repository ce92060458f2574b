#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "host_profile.h"

namespace desktop_host {

// A request of the UI module named by its event and, optionally, by its
// data's "arg1": written "EVENT" or "EVENT:ARG1".
struct RequestPattern {
  std::string event;
  std::optional<std::string> arg1;
  friend bool operator==(const RequestPattern&, const RequestPattern&) = default;
};

// None when the event or the "arg1" part is empty.
std::optional<RequestPattern> parseRequestPattern(std::string_view text);
// Whether a message of the UI module is a "base_req" that `pattern` names.
bool matches(const RequestPattern& pattern, std::string_view method, std::string_view argument);

// One line of a host script or of standard input:
//   <method> [<argument text>]  sends the method call to the UI module
//   wait <milliseconds>         pauses the script
//   waitFor EVENT[:ARG1] [<ms>] holds the next lines until the UI module has
//                               sent that request (since the host started),
//                               or until <ms> (30000) have passed without it,
//                               which a "!!" line reports
//   destroy                     destroys the window object
// Empty lines and lines starting with "#" do nothing.
struct WaitCommand {
  int milliseconds = 0;
  friend bool operator==(const WaitCommand&, const WaitCommand&) = default;
};
struct WaitForCommand {
  static constexpr int kDefaultLimitMilliseconds = 30000;
  RequestPattern request;
  int limitMilliseconds = kDefaultLimitMilliseconds;
  friend bool operator==(const WaitForCommand&, const WaitForCommand&) = default;
};
struct DestroyCommand {
  friend bool operator==(const DestroyCommand&, const DestroyCommand&) = default;
};
struct NoCommand {
  friend bool operator==(const NoCommand&, const NoCommand&) = default;
};
using ScriptCommand =
    std::variant<NoCommand, HostMessage, WaitCommand, WaitForCommand, DestroyCommand>;

ScriptCommand parseScriptLine(std::string_view line);

}  // namespace desktop_host
