#pragma once

#include <string>
#include <string_view>

// UTF-8 checks for texts that come from outside the process (arguments,
// environment, file names). Pure functions, any thread.
namespace tessel_vuder::utils::utf8 {

// True when `bytes` is well-formed UTF-8.
bool is_valid(std::string_view bytes);

// The length of the longest well-formed prefix of `bytes` (its size when the
// whole text is well-formed).
std::size_t valid_up_to(std::string_view bytes);

// `bytes` with every maximal ill-formed subsequence replaced by U+FFFD.
std::string to_lossy(std::string_view bytes);

}  // namespace tessel_vuder::utils::utf8
