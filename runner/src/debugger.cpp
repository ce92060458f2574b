/*
 * Searches the process's own status text, line by line, for a tracer's process id.
 */
#include "debugger.h"

#include <fstream>
#include <sstream>
#include <string>

namespace win_tulo_module {

bool tracerAttached(std::string_view procStatus) {
  constexpr std::string_view key = "TracerPid:";
  std::size_t at = 0;
  while (at < procStatus.size()) {
    // Without a final newline, find gives npos and the text's size ends the line.
    const std::size_t end = std::min(procStatus.find('\n', at), procStatus.size());
    const std::string_view line = procStatus.substr(at, end - at);
    if (line.starts_with(key)) {
      const std::size_t digit = line.find_first_not_of(" \t", key.size());
      // The first digit decides: "TracerPid:\t0" gives false, "TracerPid:\t1234" true.
      return digit != std::string_view::npos && line[digit] != '0';
    }
    at = end + 1;
  }
  return false;
}

bool isDebuggerAttached() {
  std::ifstream file("/proc/self/status");
  std::stringstream text;
  text << file.rdbuf();
  return tracerAttached(text.str());
}

}  // namespace win_tulo_module
