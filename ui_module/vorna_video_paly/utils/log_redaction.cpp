#include "vorna_video_paly/utils/log_redaction.h"

#include <regex>

namespace vorna {
namespace {

// An address's query: from "?" up to a fragment, a blank or a quote. The
// slashes may be escaped, as in a JSON text that a server wrote.
const std::regex& urlQuery() {
  static const std::regex pattern(R"((https?:(?:\\?/){2}[^\s?#"'<>]*)\?[^\s#"'<>]*)",
                                  std::regex::icase | std::regex::optimize);
  return pattern;
}

// A share's tokens and password (they open the share to whoever holds them)
// as a JSON member: the name, its colon and the text value.
const std::regex& shareSecretMember() {
  static const std::regex pattern(R"re(("(?:stoken|fid_token|pwd_id)"\s*:\s*)"(?:[^"\\]|\\.)*")re",
                                  std::regex::icase | std::regex::optimize);
  return pattern;
}

// The same secrets as query or form parameters.
const std::regex& shareSecretParameter() {
  static const std::regex pattern(R"(\b((?:stoken|fid_token|pwd_id)=)[^&\s"'<>]*)",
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
  redacted = std::regex_replace(redacted, shareSecretMember(), "$1\"<redacted>\"");
  redacted = std::regex_replace(redacted, shareSecretParameter(), "$1<redacted>");
  return std::regex_replace(redacted, secretHeader(), "$1<redacted>");
}

}  // namespace vorna
