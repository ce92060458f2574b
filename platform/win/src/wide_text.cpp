#include "pexa/win/wide_text.h"

#include <cstdint>

#include "pexa/win/last_error.h"

namespace pexa::win {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 | (cp >> 10));
    out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
  }
}

// Walks UTF-16 code points; an unpaired surrogate is reported as nullopt and
// stands for one unit.
template <typename Sink>
bool WalkUtf16(std::u16string_view text, bool strict, Sink&& sink) {
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    char32_t cp = c;
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      cp = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      if (strict) return false;
      cp = kReplacement;
    }
    sink(cp);
  }
  return true;
}

// Decodes one UTF-8 sequence at text[i]. Answers the code point and advances i
// past it; an invalid sequence answers nullopt and advances i past its maximal
// valid prefix (at least one byte), so each bad part yields one replacement.
std::optional<char32_t> DecodeUtf8(std::string_view text, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<std::uint8_t>(text[k]); };
  std::uint8_t lead = byte(i++);
  if (lead < 0x80) return lead;
  int trail = 0;
  char32_t cp = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the first trail byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;  // no overlong forms
    if (lead == 0xED) hi = 0x9F;  // no encoded surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;  // no overlong forms
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return std::nullopt;
  }
  for (int k = 0; k < trail; ++k) {
    if (i >= text.size()) return std::nullopt;
    std::uint8_t b = byte(i);
    if (b < lo || b > hi) return std::nullopt;
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  return cp;
}

std::optional<std::u16string> Utf8ToUtf16(std::string_view text, bool strict) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    std::optional<char32_t> cp = DecodeUtf8(text, i);
    if (!cp && strict) return std::nullopt;
    AppendUtf16(out, cp.value_or(kReplacement));
  }
  return out;
}

std::optional<std::string> Utf16ToUtf8(std::u16string_view text, bool strict) {
  std::string out;
  out.reserve(text.size());
  if (!WalkUtf16(text, strict, [&](char32_t cp) { AppendUtf8(out, cp); })) return std::nullopt;
  return out;
}

template <typename T>
std::optional<T> FailStrict(std::optional<T> result) {
  if (!result) SetLastError(error::kNoUnicodeTranslation);
  return result;
}

}  // namespace

std::optional<std::string> ToUtf8Strict(std::u16string_view text) {
  return FailStrict(Utf16ToUtf8(text, true));
}

std::optional<std::u16string> ToUtf16Strict(std::string_view text) {
  return FailStrict(Utf8ToUtf16(text, true));
}

std::string ToUtf8Lenient(std::u16string_view text) {
  return *Utf16ToUtf8(text, false);
}

std::u16string ToUtf16Lenient(std::string_view text) {
  return *Utf8ToUtf16(text, false);
}

}  // namespace pexa::win
