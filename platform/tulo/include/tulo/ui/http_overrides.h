#pragma once

#include <QList>
#include <QNetworkProxy>
#include <memory>
#include <string_view>

class QNetworkAccessManager;
class QObject;

namespace tulo::ui {

// The process-wide HTTP client factory: every network manager of the UI
// module is made through createHttpClient, so that one override (a monitor,
// a proxy setting) reaches them all. Managers made before an override is
// installed keep what they were made with. Engine thread.
class HttpOverrides {
 public:
  virtual ~HttpOverrides() = default;

  // A new network manager owned by `parent` (or by the caller when null).
  // The default makes a plain one.
  virtual QNetworkAccessManager* createHttpClient(QObject* parent);
  // The proxies for a request; the default asks the application's proxy
  // setting.
  virtual QList<QNetworkProxy> findProxyFromEnvironment(const QNetworkProxyQuery& query);

  // The override in force; null when none was installed.
  static std::shared_ptr<HttpOverrides> current();
  // Null removes the override.
  static void setCurrent(std::shared_ptr<HttpOverrides> overrides);
};

// A network manager from the override in force, or a plain one without.
QNetworkAccessManager* createHttpClient(QObject* parent = nullptr);

// Whether a request or response header carries a login or a credential
// ("cookie", "set-cookie", "authorization", "proxy-authorization", in any
// case): such values are never logged, shown or recorded.
bool isSecretHeader(std::string_view name);

}  // namespace tulo::ui
