/*
 * Records the outcome of HTTP requests by replacing the process-wide override. RequestRecorder
 * installs MyHttpOverrides, whose managers attach a watcher to each reply they create; the watcher
 * listens to the reply's signals and pushes one record at most. Proxy lookups are passed on to the
 * override that was in force before. The watcher is a child of its reply and the previous override
 * is held by shared pointer, so neither needs separate clean-up.
 */
#include "perfwatch/src/recorder/request_recorder.h"

#include <QNetworkProxyFactory>
#include <cstdio>
#include <exception>

#include "perfwatch/src/data/performance_data_center.h"
#include "perfwatch/src/upload_data/upload_records.h"
#include "perfwatch/src/utils/redact_url.h"
#include "tulo/error_zone.h"

namespace perfwatch {
namespace {

// Asks an override for the proxies of each request.
class OverridesProxyFactory final : public QNetworkProxyFactory {
 public:
  explicit OverridesProxyFactory(std::shared_ptr<tulo::ui::HttpOverrides> overrides)
      : m_overrides(std::move(overrides)) {}
  QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
    return m_overrides->findProxyFromEnvironment(query);
  }

 private:
  // Shared, because a manager and its factory may outlive the MyHttpOverrides that made them.
  std::shared_ptr<tulo::ui::HttpOverrides> m_overrides;
};

std::string lowerCase(QByteArray text) {
  return text.toLower().toStdString();
}

}  // namespace

std::string requestMethodText(QNetworkAccessManager::Operation operation,
                              const QNetworkRequest& request) {
  switch (operation) {
    case QNetworkAccessManager::HeadOperation:
      return "head";
    case QNetworkAccessManager::GetOperation:
      return "get";
    case QNetworkAccessManager::PutOperation:
      return "put";
    case QNetworkAccessManager::PostOperation:
      return "post";
    case QNetworkAccessManager::DeleteOperation:
      return "delete";
    case QNetworkAccessManager::CustomOperation:
      // The verb comes from the request itself: a custom "PATCH" gives "patch", and a missing
      // attribute gives an empty text.
      return lowerCase(request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray());
    case QNetworkAccessManager::UnknownOperation:
      break;
  }
  return "";
}

// Falls back to a default override, so m_previous is never null and the proxy lookups can use it
// unchecked.
MyHttpOverrides::MyHttpOverrides(std::shared_ptr<tulo::ui::HttpOverrides> previous)
    : m_previous(previous ? std::move(previous) : std::make_shared<tulo::ui::HttpOverrides>()) {}

QNetworkAccessManager* MyHttpOverrides::createHttpClient(QObject* parent) {
  auto* client = new HttpClientWithChecker(parent);
  // The manager takes ownership of the factory, so it is not deleted here.
  client->setProxyFactory(new OverridesProxyFactory(m_previous));
  return client;
}

QList<QNetworkProxy> MyHttpOverrides::findProxyFromEnvironment(const QNetworkProxyQuery& query) {
  return m_previous->findProxyFromEnvironment(query);
}

QNetworkReply* HttpClientWithChecker::createRequest(Operation operation,
                                                    const QNetworkRequest& request,
                                                    QIODevice* outgoingData) {
  // Started before Qt creates the reply, so the recorded cost includes that creation.
  Stopwatch stopwatch;
  stopwatch.start();
  QNetworkReply* reply = QNetworkAccessManager::createRequest(operation, request, outgoingData);
  if (reply) {
    // Not a leak: the watcher makes the reply its parent and is deleted with it.
    new HttpClientRequestWithChecker(reply, requestMethodText(operation, request), request,
                                     stopwatch);
  }
  return reply;
}

HttpClientRequestWithChecker::HttpClientRequestWithChecker(QNetworkReply* reply, std::string method,
                                                           const QNetworkRequest& request,
                                                           Stopwatch stopwatch)
    : QObject(reply),
      m_reply(reply),
      // Credentials never reach a record: no login headers, no token-like
      // query parameters.
      m_address(redactUrl(request.url().toString(QUrl::FullyEncoded).toStdString())),
      m_method(std::move(method)),
      m_stopwatch(stopwatch) {
  for (const QByteArray& name : request.rawHeaderList()) {
    const std::string text = name.toStdString();
    // Secret headers are dropped here, before anything is stored, so record() can copy the map as
    // it is.
    if (tulo::ui::isSecretHeader(text)) continue;
    m_headers[text] = request.rawHeader(name).toStdString();
  }
  // Connected before the caller gets the reply, so these run first.
  connect(reply, &QNetworkReply::metaDataChanged, this, [this] { checkResponse(); });
  connect(reply, &QNetworkReply::errorOccurred, this, [this] { checkError(); });
  connect(reply, &QNetworkReply::finished, this, [this] { checkResponse(); });
}

// Reached from several signals of the same reply; m_done lets only the first one with a status
// code count. Without a status yet, the flag stays clear so that a later signal can still report.
void HttpClientRequestWithChecker::checkResponse() {
  if (m_done) return;
  const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) return;
  // One answer per reply: described now, or not at all.
  m_done = true;
  const QByteArray reason =
      m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
  if (reason.isEmpty()) return;
  const std::int64_t code = status.toLongLong();
  // Code 404 with the reason "Not Found" gives "status 404: Not Found".
  record(code, "status " + std::to_string(code) + ": " + reason.toStdString());
}

void HttpClientRequestWithChecker::checkError() {
  if (m_done) return;
  // Qt also signals an error for HTTP failures such as 404. Those have a status code and are
  // recorded as answers; only a failure without one, such as a refused connection, gets -1.
  if (m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
    checkResponse();
    return;
  }
  m_done = true;
  record(-1, m_reply->errorString().toStdString());
}

void HttpClientRequestWithChecker::record(std::int64_t statusCode, std::string message) {
  auto data = std::make_shared<RequestUploadData>();
  data->address = m_address;
  data->method = m_method;
  data->requestHeaders = m_headers;
  data->cost = m_stopwatch.elapsedMilliseconds();
  data->statusCode = statusCode;
  data->message = std::move(message);
  // Nothing may cross Qt's signal delivery.
  try {
    PerformanceDataCenter::instance().push(std::move(data));
  } catch (...) {
    std::fprintf(stderr, "perfwatch: request record dropped: %s\n",
                 tulo::describeException(std::current_exception()).c_str());
  }
}

// m_installed is built from m_replaced, so m_replaced must stay declared before it in the class.
RequestRecorder::RequestRecorder()
    : m_replaced(tulo::ui::HttpOverrides::current()),
      m_installed(std::make_shared<MyHttpOverrides>(m_replaced)) {
  tulo::ui::HttpOverrides::setCurrent(m_installed);
}

RequestRecorder::~RequestRecorder() {
  // If another override has been installed since, it stays in force; restoring over it would
  // silently remove it.
  if (tulo::ui::HttpOverrides::current() == m_installed) {
    tulo::ui::HttpOverrides::setCurrent(m_replaced);
  }
}

}  // namespace perfwatch
