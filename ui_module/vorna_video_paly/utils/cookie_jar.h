#pragma once

#include <QList>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QUrl>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Cookies of the request service: an in-memory jar with the host, domain,
// path and expiry rules of QNetworkCookieJar (never installed on a QNAM),
// and the readers of cookie texts. UI event loop only.
namespace vorna {

class CookieJar : public QNetworkCookieJar {
 public:
  // The cookies that a request to `url` carries.
  QList<QNetworkCookie> loadForRequest(const QUrl& url) const { return cookiesForUrl(url); }
  // Keeps the cookies for `url`; a cookie of the same name, domain and path
  // replaces the kept one.
  void saveFromResponse(const QUrl& url, const QList<QNetworkCookie>& cookies) {
    setCookiesFromUrl(cookies, url);
  }
  void clear() { setAllCookies({}); }
};

// A cookie text that cannot be read.
class CookieFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads one "name=value[; attribute...]" piece: name before the first "=",
// value after it, both trimmed. Throws CookieFormatError for a piece without
// "=", an empty or invalid name, or an invalid value (blank, comma, ";",
// backslash, inner double quote or control characters).
QNetworkCookie parseCookiePiece(std::string_view piece);

// Splits set-cookie header values into cookie pieces: at a comma that is
// followed by "=" before the next ";" (the comma of an expiry date does not
// split); empty pieces are dropped.
std::vector<std::string> splitSetCookie(std::string_view value);

}  // namespace vorna
