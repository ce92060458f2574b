/*
 * Cuts text at its first zero character before pexa's lenient converters see it, turns file times
 * into script milliseconds with integer arithmetic up to the last step, and reads registry strings
 * for both roots through one helper that takes null names as empty ones.
 */
#include "util/utils.h"

#include <pexa/win/registry.h>
#include <pexa/win/wide_text.h>

namespace mardel {

namespace {

constexpr std::int64_t kTicksFrom1601To1970 = 116'444'736'000'000'000;
constexpr std::int64_t kTicksPerSecond = 10'000'000;

template <typename Char>
std::basic_string_view<Char> UpToFirstZero(std::basic_string_view<Char> text) {
  const auto zero = text.find(Char{0});
  return zero == std::basic_string_view<Char>::npos ? text : text.substr(0, zero);
}

std::u16string ReadRegString(pexa::win::RegRoot root, const char16_t* subKey,
                             const char16_t* valueName) {
  auto key = pexa::win::RegKey::Open(root, subKey != nullptr ? subKey : u"", pexa::win::kRegRead);
  if (!key) return {};
  auto value = key->QueryValue(valueName != nullptr ? valueName : u"");
  if (!value) return {};
  std::u16string text = pexa::win::RegUnits(value->data);
  if (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

}  // namespace

std::string ToUtf8(std::u16string_view text) {
  return pexa::win::ToUtf8Lenient(UpToFirstZero(text));
}

std::string ToUtf8(const char16_t* text) {
  // Null is caught first because building a view from a pointer reads through it to find the
  // length.
  return text == nullptr ? std::string() : ToUtf8(std::u16string_view(text));
}

std::u16string ToWide(std::string_view text) {
  return pexa::win::ToUtf16Lenient(UpToFirstZero(text));
}

double FileTimeToUnixMs(std::int64_t fileTime) {
  // 64-bit seconds: file times after 2038 stay positive.
  const std::int64_t d = fileTime - kTicksFrom1601To1970;
  std::int64_t s = d / kTicksPerSecond;
  std::int64_t ns = (d - s * kTicksPerSecond) * 100;
  // Division truncates toward zero, so a time before 1970 can leave a negative remainder;
  // borrowing one second floors it. For d = -1, s = 0 and ns = -100 become s = -1 and ns =
  // 999,999,900, giving -0.0001 ms.
  if (ns < 0) {
    s -= 1;
    ns += 1'000'000'000;
  }
  return static_cast<double>(s) * 1000.0 + static_cast<double>(ns) / 1'000'000.0;
}

std::u16string ReadRegStringHKCU(const char16_t* subKey, const char16_t* valueName) {
  return ReadRegString(pexa::win::RegRoot::CurrentUser, subKey, valueName);
}

std::u16string ReadRegStringHKLM(const char16_t* subKey, const char16_t* valueName) {
  return ReadRegString(pexa::win::RegRoot::LocalMachine, subKey, valueName);
}

}  // namespace mardel
