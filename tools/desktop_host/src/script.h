#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "host_profile.h"

namespace desktop_host {

// One line of a host script or of standard input:
//   <method> [<argument text>]  sends the method call to the UI module
//   wait <milliseconds>         pauses the script
//   destroy                     destroys the window object
// Empty lines and lines starting with "#" do nothing.
struct WaitCommand {
  int milliseconds = 0;
  friend bool operator==(const WaitCommand&, const WaitCommand&) = default;
};
struct DestroyCommand {
  friend bool operator==(const DestroyCommand&, const DestroyCommand&) = default;
};
struct NoCommand {
  friend bool operator==(const NoCommand&, const NoCommand&) = default;
};
using ScriptCommand = std::variant<NoCommand, HostMessage, WaitCommand, DestroyCommand>;

ScriptCommand parseScriptLine(std::string_view line);

}  // namespace desktop_host
