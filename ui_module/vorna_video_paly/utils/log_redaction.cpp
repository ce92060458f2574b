#include "vorna_video_paly/utils/log_redaction.h"

#include <regex>

namespace vorna {
namespace {

// An address's query: from "?" up to a fragment, a blank or a quote.
const std::regex& urlQuery() {
  static const std::regex pattern(R"((https?://[^\s?#"'<>]*)\?[^\s#"'<>]*)",
                                  std::regex::icase | std::regex::optimize);
  return pattern;
}

// A secret header name, its separator and its value up to the end of line.
const std::regex& secretHeader() {
  static const std::regex pattern(R"(((?:cookie|authorization)["']?\s*:\s*)[^\r\n]*)",
                                  std::regex::icase | std::regex::optimize);
  return pattern;
}

}  // namespace

std::string redactLogText(std::string_view text) {
  std::string redacted = std::regex_replace(std::string(text), urlQuery(), "$1");
  return std::regex_replace(redacted, secretHeader(), "$1<redacted>");
}

}  // namespace vorna
