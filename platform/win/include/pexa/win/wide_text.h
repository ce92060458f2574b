#pragma once

// Conversions between UTF-8, the text form used inside the system, and UTF-16
// (std::u16string), the form of Windows wide text at the boundaries that carry it
// (wide exports, registry values, change records).
//
// Both forms convert the whole view: embedded NUL characters are kept. Callers
// that treat text as NUL-terminated cut it at the first NUL themselves.
// Reentrant, no state; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace pexa::win {

// Strict conversions: nullopt for an unpaired surrogate (UTF-16) or an invalid
// sequence (UTF-8: bad lead or continuation bytes, overlong forms, encoded
// surrogates, values above U+10FFFF, truncated sequences). A failure sets the
// last error to kNoUnicodeTranslation; success leaves it unchanged.
std::optional<std::string> ToUtf8Strict(std::u16string_view text);
std::optional<std::u16string> ToUtf16Strict(std::string_view text);

// Lenient conversions: never fail; each unpaired surrogate, and each maximal
// invalid part of a UTF-8 sequence, becomes U+FFFD. They leave the last error
// unchanged.
std::string ToUtf8Lenient(std::u16string_view text);
std::u16string ToUtf16Lenient(std::string_view text);

}  // namespace pexa::win
