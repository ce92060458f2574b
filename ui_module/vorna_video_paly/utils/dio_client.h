#pragma once

#include <qcoro/qcorotask.h>

#include <QUrl>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vorna_video_paly/utils/http_headers.h"
#include "vorna_video_paly/utils/json_value.h"

class QNetworkAccessManager;

// The HTTP client facility of the module: QNetworkAccessManager behind an
// interceptor chain, with per-request options, cancellation tokens, typed
// errors, redirect following and a retry interceptor. Its time-outs and retry
// delays run on the engine clock. QNAM never loads or stores cookies itself:
// the interceptors own the cookie header. UI event loop only.
namespace vorna::dio {

enum class DioExceptionType {
  connectTimeout,
  sendTimeout,
  receiveTimeout,
  response,
  cancel,
  other
};

// "DioExceptionType.<name>".
std::string toString(DioExceptionType type);

// Request headers: names kept as given, looked up without regard to case.
class Headers {
 public:
  Headers() = default;
  Headers(std::initializer_list<std::pair<std::string, std::string>> entries);

  // Replaces a header of the same name (in its place) or appends one.
  void set(const std::string& name, std::string value);
  std::optional<std::string> get(std::string_view name) const;
  void remove(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& entries() const { return m_entries; }
  bool operator==(const Headers&) const = default;

 private:
  std::vector<std::pair<std::string, std::string>> m_entries;
};

// Cancels the requests that carry it. Shared by its holders; UI event loop.
class CancelToken {
 public:
  void cancel(std::string reason = "cancelled");
  bool isCancelled() const { return m_cancelled; }
  const std::string& reason() const { return m_reason; }

  // Called once when the token is cancelled; returns an id for removal.
  std::uint64_t onCancel(std::function<void()> listener);
  void removeListener(std::uint64_t id);

 private:
  bool m_cancelled = false;
  std::string m_reason;
  std::uint64_t m_nextId = 1;
  std::map<std::uint64_t, std::function<void()>> m_listeners;
};

// Options given with one call; absent values come from the client's base
// options.
struct Options {
  std::optional<std::string> method;
  Headers headers;
  Json extra = Json::object();
};

// The client-wide defaults.
struct BaseOptions {
  std::string baseUrl;
  std::chrono::milliseconds connectTimeout{0};  // 0: none
  std::chrono::milliseconds receiveTimeout{0};  // 0: none
  Headers headers;
};

// Everything one request is sent with. Interceptors may change it.
struct RequestOptions {
  std::string method = "GET";
  std::string baseUrl;
  std::string path;
  // JSON objects (a JSON value rather than its object type, so that options
  // stay assignable).
  Json queryParameters = Json::object();
  std::optional<Json> data;
  Headers headers;
  Json extra = Json::object();
  std::shared_ptr<CancelToken> cancelToken;
  std::chrono::milliseconds connectTimeout{0};
  std::chrono::milliseconds receiveTimeout{0};

  // The path appended to the base URL (an absolute path stands alone), with
  // the query parameters.
  QUrl uri() const;
};

struct Response {
  Json data;         // JSON body decoded, other bodies as a text, null when empty
  std::string body;  // the body as received
  std::optional<int> statusCode;
  std::string statusMessage;
  HttpHeaders headers;
  RequestOptions requestOptions;
  QUrl realUri;  // after redirects
};

class DioException : public std::runtime_error {
 public:
  DioException(DioExceptionType type, RequestOptions requestOptions, std::string message,
               std::optional<Response> response = std::nullopt);

  DioExceptionType type;
  RequestOptions requestOptions;
  std::optional<Response> response;
  // The cause is a body that could not be decoded.
  bool dataFormatError = false;
  // The options as the failing attempt was started with, before the request
  // steps changed them; a retry starts from these.
  std::optional<RequestOptions> attemptOptions;
};

// Continue with (changed) options, answer with a response, or reject.
using RequestStep = std::variant<RequestOptions, Response, DioException>;
// Continue with the response, or reject.
using ResponseStep = std::variant<Response, DioException>;
// Continue with the error, or answer with a response.
using ErrorStep = std::variant<DioException, Response>;

// One link of the chain. A step that throws ends the request with an error
// of kind `other` carrying the failure.
class Interceptor {
 public:
  virtual ~Interceptor() = default;
  virtual QCoro::Task<RequestStep> onRequest(RequestOptions options);
  virtual QCoro::Task<ResponseStep> onResponse(Response response);
  virtual QCoro::Task<ErrorStep> onError(DioException error);
};

// The configured client. A status outside 200-299 ends a request with an
// error of kind `response` carrying the response.
class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  BaseOptions options;
  std::vector<std::shared_ptr<Interceptor>> interceptors;

  // Builds the request from the base options (captured now) and the call's
  // arguments and runs it through the chain.
  QCoro::Task<Response> request(std::string path, std::optional<Json> data, Json query,
                                std::shared_ptr<CancelToken> cancelToken, Options callOptions);
  // Runs prepared options through the whole chain (also used by retries).
  QCoro::Task<Response> fetch(RequestOptions options);

 private:
  QCoro::Task<Response> send(RequestOptions options);
  QNetworkAccessManager* m_network;
};

// Retries a failed request through the whole chain after the given delays.
// An error of kind `response` is retried when its status is in `statuses` or
// when it has none; `cancel` never; the other kinds unless their cause is a
// body that could not be decoded. A request whose token is cancelled during
// a delay is not sent again and ends with a `cancel` error.
class RetryInterceptor : public Interceptor {
 public:
  static constexpr const char* kAttemptExtra = "ro_attempt";

  RetryInterceptor(HttpClient& client, std::vector<std::chrono::milliseconds> delays,
                   std::set<int> statuses);
  QCoro::Task<ErrorStep> onError(DioException error) override;

  bool shouldRetry(const DioException& error) const;

 private:
  HttpClient& m_client;
  std::vector<std::chrono::milliseconds> m_delays;
  std::set<int> m_statuses;
};

// Lower-case copy.
std::string lowerCase(std::string_view text);

}  // namespace vorna::dio
