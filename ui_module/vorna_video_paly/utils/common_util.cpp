/*
 * Offers stateless helpers for cookie texts, MD5 digests, cache keys and address checks.
 * strToCookies cuts a text at semicolons and keeps a piece only when its name passes isToken and
 * its value passes isCookieValue. generateCacheKey reduces an address to its path and hashes that
 * through generateMd5.
 */
#include "vorna_video_paly/utils/common_util.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <QUrl>

namespace vorna {
namespace {

constexpr std::string_view kHttpPrefix = "http://";
constexpr std::string_view kHttpsPrefix = "https://";
constexpr std::string_view kCookieBlanks = " \t";

// RFC 6265 / RFC 2616 token: visible ASCII except separators.
bool isToken(std::string_view name) {
  constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c >= 0x7f || kSeparators.find(char(c)) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// RFC 6265 cookie-octet: visible ASCII except DQUOTE, comma, semicolon and
// backslash.
bool isCookieOctet(unsigned char c) {
  return c == 0x21 || (c >= 0x23 && c <= 0x2b) || (c >= 0x2d && c <= 0x3a) ||
         (c >= 0x3c && c <= 0x5b) || (c >= 0x5d && c <= 0x7e);
}

// cookie-value = *cookie-octet / DQUOTE *cookie-octet DQUOTE
bool isCookieValue(std::string_view value) {
  // The size test keeps a lone quote from serving as both ends; it then fails as a cookie octet.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  for (unsigned char c : value) {
    if (!isCookieOctet(c)) return false;
  }
  return true;
}

std::string_view trimBlanks(std::string_view text) {
  auto begin = text.find_first_not_of(kCookieBlanks);
  if (begin == std::string_view::npos) return {};
  auto end = text.find_last_not_of(kCookieBlanks);
  return text.substr(begin, end - begin + 1);
}

}  // namespace

std::vector<Cookie> CommonUtil::strToCookies(std::string_view text) {
  // The desktop application hands cookies over as "name=value; name=value":
  // each piece is trimmed of the blanks around it before it is checked.
  std::vector<Cookie> cookies;
  while (true) {
    auto semicolon = text.find(';');
    std::string_view piece = trimBlanks(text.substr(0, semicolon));
    // Only the first '=' separates, so "a=b=c" gives the name "a" and the value "b=c". "a=" is
    // kept with an empty value, while "a = b" is dropped because the name still ends in a blank.
    auto equals = piece.find('=');
    if (equals != std::string_view::npos) {
      std::string_view name = piece.substr(0, equals);
      std::string_view value = piece.substr(equals + 1);
      if (isToken(name) && isCookieValue(value)) {
        cookies.push_back({std::string(name), std::string(value)});
      }
    }
    if (semicolon == std::string_view::npos) break;
    text.remove_prefix(semicolon + 1);
  }
  return cookies;
}

std::string CommonUtil::generateMd5(std::string_view text) {
  QByteArray digest = QCryptographicHash::hash(QByteArrayView(text.data(), qsizetype(text.size())),
                                               QCryptographicHash::Md5);
  return digest.toHex().toStdString();
}

std::string CommonUtil::generateCacheKey(std::string_view url) {
  QUrl address(QString::fromUtf8(url.data(), qsizetype(url.size())), QUrl::StrictMode);
  // An address that strict parsing refuses has no dependable path, so its whole text is hashed.
  if (!address.isValid()) return generateMd5(url);
  // Host and query stay out of the key, so two addresses with the path /v/1.ts share one key even
  // when their queries differ.
  return generateMd5(address.path(QUrl::FullyEncoded).toStdString());
}

bool CommonUtil::isNetworkUrl(std::optional<std::string_view> text) {
  return text && (text->starts_with(kHttpPrefix) || text->starts_with(kHttpsPrefix));
}

}  // namespace vorna
