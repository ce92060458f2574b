#pragma once

#include <string>
#include <string_view>

namespace vorna {

// A log text with its secrets taken out before it leaves the module: the
// query of every http(s) address is dropped (play addresses carry their
// signatures there), and whatever follows a "cookie" or "authorization"
// header name up to the end of its line becomes "<redacted>".
std::string redactLogText(std::string_view text);

}  // namespace vorna
