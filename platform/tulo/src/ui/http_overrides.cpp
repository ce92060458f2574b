/*
 * Lets an application replace how network clients are created, and recognises headers whose values
 * are confidential. The free createHttpClient asks the current override, if one is set, and
 * otherwise makes a plain QNetworkAccessManager. The override sits in one unlocked static slot.
 */
#include "tulo/ui/http_overrides.h"

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <algorithm>
#include <array>
#include <cctype>

namespace tulo::ui {
namespace {

std::shared_ptr<HttpOverrides>& slot() {
  static std::shared_ptr<HttpOverrides> current;
  return current;
}

// Compared without regard to case and as whole names: "Set-Cookie" matches, "cookies" does not.
constexpr std::array<std::string_view, 4> kSecretHeaders{"cookie", "set-cookie", "authorization",
                                                         "proxy-authorization"};

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  // The length test must come first, as std::equal reads as many characters from b as a has.
  // Taking unsigned char matters because std::tolower is undefined for negative values.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

}  // namespace

QNetworkAccessManager* HttpOverrides::createHttpClient(QObject* parent) {
  return new QNetworkAccessManager(parent);
}

QList<QNetworkProxy> HttpOverrides::findProxyFromEnvironment(const QNetworkProxyQuery& query) {
  return QNetworkProxyFactory::proxyForQuery(query);
}

std::shared_ptr<HttpOverrides> HttpOverrides::current() {
  return slot();
}

// Passing null removes the override, and createHttpClient falls back to the plain manager.
void HttpOverrides::setCurrent(std::shared_ptr<HttpOverrides> overrides) {
  slot() = std::move(overrides);
}

QNetworkAccessManager* createHttpClient(QObject* parent) {
  // A copy: creating a client may replace the override.
  const std::shared_ptr<HttpOverrides> overrides = slot();
  return overrides ? overrides->createHttpClient(parent) : new QNetworkAccessManager(parent);
}

bool isSecretHeader(std::string_view name) {
  return std::any_of(kSecretHeaders.begin(), kSecretHeaders.end(),
                     [&](std::string_view secret) { return equalsIgnoreCase(secret, name); });
}

}  // namespace tulo::ui
