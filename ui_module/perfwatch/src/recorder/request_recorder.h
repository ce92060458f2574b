#pragma once

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "perfwatch/src/observer/timing_observer.h"
#include "perfwatch/src/utils/stopwatch.h"
#include "tulo/ui/http_overrides.h"

namespace perfwatch {

// The process-wide HTTP override of the monitor: every network manager made
// through it records each of its replies. It keeps the override that was in
// force before (or a default one) and applies what that one contributes, its
// proxies; Qt cannot wrap one manager in another.
class MyHttpOverrides : public tulo::ui::HttpOverrides {
 public:
  explicit MyHttpOverrides(std::shared_ptr<tulo::ui::HttpOverrides> previous);

  QNetworkAccessManager* createHttpClient(QObject* parent) override;
  QList<QNetworkProxy> findProxyFromEnvironment(const QNetworkProxyQuery& query) override;

  const std::shared_ptr<tulo::ui::HttpOverrides>& previous() const { return m_previous; }

 private:
  std::shared_ptr<tulo::ui::HttpOverrides> m_previous;
};

// A network manager that attaches an HttpClientRequestWithChecker to every
// reply it creates; the replies themselves are Qt's, unchanged.
class HttpClientWithChecker : public QNetworkAccessManager {
 public:
  using QNetworkAccessManager::QNetworkAccessManager;

 protected:
  QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                               QIODevice* outgoingData) override;
};

// Watches one reply, timed from the request's creation: when its status line
// and headers arrive it records a RequestUploadData (status code, "status " +
// code + ": " + reason phrase, cost); when it fails before any, one with
// status -1 and the error's text. A reply without a status code or reason
// phrase is not recorded. The record is pushed before the caller hears of the
// reply, which reaches it unchanged. Lives as a child of the reply.
class HttpClientRequestWithChecker : public QObject {
 public:
  HttpClientRequestWithChecker(QNetworkReply* reply, std::string method,
                               const QNetworkRequest& request, Stopwatch stopwatch);

 private:
  void checkResponse();
  void checkError();
  void record(std::int64_t statusCode, std::string message);

  QNetworkReply* m_reply;
  std::string m_address;
  std::string m_method;
  std::map<std::string, std::string> m_headers;
  Stopwatch m_stopwatch;
  bool m_done = false;
};

// Installs MyHttpOverrides as the process-wide HTTP override; subscribes to
// no event. Managers made before it are not watched.
class RequestRecorder : public BaseRecorder {
 public:
  RequestRecorder();
  // Puts the previous override back when its own is still in force.
  ~RequestRecorder() override;

  void onReceivedEvent(const PerformanceEvent&) override {}
  std::vector<EventKind> subscribedEventList() const override { return {}; }

 private:
  std::shared_ptr<tulo::ui::HttpOverrides> m_replaced;
  std::shared_ptr<MyHttpOverrides> m_installed;
};

// The method text of a request: the verb in lower case ("get", "post").
std::string requestMethodText(QNetworkAccessManager::Operation operation,
                              const QNetworkRequest& request);

}  // namespace perfwatch
