#pragma once

// Windows error codes as std::error_code values: the category's messages are
// the system's texts (SystemMessage, without the line end), so a
// std::system_error built from a code reads "<what>: <system text>".
//
// Any thread.

#include <string>
#include <system_error>

#include "pexa/win/last_error.h"

namespace pexa::win {

const std::error_category& WindowsCategory() noexcept;

// A system error with the Windows code and the failing call's name.
std::system_error WindowsError(WinError code, const std::string& what);

}  // namespace pexa::win
