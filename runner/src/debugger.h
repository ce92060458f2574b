#pragma once

#include <string_view>

namespace win_tulo_module {

// Whether a debugger is attached: a non-zero "TracerPid" in the text of
// /proc/self/status.
bool tracerAttached(std::string_view procStatus);
bool isDebuggerAttached();

}  // namespace win_tulo_module
