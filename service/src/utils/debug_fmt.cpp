/*
 * Renders values for log and console lines. debug_str does the main work: it makes the text valid
 * UTF-8 and walks it byte by byte, escaping quotes, backslashes and NUL itself and leaving other
 * control characters to append_control_escape. The path, list and optional forms build on it.
 */
#include "utils/debug_fmt.h"

#include <fmt/format.h>

#include "utils/utf8.h"

namespace tessel_vuder::utils {

std::size_t append_control_escape(std::string& out, std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  switch (c) {
    case '\n':
      out += "\\n";
      return 1;
    case '\r':
      out += "\\r";
      return 1;
    case '\t':
      out += "\\t";
      return 1;
    default:
      break;
  }
  if (c < 0x20 || c == 0x7f) {
    out += fmt::format("\\u{{{:x}}}", c);
    return 1;
  }
  if (c == 0xC2 && i + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (next >= 0x80 && next <= 0x9F) {  // C1 control characters (U+0080 to U+009F)
      out += fmt::format("\\u{{{:x}}}", next);
      return 2;
    }
  }
  return 0;
}

std::string debug_str(std::string_view text) {
  const std::string valid = utf8::to_lossy(text);
  std::string out;
  out.reserve(valid.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const char c = valid[i];
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\0') {
      out += "\\0";
    } else if (const std::size_t n = append_control_escape(out, valid, i)) {
      // The loop's own ++i covers one byte, so a two-byte character skips one more here.
      i += n - 1;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string debug_path(const std::filesystem::path& path) {
  return debug_str(path.native());
}

std::string debug_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ", ";
    out += debug_str(texts[i]);
  }
  out += "]";
  return out;
}

std::string debug_optional(const std::optional<std::string>& text) {
  return text ? debug_str(*text) : std::string("None");
}

std::string_view debug_bool(bool value) {
  return value ? "true" : "false";
}

std::string os_error_text(const std::error_code& error) {
  return fmt::format("{} (os error {})", error.message(), error.value());
}

}  // namespace tessel_vuder::utils
