#pragma once

// Small free functions used across mardel: conversions between the UTF-8 text
// that crosses the script boundary and the wide (UTF-16) text of the platform
// calls, file times to script times, and reading a string value from the
// registry. No state; any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace mardel {

// UTF-8 form of wide text, read up to its first zero character. Invalid
// sequences (unpaired surrogates) become U+FFFD.
std::string ToUtf8(std::u16string_view text);
std::string ToUtf8(const char16_t* text);  // zero-terminated; null gives ""

// Wide form of UTF-8 text, read up to its first zero byte. Invalid sequences
// become U+FFFD.
std::u16string ToWide(std::string_view text);

// A file time (100 ns ticks since 1601-01-01 UTC) as milliseconds since
// 1970-01-01 UTC, with the sub-millisecond fraction; whole seconds are floored.
double FileTimeToUnixMs(std::int64_t fileTime);

// The data of a registry value under HKEY_CURRENT_USER / HKEY_LOCAL_MACHINE,
// read as wide characters; empty when the key cannot be opened for reading or
// the value does not exist. One terminating zero is dropped when there is one;
// an odd last byte is left out. The value's type is not checked.
std::u16string ReadRegStringHKCU(const char16_t* subKey, const char16_t* valueName);
std::u16string ReadRegStringHKLM(const char16_t* subKey, const char16_t* valueName);

}  // namespace mardel
