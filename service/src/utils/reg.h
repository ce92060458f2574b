#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pexa/win/registry.h"

// Registry text values in the 64-bit view, for the device id. Each failure is
// one ERROR line naming the failing call; nothing raises. Any thread.
namespace tessel_vuder::utils::reg {

// The text of a REG_SZ value (trailing NULs dropped, unpaired surrogates as
// U+FFFD), or none; a value read is logged with its text.
std::optional<std::string> read_string(pexa::win::RegRoot root, std::u16string_view sub_key,
                                       std::u16string_view value_name);

// Writes a REG_SZ value with its terminating NUL, creating the key when
// missing; true on success.
bool write_string(pexa::win::RegRoot root, std::u16string_view sub_key,
                  std::u16string_view value_name, std::u16string_view data);

}  // namespace tessel_vuder::utils::reg
