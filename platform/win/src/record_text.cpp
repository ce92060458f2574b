/*
 * Packs queued directory changes into a caller's buffer as linked, 4-byte aligned records and
 * converts names between bytes and UTF-16. FillRecords takes changes off the front of the queue,
 * builds the records in a vector of its own and copies them out once it knows what fits.
 * NameToRecordText gives each byte that is not valid UTF-8 a low surrogate of its own, and
 * RecordTextToName turns these back into the same bytes, so the two must keep using the same
 * range.
 */
#include "record_text.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "pexa/win/directory_changes.h"

namespace pexa::win {

namespace dirchange {

namespace {

void Append16(std::vector<std::byte>& out, std::u16string_view text) {
  const auto* p = reinterpret_cast<const std::byte*>(text.data());
  out.insert(out.end(), p, p + text.size() * 2);
}

}  // namespace

Filled FillRecords(std::deque<Change>& changes, std::uint32_t filter, std::byte* buffer,
                   std::uint32_t size, std::uint32_t& bytes) {
  std::vector<std::byte> out;
  std::size_t lastStart = 0;
  bool any = false;
  bytes = 0;
  while (!changes.empty()) {
    const Change& c = changes.front();
    if (c.action == kActionHeld) break;  // nothing behind a held move-out goes first
    if (c.action == 0) {
      if (any) break;  // the records before the overflow first
      changes.pop_front();
      return Filled::kOverflow;
    }
    if (!Kept(c, filter)) {
      changes.pop_front();
      continue;
    }
    const std::u16string name = NameToRecordText(c.name);
    // The fixed head takes 12 bytes and the sum is rounded up to a multiple of 4. A name of 3
    // units gives 12 + 6 = 18, so the record takes 20 bytes.
    const std::size_t length = (12 + name.size() * 2 + 3) & ~std::size_t{3};
    if (out.size() + length > size) {
      if (!any) {  // a record larger than the whole buffer: lost as by an overflow
        // The change has to leave the queue here, or the next read of the same size would stop at
        // it again.
        changes.pop_front();
        return Filled::kOverflow;
      }
      break;
    }
    if (any) {
      // The offset to the next record is known only now, so it is patched into the previous one.
      // The last record keeps its 0, which marks the end of the chain.
      const auto next = static_cast<std::uint32_t>(out.size() - lastStart);
      std::memcpy(out.data() + lastStart, &next, 4);
    }
    lastStart = out.size();
    // The name length is in bytes and leaves out the padding that the resize below adds.
    const std::uint32_t head[3] = {0, c.action, static_cast<std::uint32_t>(name.size() * 2)};
    const auto* h = reinterpret_cast<const std::byte*>(head);
    out.insert(out.end(), h, h + sizeof head);
    Append16(out, name);
    out.resize(lastStart + length, std::byte{0});
    any = true;
    changes.pop_front();
  }
  if (!any) return Filled::kNothing;
  std::memcpy(buffer, out.data(), out.size());
  bytes = static_cast<std::uint32_t>(out.size());
  return Filled::kRecords;
}

}  // namespace dirchange

std::u16string NameToRecordText(std::string_view name) {
  std::u16string out;
  out.reserve(name.size());
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  const std::size_t n = name.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    std::size_t len = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      len = 1;
      cp = c;
    } else if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    }
    // The length test comes first, so a sequence cut off by the end of the name never reads past
    // it.
    bool valid = len > 0 && i + len <= n;
    for (std::size_t k = 1; valid && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) {
        valid = false;
      } else {
        cp = (cp << 6) | (p[i + k] & 0x3F);
      }
    }
    // Refuses overlong forms, encoded surrogates and values above U+10FFFF; E0 80 80, for example,
    // would decode to 0. Accepting them would lose the original bytes on the way back.
    if (valid && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                  (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))) {
      valid = false;
    }
    if (!valid) {
      // Only bytes from 0x80 up get here, so the result lies in DC80 to DCFF. Just one byte is
      // consumed: E9 followed by 'a' becomes DCE9 and then a plain 'a'.
      out.push_back(static_cast<char16_t>(0xDC00 + c));
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here, which splits into D83D and DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

std::string RecordTextToName(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    // Real pairs must be tested before the escaped bytes, because the second half of a pair may
    // itself lie in DC80 to DCFF.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xDC80 && cp <= 0xDCFF) {
      out.push_back(static_cast<char>(cp - 0xDC00));  // a byte that was not UTF-8
      continue;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // What is left is a high surrogate without its partner, or a low one in DC00 to DC7F, which
      // no escaped byte produces.
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace pexa::win
