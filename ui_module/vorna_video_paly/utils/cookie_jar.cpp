/*
 * Turns cookie text into QNetworkCookie objects. splitSetCookie cuts joined header values into
 * pieces of the form that parseCookiePiece reads one at a time. Names and values are checked here,
 * character by character, while the attributes are left to Qt.
 */
#include "vorna_video_paly/utils/cookie_jar.h"

#include <algorithm>

namespace vorna {
namespace {

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The range test drops controls, the space, DEL and bytes from 0x80 up; the parameter is unsigned
// so that those high bytes do not turn negative.
bool validNameChar(unsigned char c) {
  static constexpr std::string_view separators = "()<>@,;:\\\"/[]?={} \t";
  return c > 0x20 && c < 0x7f && separators.find(static_cast<char>(c)) == std::string_view::npos;
}

// A cookie value: cookie-octets, optionally inside one pair of double quotes.
bool validValue(std::string_view value) {
  // The size test keeps a lone quote from counting as a pair; it then fails below, where 0x22 is
  // in no range. An empty value passes.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return std::all_of(value.begin(), value.end(), [](unsigned char c) {
    return c == 0x21 || (c >= 0x23 && c <= 0x2b) || (c >= 0x2d && c <= 0x3a) ||
           (c >= 0x3c && c <= 0x5b) || (c >= 0x5d && c <= 0x7e);
  });
}

}  // namespace

QNetworkCookie parseCookiePiece(std::string_view piece) {
  // Without a ";" the search gives npos and the pair is the whole piece, which is how the size
  // comparison below knows that there are no attributes.
  const std::string_view pair = piece.substr(0, piece.find(';'));
  const auto equals = pair.find('=');
  if (equals == std::string_view::npos) {
    throw CookieFormatError("a cookie piece without \"=\": \"" + std::string(trim(pair)) + "\"");
  }
  const std::string_view name = trim(pair.substr(0, equals));
  const std::string_view value = trim(pair.substr(equals + 1));
  if (name.empty() ||
      !std::all_of(name.begin(), name.end(), [](unsigned char c) { return validNameChar(c); })) {
    throw CookieFormatError("an invalid cookie name");
  }
  if (!validValue(value))
    throw CookieFormatError("an invalid value of cookie " + std::string(name));

  QNetworkCookie cookie;
  if (pair.size() < piece.size()) {
    // The attributes (path, domain, expiry, ...) are read by Qt's set-cookie
    // reader.
    const auto parsed = QNetworkCookie::parseCookies(QByteArray(piece.data(), piece.size()));
    if (parsed.size() != 1) throw CookieFormatError("an unreadable set-cookie value");
    cookie = parsed.front();
  }
  // The checked name and value replace what Qt read, so its reader contributes just the
  // attributes.
  cookie.setName(QByteArray(name.data(), name.size()));
  cookie.setValue(QByteArray(value.data(), value.size()));
  return cookie;
}

std::vector<std::string> splitSetCookie(std::string_view value) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t at = 0; at < value.size(); ++at) {
    if (value[at] != ',') continue;
    // In "a=1; expires=Wed, 09 Jun; path=/, b=2" the first comma meets a ";" before the next "="
    // and stays, while the second splits off "b=2".
    const auto equals = value.find('=', at + 1);
    const auto semicolon = value.find(';', at + 1);
    // At least one character, none of them ";", before the "=".
    if (equals == std::string_view::npos || equals == at + 1) continue;
    if (semicolon != std::string_view::npos && semicolon < equals) continue;
    pieces.emplace_back(trim(value.substr(start, at - start)));
    start = at + 1;
  }
  pieces.emplace_back(trim(value.substr(start)));
  std::erase_if(pieces, [](const std::string& piece) { return piece.empty(); });
  return pieces;
}

}  // namespace vorna
