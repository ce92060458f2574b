/*
 * Runs HTTP requests through a chain of interceptors on top of a Qt network manager. request()
 * merges the client's options with those of the call and hands them to fetch(), which runs the
 * onRequest hooks, sends, and then runs the onResponse hooks or, after a failure, the onError
 * hooks. send() does the network exchange itself, with redirects, time-outs and cancelling.
 * RetryInterceptor closes the loop: its onError calls fetch() again with an attempt counter in the
 * options, so a retry passes through the whole chain anew.
 */
#include "vorna_video_paly/utils/dio_client.h"

#include <qcoro/qcorosignal.h>
#include <tulo/clock.h>
#include <tulo/event_loop.h>
#include <tulo/ui/http_overrides.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <algorithm>
#include <array>
#include <cctype>

namespace vorna::dio {
namespace {

// One send() makes at most six requests: the first and five followed redirects. A sixth redirect
// answer is returned as it is, and fetch() then treats its status as a failure.
constexpr int kMaxRedirects = 5;
constexpr std::array<int, 5> kRedirectStatuses{301, 302, 303, 307, 308};

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters of b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

std::string upperCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// A text goes in bare, without the quotes that dump() would add; 5 gives "5", true gives "true"
// and null an empty value.
std::string queryText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return std::string();
  return value.dump();
}

bool isSuccessStatus(const std::optional<int>& status) {
  return status && *status >= 200 && *status < 300;
}

// An absent value and a JSON null both mean no body. A text is sent as it stands, anything else as
// its JSON form.
std::optional<QByteArray> encodeBody(const std::optional<Json>& data) {
  if (!data || data->is_null()) return std::nullopt;
  if (data->is_string()) return QByteArray::fromStdString(data->get<std::string>());
  return QByteArray::fromStdString(data->dump());
}

// The headers of an answer; QNAM joins repeated set-cookie lines with "\n".
HttpHeaders headersOf(const QNetworkReply& reply) {
  HttpHeaders headers;
  for (const auto& [name, value] : reply.rawHeaderPairs()) {
    // Lower-case keys let the look-ups below use fixed names such as "location", however the
    // server spelled them.
    const std::string key = lowerCase(name.toStdString());
    if (key == "set-cookie") {
      for (const auto& line : value.split('\n')) {
        if (!line.isEmpty()) headers[key].push_back(line.toStdString());
      }
    } else {
      headers[key].push_back(value.toStdString());
    }
  }
  return headers;
}

bool isJsonContentType(const HttpHeaders& headers) {
  auto found = headers.find("content-type");
  if (found == headers.end() || found->second.empty()) return false;
  const std::string type = lowerCase(found->second.front());
  // A substring match, so "application/problem+json; charset=utf-8" counts as well.
  return type.find("json") != std::string::npos;
}

// Errors of QNAM that come with a complete HTTP answer: everything but the
// network and proxy errors (1-199), which also end an answer cut short.
bool isHttpLevelError(QNetworkReply::NetworkError error) {
  // A 404 arrives as ContentNotFoundError (203) and passes, so its status reaches fetch(); an
  // aborted reply has OperationCanceledError (5) and does not.
  const int code = static_cast<int>(error);
  return code == 0 || code >= 200;
}

// Whether the body is shorter than the length its answer announced. The
// network stack may end a transfer that the server closed early as if it
// were complete, when it sees the close together with the headers. Answers
// without a body (HEAD, 1xx, 204, 304) and bodies the stack decoded (a
// content encoding) are not measured.
bool cutShort(const QNetworkReply& reply, const std::string& method, int status,
              qsizetype received) {
  if (method == "HEAD" || status < 200 || status == 204 || status == 304) return false;
  if (reply.hasRawHeader("content-encoding")) return false;
  if (!reply.hasRawHeader("content-length")) return false;
  bool ok = false;
  const qlonglong announced = reply.rawHeader("content-length").trimmed().toLongLong(&ok);
  // With 10 announced and 7 received the answer is cut short; a length that is not a number is
  // ignored.
  return ok && received < announced;
}

DioException cancelError(const RequestOptions& options) {
  const std::string reason = options.cancelToken ? options.cancelToken->reason() : "cancelled";
  return DioException(DioExceptionType::cancel, options, "The request was cancelled: " + reason);
}

bool cancelled(const RequestOptions& options) {
  return options.cancelToken && options.cancelToken->isCancelled();
}

// A DioException keeps its type, response and options; any other exception becomes type `other`
// with the options at hand.
DioException wrapFailure(const RequestOptions& options, const std::exception& failure) {
  if (auto* dio = dynamic_cast<const DioException*>(&failure)) return *dio;
  return DioException(DioExceptionType::other, options, failure.what());
}

}  // namespace

std::string toString(DioExceptionType type) {
  // Indexed by the enumerator's value, so the order must match the declaration of
  // DioExceptionType.
  static constexpr std::array<const char*, 6> names{
      "connectTimeout", "sendTimeout", "receiveTimeout", "response", "cancel", "other"};
  return std::string("DioExceptionType.") + names[static_cast<std::size_t>(type)];
}

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

Headers::Headers(std::initializer_list<std::pair<std::string, std::string>> entries) {
  for (const auto& [name, value] : entries) set(name, value);
}

// Keeps one entry per name, ignoring case. A replaced entry keeps its place and the spelling of
// the name it was first added with.
void Headers::set(const std::string& name, std::string value) {
  for (auto& entry : m_entries) {
    if (equalsIgnoreCase(entry.first, name)) {
      entry.second = std::move(value);
      return;
    }
  }
  m_entries.emplace_back(name, std::move(value));
}

std::optional<std::string> Headers::get(std::string_view name) const {
  for (const auto& entry : m_entries) {
    if (equalsIgnoreCase(entry.first, name)) return entry.second;
  }
  return std::nullopt;
}

void Headers::remove(std::string_view name) {
  std::erase_if(m_entries, [&](const auto& entry) { return equalsIgnoreCase(entry.first, name); });
}

void CancelToken::cancel(std::string reason) {
  // Only the first call counts: later ones neither change the reason nor notify again.
  if (m_cancelled) return;
  m_cancelled = true;
  m_reason = std::move(reason);
  // The listeners are moved out before they run, so one that adds or removes a listener does not
  // change the container being walked.
  auto listeners = std::move(m_listeners);
  m_listeners.clear();
  for (auto& [id, listener] : listeners) listener();
}

// A listener added after cancel() is stored but not called; fetch() therefore tests the token
// itself before send() registers one.
std::uint64_t CancelToken::onCancel(std::function<void()> listener) {
  const auto id = m_nextId++;
  m_listeners.emplace(id, std::move(listener));
  return id;
}

// An unknown id does nothing, which send() relies on when cancel() has already emptied the list.
void CancelToken::removeListener(std::uint64_t id) {
  m_listeners.erase(id);
}

// Joins base and path with a single slash: "base/" with "/list" and "base" with "list" both give
// "base/list". A path that is already a full http or https address ignores baseUrl.
QUrl RequestOptions::uri() const {
  std::string url;
  if (path.starts_with("http://") || path.starts_with("https://")) {
    url = path;
  } else if (!baseUrl.empty() && baseUrl.back() == '/' && path.starts_with('/')) {
    url = baseUrl + path.substr(1);
  } else if (!baseUrl.empty() && baseUrl.back() != '/' && !path.empty() && !path.starts_with('/')) {
    url = baseUrl + "/" + path;
  } else {
    url = baseUrl + path;
  }
  QUrl result(QString::fromStdString(url));
  if (queryParameters.is_object() && !queryParameters.empty()) {
    // The parameters are added after a query that the path already carries. Each key and value is
    // encoded on its own, so a value "a&b" becomes "a%26b" and cannot start a new parameter.
    QByteArray query = result.query(QUrl::FullyEncoded).toUtf8();
    for (const auto& [key, value] : queryParameters.items()) {
      if (!query.isEmpty()) query += '&';
      query += QUrl::toPercentEncoding(QString::fromStdString(key)) + '=' +
               QUrl::toPercentEncoding(QString::fromStdString(queryText(value)));
    }
    result.setQuery(QString::fromUtf8(query), QUrl::StrictMode);
  }
  return result;
}

DioException::DioException(DioExceptionType type, RequestOptions requestOptions,
                           std::string message, std::optional<Response> response)
    : std::runtime_error(std::move(message)),
      type(type),
      requestOptions(std::move(requestOptions)),
      response(std::move(response)) {}

// The default hooks hand their argument on unchanged, so an interceptor overrides just the steps
// it needs.
QCoro::Task<RequestStep> Interceptor::onRequest(RequestOptions options) {
  co_return options;
}
QCoro::Task<ResponseStep> Interceptor::onResponse(Response response) {
  co_return response;
}
QCoro::Task<ErrorStep> Interceptor::onError(DioException error) {
  co_return error;
}

HttpClient::HttpClient() : m_network(tulo::ui::createHttpClient()) {
  // Cookies are the interceptors' business; redirects are followed here.
  m_network->setCookieJar(nullptr);
  m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HttpClient::~HttpClient() {
  // Deletion waits for the event loop, so a client destroyed from within one of the manager's
  // signals does not delete the manager in the middle of that call.
  m_network->deleteLater();
}

QCoro::Task<Response> HttpClient::request(std::string path, std::optional<Json> data, Json query,
                                          std::shared_ptr<CancelToken> cancelToken,
                                          Options callOptions) {
  RequestOptions request;
  request.method = upperCase(callOptions.method.value_or("GET"));
  request.baseUrl = options.baseUrl;
  request.path = std::move(path);
  request.queryParameters = std::move(query);
  request.data = std::move(data);
  request.headers = options.headers;
  // Set after the client's headers, so a header of the call replaces the client's header of the
  // same name.
  for (const auto& [name, value] : callOptions.headers.entries()) request.headers.set(name, value);
  request.extra = std::move(callOptions.extra);
  request.cancelToken = std::move(cancelToken);
  request.connectTimeout = options.connectTimeout;
  request.receiveTimeout = options.receiveTimeout;
  // The task is named, not a temporary of the co_await: g++ 12 may destroy
  // such temporaries (and the arguments inside them) twice.
  QCoro::Task<Response> fetched = fetch(std::move(request));
  co_return co_await std::move(fetched);
}

QCoro::Task<Response> HttpClient::fetch(RequestOptions options) {
  // The options before any onRequest hook changed them. A retry starts from these, because it runs
  // the hooks again and would otherwise apply their changes twice.
  const RequestOptions started = options;
  std::optional<DioException> error;
  std::optional<Response> response;

  for (const auto& interceptor : interceptors) {
    // Tested before each hook, since the token may be cancelled while the previous hook was
    // waiting.
    if (cancelled(options)) {
      error = cancelError(options);
      break;
    }
    try {
      QCoro::Task<RequestStep> pending = interceptor->onRequest(options);
      RequestStep step = co_await std::move(pending);
      if (auto* next = std::get_if<RequestOptions>(&step)) {
        options = std::move(*next);
        continue;
      }
      // An answer from a hook ends the fetch at once: nothing is sent and no onResponse hook sees
      // it.
      if (auto* answer = std::get_if<Response>(&step)) co_return std::move(*answer);
      error = std::get<DioException>(std::move(step));
    } catch (const std::exception& failure) {
      error = wrapFailure(options, failure);
    }
    break;
  }

  if (!error) {
    if (cancelled(options)) {
      error = cancelError(options);
    } else {
      try {
        QCoro::Task<Response> sent = send(options);
        response = co_await std::move(sent);
        // The exchange worked but the status is outside 200 to 299. The error carries the
        // response, so the onError hooks can still read its status and body.
        if (!isSuccessStatus(response->statusCode)) {
          error = DioException(
              DioExceptionType::response, options,
              "The request failed with status " + std::to_string(response->statusCode.value_or(0)),
              response);
        }
      } catch (const std::exception& failure) {
        error = wrapFailure(options, failure);
      }
    }
  }

  if (!error) {
    // Each hook receives what the previous one returned, in list order. A failure here stops this
    // loop and goes through the onError hooks of the whole list, including interceptors whose
    // onResponse has already succeeded.
    for (const auto& interceptor : interceptors) {
      try {
        QCoro::Task<ResponseStep> pending = interceptor->onResponse(std::move(*response));
        ResponseStep step = co_await std::move(pending);
        if (auto* next = std::get_if<Response>(&step)) {
          response = std::move(*next);
          continue;
        }
        error = std::get<DioException>(std::move(step));
      } catch (const std::exception& failure) {
        error = wrapFailure(options, failure);
      }
      break;
    }
    if (!error) co_return std::move(*response);
  }

  // Filled only when absent: an error coming out of a nested fetch() of a retry keeps the options
  // of its own attempt, with their counter.
  if (!error->attemptOptions) error->attemptOptions = started;
  for (const auto& interceptor : interceptors) {
    try {
      QCoro::Task<ErrorStep> pending = interceptor->onError(std::move(*error));
      ErrorStep step = co_await std::move(pending);
      // A hook can turn the failure into an answer; the remaining onError hooks are then skipped.
      if (auto* answer = std::get_if<Response>(&step)) co_return std::move(*answer);
      error = std::get<DioException>(std::move(step));
    } catch (const std::exception& failure) {
      error = wrapFailure(options, failure);
    }
    // Repeated after each hook, which may have returned or thrown a fresh error without these
    // options.
    if (!error->attemptOptions) error->attemptOptions = started;
  }
  throw std::move(*error);
}

QCoro::Task<Response> HttpClient::send(RequestOptions options) {
  QUrl url = options.uri();
  std::string method = upperCase(options.method);
  std::optional<QByteArray> body = encodeBody(options.data);
  // A body-less POST, PUT, ... still says its length, which servers expect.
  if (!body && method != "GET" && method != "HEAD") body = QByteArray("");
  // A working copy: a redirect may remove headers from it, while the options reported in errors
  // and in the response stay complete.
  Headers headers = options.headers;

  for (int redirects = 0;; ++redirects) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : headers.entries()) {
      request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    }
    QPointer<QNetworkReply> reply =
        body ? m_network->sendCustomRequest(request, QByteArray::fromStdString(method), *body)
             : m_network->sendCustomRequest(request, QByteArray::fromStdString(method));

    // One engine-clock timer guards the attempt: before the request has been
    // sent it is the connect time-out, afterwards the receive time-out,
    // restarted whenever data arrives.
    std::optional<DioExceptionType> timedOut;
    bool sent = false;
    tulo::Timer guard;
    // The abort is queued, not called directly, because abort() emits finished and would resume
    // this coroutine inside the timer callback or the loop of CancelToken::cancel(). The inner
    // check covers a reply deleted before the task runs.
    const auto abortLater = [reply] {
      tulo::postTask(reply.data(), [reply] {
        if (reply) reply->abort();
      });
    };
    // Replaces the running timer. A limit of zero or less means no time-out and also stops the
    // earlier timer, so the connect limit does not run on once the request has been sent. With a
    // receive limit of 3000 ms, a long download continues as long as no gap between data reaches
    // 3000 ms.
    auto arm = [&](std::chrono::milliseconds limit) {
      if (limit.count() <= 0) {
        guard.cancel();
        return;
      }
      guard = tulo::Timer::singleShot(limit, [&timedOut, &sent, abortLater] {
        timedOut = sent ? DioExceptionType::receiveTimeout : DioExceptionType::connectTimeout;
        abortLater();
      });
    };
    arm(options.connectTimeout);
    QObject::connect(reply, &QNetworkReply::requestSent, reply, [&] {
      sent = true;
      arm(options.receiveTimeout);
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [&](qint64, qint64) { arm(options.receiveTimeout); });
    std::uint64_t cancelListener = 0;
    if (options.cancelToken) cancelListener = options.cancelToken->onCancel(abortLater);

    co_await qCoro(reply.data(), &QNetworkReply::finished);
    // The timer and the signal handlers refer to locals of this pass, while the reply lives on
    // until the event loop deletes it. They are detached here, before those locals end; the cancel
    // listener is removed too, so that redirects do not pile up listeners on the token.
    guard.cancel();
    if (options.cancelToken) options.cancelToken->removeListener(cancelListener);
    reply->deleteLater();
    QObject::disconnect(reply, nullptr, reply, nullptr);

    // A reply that completed before the queued abort ran is kept.
    if (timedOut && reply->error() == QNetworkReply::OperationCanceledError) {
      const bool connect = *timedOut == DioExceptionType::connectTimeout;
      throw DioException(*timedOut, options,
                         connect ? "The connection timed out" : "The answer timed out");
    }
    // Unlike a late time-out, a cancel discards even a reply that has completed.
    if (cancelled(options)) throw cancelError(options);

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without a status no HTTP answer arrived at all; with one, a network error still means that
    // the answer is incomplete.
    if (!status.isValid() || !isHttpLevelError(reply->error())) {
      throw DioException(DioExceptionType::other, options, reply->errorString().toStdString());
    }

    Response response;
    response.statusCode = status.toInt();
    response.statusMessage =
        reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString();
    response.headers = headersOf(*reply);
    const QByteArray received = reply->readAll();
    if (cutShort(*reply, method, *response.statusCode, received.size())) {
      throw DioException(DioExceptionType::other, options,
                         "The connection closed before the whole answer arrived");
    }
    response.body = received.toStdString();
    response.realUri = url;

    // Other methods are not followed: a redirected POST comes back with its 3xx status, which
    // fetch() reports as a response error.
    const bool followable = method == "GET" || method == "HEAD";
    const bool redirect = std::find(kRedirectStatuses.begin(), kRedirectStatuses.end(),
                                    *response.statusCode) != kRedirectStatuses.end();
    auto location = response.headers.find("location");
    if (followable && redirect && location != response.headers.end() && !location->second.empty() &&
        redirects < kMaxRedirects) {
      // Resolving against the current address also handles a relative location such as "/b".
      const QUrl next = url.resolved(QUrl(QString::fromStdString(location->second.front())));
      // Credentials stay with the host they were meant for.
      if (next.host().compare(url.host(), Qt::CaseInsensitive) != 0) {
        // The removal lasts for the rest of the chain, even when a later redirect leads back to
        // the first host.
        headers.remove("cookie");
        headers.remove("authorization");
      }
      url = next;
      // The next pass has its own reply and timer, so the time limits apply to each hop and not to
      // the whole chain.
      continue;
    }

    if (!response.body.empty() && isJsonContentType(response.headers)) {
      // With exceptions turned off, bad input gives a discarded value, which is tested next.
      response.data = Json::parse(response.body, nullptr, false);
      if (response.data.is_discarded()) {
        DioException failure(DioExceptionType::other, options, "The answer is not valid JSON");
        // Tells shouldRetry() not to repeat the request over an unreadable body.
        failure.dataFormatError = true;
        throw failure;
      }
    } else if (!response.body.empty()) {
      // A body of another content type is kept as a JSON text value; an empty body leaves data
      // untouched.
      response.data = response.body;
    }
    response.requestOptions = std::move(options);
    co_return response;
  }
}

// There is one retry per delay: {1000 ms, 3000 ms} waits one second before the first and three
// before the second, then gives up.
RetryInterceptor::RetryInterceptor(HttpClient& client,
                                   std::vector<std::chrono::milliseconds> delays,
                                   std::set<int> statuses)
    : m_client(client), m_delays(std::move(delays)), m_statuses(std::move(statuses)) {}

bool RetryInterceptor::shouldRetry(const DioException& error) const {
  switch (error.type) {
    case DioExceptionType::cancel:
      return false;
    case DioExceptionType::response: {
      const auto status = error.response ? error.response->statusCode : std::nullopt;
      // A failed status is retried only when it is in the configured set; a missing one is retried
      // too.
      return !status || m_statuses.contains(*status);
    }
    default:
      // Time-outs and broken connections are worth another try; an answer in a bad format is not.
      return !error.dataFormatError;
  }
}

// Retries by recursion: the nested fetch() runs this hook again when it fails. With two delays,
// counter 0 waits for the first and fetches with 1, a failure there waits for the second and
// fetches with 2, and a failure with 2 is returned, since no delay is left.
QCoro::Task<ErrorStep> RetryInterceptor::onError(DioException error) {
  // The options from before the onRequest hooks are preferred, as the nested fetch() runs those
  // hooks again.
  RequestOptions options = error.attemptOptions.value_or(error.requestOptions);
  const auto found = options.extra.find(kAttemptExtra);
  const std::size_t attempt =
      found == options.extra.end() ? 0 : static_cast<std::size_t>(found->get<std::int64_t>());
  if (attempt >= m_delays.size() || !shouldRetry(error)) co_return error;

  co_await tulo::delay(m_delays[attempt]);
  // The wait itself is not interrupted by a cancel, so the token is tested once it is over.
  if (cancelled(options)) co_return cancelError(options);

  options.extra[kAttemptExtra] = static_cast<std::int64_t>(attempt + 1);
  std::optional<DioException> failed;
  try {
    QCoro::Task<Response> fetched = m_client.fetch(std::move(options));
    co_return co_await std::move(fetched);
  } catch (const DioException& again) {
    // This error already holds the options of the last attempt, and the fetch() that called this
    // hook leaves them in place.
    failed = again;
  }
  co_return std::move(*failed);
}

}  // namespace vorna::dio
