#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vorna_video_paly/utils/call_result.h"
#include "vorna_video_paly/utils/cookie_jar.h"
#include "vorna_video_paly/utils/dio_client.h"
#include "vorna_video_paly/utils/json_value.h"

namespace vorna {

// The request method of a call.
enum class DioMethod { get, post, put, delete_, patch, head };

// "DioMethod.<name>".
std::string toString(DioMethod method);
// "get", "post", ...
std::string methodText(DioMethod method);

// Named arguments of DioService::request.
struct RequestArgs {
  std::optional<std::string> baseUrl;             // BASE_URL when absent
  std::shared_ptr<dio::CancelToken> cancelToken;  // the shared token when absent
  std::optional<Json> data;
  DioMethod method = DioMethod::get;
  std::optional<dio::Options> options;
  JsonMap query;
};

// Whether the address's host is one of the hosts of the current service
// environment (the four addresses of Config). Only those hosts get cookies.
bool isServiceHost(std::string_view url);

// The module's one HTTP client (`service`): every call to the cloud-drive,
// note and upload services goes through it. In front of the client sit, in
// this order, the common query parameters, the cookies, the retries and the
// API monitor. The client is created at the first request. UI event loop only.
class DioService {
 public:
  // Retried statuses of the retry interceptor.
  static constexpr int kRetryableStatuses[] = {408, 429, 504, 598, 599, 522, 524};
  static constexpr std::chrono::milliseconds kTimeout{15000};

  DioService();
  virtual ~DioService();

  // One call: the answer, or the request error after the retries as the
  // call's error. Every service call of the module awaits one of these two.
  QCoro::Task<CallResult<dio::Response>> call(std::string path, RequestArgs args = {});
  // A call to the note host, with the desktop application's cookie text and
  // the web drive referer.
  QCoro::Task<CallResult<dio::Response>> noteCall(std::string path, JsonMap query,
                                                  std::optional<Json> data = std::nullopt,
                                                  DioMethod method = DioMethod::get);

  // The client's own form of the two calls, under them: sends one request;
  // `path` is appended to the base URL. Fails with dio::DioException after
  // the retries.
  virtual QCoro::Task<dio::Response> request(std::string path, RequestArgs args = {});
  virtual QCoro::Task<dio::Response> noteRequest(std::string path, JsonMap query,
                                                 std::optional<Json> data = std::nullopt,
                                                 DioMethod method = DioMethod::get);

  // Splits the desktop application's cookie text ("name=value; ...") into
  // cookies and stores them in the cookie jar for `url`, so that every later
  // request there carries them.
  virtual void setCookies(const std::string& url, std::string_view text);

  // The headers for loading drive content outside this client: User-Agent,
  // the cookie text (only for a service host) and the referer.
  static std::map<std::string, std::string> getCloudDriveHeaders(std::string_view targetUrl);

  // The base URL of every request: the API host of the service environment,
  // copied at its first use (after start-up has chosen the environment).
  static const std::string& BASE_URL();
  // The shared in-memory cookie jar.
  static CookieJar& _cookieJar();

  static DioService& instance();
  // nullptr restores the built-in instance.
  static void setInstance(std::shared_ptr<DioService> service);

 protected:
  // Shared with the requests under way, which keep it (and its interceptors)
  // alive when the service is replaced or destroyed before they end.
  std::shared_ptr<dio::HttpClient> client();

 private:
  std::shared_ptr<dio::HttpClient> m_client;
  std::shared_ptr<dio::CancelToken> m_cancelToken;
};

inline DioService& service() {
  return DioService::instance();
}

// Sets the common query parameters of every request.
class PreHandleInterceptor : public dio::Interceptor {
 public:
  QCoro::Task<dio::RequestStep> onRequest(dio::RequestOptions options) override;
  static void setPexaParams(dio::RequestOptions& options);
};

// The only cookie path of the client: adds the "cookie" header from the
// request's own header and the jar, and keeps set-cookie answers of service
// hosts.
class CookieManager : public dio::Interceptor {
 public:
  explicit CookieManager(CookieJar& jar) : m_jar(jar) {}

  QCoro::Task<dio::RequestStep> onRequest(dio::RequestOptions options) override;
  QCoro::Task<dio::ResponseStep> onResponse(dio::Response response) override;
  QCoro::Task<dio::ErrorStep> onError(dio::DioException error) override;

  // Cookies without a path first, then longer paths first; "name=value"
  // joined with "; ".
  static std::string getCookies(QList<QNetworkCookie> cookies);

 private:
  void _saveCookies(const dio::Response& response);
  CookieJar& m_jar;
};

// The API monitor: reports failed requests (and, with report-all, the
// successful ones) as monitor records. Its switches are read when it is
// created.
class DioLogInterceptor : public dio::Interceptor {
 public:
  static constexpr const char* kStartTime = "startTime";

  DioLogInterceptor();

  QCoro::Task<dio::RequestStep> onRequest(dio::RequestOptions options) override;
  QCoro::Task<dio::ResponseStep> onResponse(dio::Response response) override;
  QCoro::Task<dio::ErrorStep> onError(dio::DioException error) override;

  static bool isSuccess(const dio::Response& response);
  static bool isFail(const dio::Response& response) { return !isSuccess(response); }

  // Limits reports of failures without an answer: the first five are
  // reported; from then on only every fifth (6, 11, ...) asks the
  // connectivity, and is reported (restarting the count) when connected.
  static QCoro::Task<bool> _nullRespCheck();
  static void resetNullRespCountForTesting();

 private:
  QCoro::Task<> _reportReq(const dio::RequestOptions& options,
                           const std::optional<dio::Response>& response, bool failed);

  bool m_enabled = false;
  bool m_reportAll = false;
};

// The request of a response as a command line (upload logging). Secret
// headers are left out.
std::string curl(const dio::Response& response);

}  // namespace vorna
