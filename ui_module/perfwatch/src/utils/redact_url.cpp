/*
 * Filters credential-like parameters out of addresses as plain text, without a URL parser.
 * redactUrl cuts out the part between the first "?" and the fragment, redactQuery goes through it
 * one parameter at a time, and isSecretQueryName judges each name on a decoded copy. Nothing is
 * re-encoded, so what is kept stays byte for byte as given.
 */
#include "perfwatch/src/utils/redact_url.h"

#include <QByteArray>
#include <algorithm>
#include <array>
#include <cctype>

namespace perfwatch {
namespace {

constexpr std::array<std::string_view, 10> kSecretNameParts{
    "token", "sign", "auth", "secret", "pwd", "passw", "ticket", "session", "cred", "key"};

std::string lowerDecoded(std::string_view name) {
  // Decoding comes before lower-casing, since an escape may yield a capital: "%54oken" becomes
  // "Token", then "token".
  std::string plain =
      QByteArray::fromPercentEncoding(QByteArray(name.data(), static_cast<qsizetype>(name.size())))
          .toStdString();
  std::transform(plain.begin(), plain.end(), plain.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return plain;
}

}  // namespace

bool isSecretQueryName(std::string_view name) {
  const std::string lower = lowerDecoded(name);
  return std::any_of(kSecretNameParts.begin(), kSecretNameParts.end(),
                     [&](std::string_view part) { return lower.find(part) != std::string::npos; });
}

std::string redactQuery(std::string_view query) {
  std::string kept;
  std::size_t begin = 0;
  // The "<=" allows a last round at the very end, as after "a=1&", where the empty parameter is
  // skipped; begin then becomes size + 1 and ends the loop.
  while (begin <= query.size()) {
    std::size_t end = query.find('&', begin);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view parameter = query.substr(begin, end - begin);
    const std::string_view name = parameter.substr(0, parameter.find('='));
    if (!parameter.empty() && !isSecretQueryName(name)) {
      if (!kept.empty()) kept += '&';
      kept += parameter;
    }
    begin = end + 1;
  }
  return kept;
}

std::string redactUrl(std::string_view url) {
  // Without a "#" this is the whole length, so the fragment appended below is empty. A "?" behind
  // the "#" belongs to the fragment and starts no query.
  const std::size_t fragment = std::min(url.find('#'), url.size());
  const std::size_t mark = url.substr(0, fragment).find('?');
  if (mark == std::string_view::npos) return std::string(url);
  const std::string query = redactQuery(url.substr(mark + 1, fragment - mark - 1));
  std::string redacted(url.substr(0, mark));
  if (!query.empty()) redacted += "?" + query;
  redacted += url.substr(fragment);
  return redacted;
}

}  // namespace perfwatch
