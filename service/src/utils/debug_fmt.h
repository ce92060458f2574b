#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// The debug forms in which texts, paths, lists and flags appear in log records
// and console lines. Pure functions, any thread.
namespace tessel_vuder::utils {

// A text in double quotes with backslash escapes (quote, backslash, control
// characters); ill-formed UTF-8 is shown as U+FFFD.
std::string debug_str(std::string_view text);

// When a control character starts at `text[i]`, appends its escape ("\n",
// "\r", "\t", else "\u{<hex>}": C0, DEL and the C1 characters U+0080 to
// U+009F) to `out` and gives its length in bytes; else 0.
std::size_t append_control_escape(std::string& out, std::string_view text, std::size_t i);

// A path in the same form as a text.
std::string debug_path(const std::filesystem::path& path);

// "[" + each text's debug form, separated by ", " + "]".
std::string debug_list(const std::vector<std::string>& texts);

// None, or the text's debug form.
std::string debug_optional(const std::optional<std::string>& text);

std::string_view debug_bool(bool value);

// A system error as "<message> (os error <code>)".
std::string os_error_text(const std::error_code& error);

}  // namespace tessel_vuder::utils
