/*
 * Turns launch texts into a key-to-value map that the module reads later. Args::parse strips the
 * prefix, splits at the first "=", decodes the value through decodeLaunchValue and stores it; get
 * then looks keys up in the instance held by a shared slot.
 */
#include "vorna_video_paly/args.h"

#include <QString>

#include "vorna_video_paly/utils/console.h"
#include "vorna_video_paly/utils/instance_slot.h"

namespace vorna {
namespace {

using ArgsSlot = internal::InstanceSlot<Args, Args>;

constexpr std::string_view kDashes = "--";
constexpr std::string_view kDefinePrefix = "uvo-define=";

// The result -1 marks a non-digit, which leaves the percent sign as written.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Removes one leading match of "^(--)?(uvo-define=)?".
std::string_view stripPrefix(std::string_view text) {
  // The order matters: "--uvo-define=a=1" becomes "a=1", while "uvo-define=--a=1" keeps its inner
  // dashes as part of the key.
  if (text.starts_with(kDashes)) text.remove_prefix(kDashes.size());
  if (text.starts_with(kDefinePrefix)) text.remove_prefix(kDefinePrefix.size());
  return text;
}

}  // namespace

std::string decodeLaunchValue(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "%41" decodes to 4 * 16 + 1 = 65, the letter A, while
    // a trailing "%4" is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hexDigit(text[i + 1]);
      int low = hexDigit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  // Round trip through UTF-16 replaces every invalid sequence with U+FFFD.
  return QString::fromUtf8(bytes.data(), qsizetype(bytes.size())).toStdString();
}

void Args::parse(const std::vector<std::string>& arguments) {
  for (const auto& argument : arguments) {
    std::string_view rest = stripPrefix(argument);
    auto firstEquals = rest.find('=');
    std::string key(rest.substr(0, firstEquals));
    std::string value;
    if (firstEquals == std::string_view::npos) {
      value = "true";
    } else {
      std::string_view afterKey = rest.substr(firstEquals + 1);
      // Cut before decoding, so "a=b=c" stores "b" while "a=b%3Dc" stores "b=c".
      value = decodeLaunchValue(afterKey.substr(0, afterKey.find('=')));
    }
    VnConsole::info("launch Args: " + key + " = " + value);
    m_values.insert_or_assign(std::move(key), std::move(value));
  }
}

std::optional<std::string> Args::get(std::string_view key,
                                     std::optional<std::string> defValue) const {
  if (auto found = m_values.find(key); found != m_values.end()) return found->second;
  return defValue;
}

Args& Args::instance() {
  return ArgsSlot::get();
}

void Args::setInstance(std::shared_ptr<Args> instance) {
  ArgsSlot::set(std::move(instance));
}

}  // namespace vorna
