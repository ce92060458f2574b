/*
 * Walks text one UTF-8 sequence at a time with `sequence_at`, which gives the length of a
 * well-formed sequence or 0. Validation stops at the first 0, while the lossy conversion writes a
 * replacement and goes on behind the bad bytes.
 */
#include "utils/utf8.h"

#include <cstdint>

namespace tessel_vuder::utils::utf8 {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `pos`, or 0 when ill-formed; `valid_prefix`
// receives how many bytes belong to the maximal ill-formed subpart (at least 1).
std::size_t sequence_at(std::string_view s, std::size_t pos, std::size_t& valid_prefix) {
  const auto b0 = static_cast<std::uint8_t>(s[pos]);
  valid_prefix = 1;
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  // These bounds apply to the second byte only. E0 and F0 raise the lower one to reject overlong
  // forms; ED lowers the upper one to exclude surrogates, and F4 to stay within U+10FFFF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (pos + i >= s.size()) return 0;
    const auto b = static_cast<std::uint8_t>(s[pos + i]);
    const std::uint8_t min = i == 1 ? lo : 0x80;
    const std::uint8_t max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return 0;
    valid_prefix = i + 1;
  }
  return len;
}

}  // namespace

bool is_valid(std::string_view bytes) {
  return valid_up_to(bytes) == bytes.size();
}

std::size_t valid_up_to(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t prefix = 0;
    const std::size_t len = sequence_at(bytes, pos, prefix);
    if (len == 0) return pos;
    pos += len;
  }
  return pos;
}

std::string to_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t prefix = 0;
    const std::size_t len = sequence_at(bytes, pos, prefix);
    if (len == 0) {
      out += kReplacement;
      // `prefix` is at least 1, so the loop always advances. For E2 82 41 it is 2: one replacement
      // is written and the 41 is kept.
      pos += prefix;
    } else {
      out.append(bytes.substr(pos, len));
      pos += len;
    }
  }
  return out;
}

}  // namespace tessel_vuder::utils::utf8
