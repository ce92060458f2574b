#pragma once

#include <string>
#include <string_view>

namespace vorna {

// A log or monitor text with its secrets taken out before it leaves the
// module: the query of every http(s) address is dropped (play addresses
// carry their signatures there), a share's "stoken", "fid_token" and
// "pwd_id" values (as JSON members or parameters) become "<redacted>", and
// so does whatever follows a "cookie" or "authorization" header name up to
// the end of its line.
std::string redactLogText(std::string_view text);

}  // namespace vorna
