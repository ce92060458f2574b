#pragma once

#include <string>

#include "pexa/win/last_error.h"

// The one form in which a system error code appears in log lines, console lines
// and tracking texts. Pure, any thread.
namespace tessel_vuder::utils {

// "<system message> (os error <code>)"; the message is left out for a code
// without one.
std::string win_error_text(pexa::win::WinError code);

}  // namespace tessel_vuder::utils
