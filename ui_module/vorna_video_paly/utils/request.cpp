/*
 * Sends the module's HTTP requests and wraps them with shared query parameters, cookies, retries
 * and monitoring. call and noteCall run request and noteRequest and turn their DioException into
 * an error value; both paths end in one lazily created client whose interceptors do the rest. The
 * cookie jar, the base URL and the count of unanswered requests are shared by the whole process.
 * Cookies are tied to the service hosts: isServiceHost is asked before they are attached to a
 * request and before those of an answer are stored. Failed requests, and successful ones if so
 * configured, end as redacted monitor records.
 */
#include "vorna_video_paly/utils/request.h"

#include <QUrl>
#include <algorithm>
#include <array>

#include "tulo/ui/http_overrides.h"
#include "vorna_video_paly/args.h"
#include "vorna_video_paly/config/config.h"
#include "vorna_video_paly/desktop_channel.h"
#include "vorna_video_paly/launch_keys.h"
#include "vorna_video_paly/trelk/trelk.h"
#include "vorna_video_paly/utils/biz_dev_tools.h"
#include "vorna_video_paly/utils/cms.h"
#include "vorna_video_paly/utils/cms_keys.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/connectivity.h"
#include "vorna_video_paly/utils/console.h"
#include "vorna_video_paly/utils/instance_slot.h"
#include "vorna_video_paly/utils/log_redaction.h"
#include "vorna_video_paly/utils/request_keys.h"

namespace vorna {
namespace {

// Indexed by the numeric value of DioMethod, so the order has to follow the enum; delete_ is the
// fourth entry and gives "delete".
constexpr std::array<const char*, 6> kMethodNames{"get", "post", "put", "delete", "patch", "head"};
constexpr std::array<std::chrono::milliseconds, 3> kRetryDelays{
    std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(3)};

// Process-wide rather than per interceptor, so the count carries on when the service and its
// client are replaced.
std::int64_t g_nullRespCount = 0;

// A header value that would break the header block is not sent.
bool safeHeaderValue(std::string_view name, std::string_view value) {
  // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
  // would end before it.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos) return true;
  VnConsole::error("header " + std::string(name) + " dropped: its value holds CR, LF or NUL");
  return false;
}

// Lower case lets hosts be compared as plain text. An address without a host, such as the relative
// "a/b", gives an empty string.
std::string hostOf(std::string_view url) {
  return QUrl(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())))
      .host()
      .toLower()
      .toStdString();
}

// Gives nullopt both when no agent was passed at launch and when its value was dropped; callers
// then leave the header out.
std::optional<std::string> userAgent() {
  auto agent = args().get(launch_keys::kUserAgent);
  if (agent && !safeHeaderValue(request_keys::kUserAgentHeader, *agent)) return std::nullopt;
  return agent;
}

std::optional<std::string> safeCookieText() {
  const std::string& text = desktopChannel().cookieText();
  if (!safeHeaderValue(request_keys::kCookieHeader, text)) return std::nullopt;
  return text;
}

// The separator depends on what has been written so far, not on the position, so a skipped secret
// header leaves no blank line.
std::string headerLines(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string lines;
  for (const auto& [name, value] : headers) {
    if (tulo::ui::isSecretHeader(name)) continue;
    if (!lines.empty()) lines += '\n';
    lines += name + ": " + value;
  }
  return lines;
}

// A header with two values becomes two lines with the same name; the filter for secret headers in
// headerLines applies here as well.
std::string responseHeaderLines(const HttpHeaders& headers) {
  std::vector<std::pair<std::string, std::string>> flat;
  for (const auto& [name, values] : headers) {
    for (const auto& value : values) flat.emplace_back(name, value);
  }
  return headerLines(flat);
}

// A string body is returned as it is, because dump would put it in quotes and escape it.
std::string bodyText(const Json& data) {
  return data.is_string() ? data.get<std::string>() : data.dump();
}

// A body that is not an object also gives 0, so a caller that reads 0 as success has to check the
// body type itself, as isSuccess does.
std::int64_t bodyCode(const dio::Response& response) {
  if (!response.data.is_object()) return 0;
  return ToolsExt::getInt(response.data.get_ref<const JsonMap&>(), "code");
}

}  // namespace

std::string toString(DioMethod method) {
  static constexpr std::array<const char*, 6> names{"get",    "post",  "put",
                                                    "delete", "patch", "head"};
  return std::string("DioMethod.") + names[static_cast<std::size_t>(method)];
}

std::string methodText(DioMethod method) {
  return kMethodNames[static_cast<std::size_t>(method)];
}

bool isServiceHost(std::string_view url) {
  const std::string host = hostOf(url);
  // Without this check an address with no host would match a configured address that has none
  // either.
  if (host.empty()) return false;
  const std::string hosts[] = {hostOf(Config::apiHost()), hostOf(Config::noteApiHost()),
                               hostOf(Config::vornaUrl()), hostOf(Config::noteWebUrl())};
  // The whole host must be equal: a subdomain of a service host does not match, while scheme and
  // port play no part.
  return std::find(std::begin(hosts), std::end(hosts), host) != std::end(hosts);
}

// This token serves each request that brings none of its own, so cancelling it reaches them
// together.
DioService::DioService() : m_cancelToken(std::make_shared<dio::CancelToken>()) {}

DioService::~DioService() = default;

// Builds the client once, on first use. The base URL, the user agent and the monitor switches are
// therefore read at the first request, not when the service is constructed, and the user agent and
// switches then stay fixed for this client.
std::shared_ptr<dio::HttpClient> DioService::client() {
  if (m_client) return m_client;
  m_client = std::make_shared<dio::HttpClient>();
  auto& options = m_client->options;
  options.baseUrl = BASE_URL();
  options.connectTimeout = kTimeout;
  options.receiveTimeout = kTimeout;
  options.headers.set(std::string(request_keys::kContentTypeHeader),
                      std::string(request_keys::kJsonContentType));
  if (auto agent = userAgent())
    options.headers.set(std::string(request_keys::kUserAgentHeader), *agent);
  std::set<int> statuses(std::begin(kRetryableStatuses), std::end(kRetryableStatuses));
  // The retry interceptor is given the client itself, so the list is filled in after the client
  // exists.
  m_client->interceptors = {
      std::make_shared<PreHandleInterceptor>(),
      std::make_shared<CookieManager>(_cookieJar()),
      std::make_shared<dio::RetryInterceptor>(
          *m_client,
          std::vector<std::chrono::milliseconds>(kRetryDelays.begin(), kRetryDelays.end()),
          std::move(statuses)),
      std::make_shared<DioLogInterceptor>(),
  };
  return m_client;
}

// The base URL is assigned for each request, falling back to BASE_URL, so the address of an
// earlier note request does not stick to the shared client.
QCoro::Task<dio::Response> DioService::request(std::string path, RequestArgs args) {
  // Held until the answer: a request nobody awaits (a report) may outlive
  // this service.
  const std::shared_ptr<dio::HttpClient> http = client();
  // Captured by the client synchronously below, so concurrent requests with
  // other base URLs do not disturb each other.
  http->options.baseUrl = args.baseUrl.value_or(BASE_URL());
  dio::Options options = args.options.value_or(dio::Options{});
  // A method set in the options wins over args.method, which serves as the default.
  if (!options.method) options.method = methodText(args.method);
  auto token = args.cancelToken ? args.cancelToken : m_cancelToken;
  Json query(std::move(args.query));
  // Named, not a temporary of the co_await: g++ 12 may destroy such
  // temporaries (and the arguments inside them) twice.
  QCoro::Task<dio::Response> pending =
      http->request(std::move(path), std::move(args.data), std::move(query), std::move(token),
                    std::move(options));
  co_return co_await std::move(pending);
}

// Goes through the virtual request, so an override of that method sees the note calls too. The
// cookie text set here is not final: CookieManager::onRequest merges it with the cookies of the
// jar.
QCoro::Task<dio::Response> DioService::noteRequest(std::string path, JsonMap query,
                                                   std::optional<Json> data, DioMethod method) {
  RequestArgs args;
  args.baseUrl = Config::noteApiHost();
  args.method = method;
  args.data = std::move(data);
  args.query = std::move(query);
  dio::Options options;
  if (auto cookie = safeCookieText())
    options.headers.set(std::string(request_keys::kCookieHeader), *cookie);
  options.headers.set(std::string(request_keys::kRefererHeader), Config::vornaUrl());
  args.options = std::move(options);
  QCoro::Task<dio::Response> pending = request(std::move(path), std::move(args));
  co_return co_await std::move(pending);
}

// Turns dio::DioException into an error value; exceptions of other types still reach the caller
// through the awaited task.
QCoro::Task<CallResult<dio::Response>> DioService::call(std::string path, RequestArgs args) {
  try {
    QCoro::Task<dio::Response> pending = request(std::move(path), std::move(args));
    co_return co_await std::move(pending);
  } catch (const dio::DioException& error) {
    co_return std::unexpected(CallError{error});
  }
}

// Same conversion as in call, but over noteRequest, so the note host, cookie text and referer are
// already filled in.
QCoro::Task<CallResult<dio::Response>> DioService::noteCall(std::string path, JsonMap query,
                                                            std::optional<Json> data,
                                                            DioMethod method) {
  try {
    QCoro::Task<dio::Response> pending =
        noteRequest(std::move(path), std::move(query), std::move(data), method);
    co_return co_await std::move(pending);
  } catch (const dio::DioException& error) {
    co_return std::unexpected(CallError{error});
  }
}

// Takes the name and value of each cookie and leaves the placing under the address to the jar. No
// host check happens here; CookieManager::onRequest makes it when the cookies are about to be
// sent.
void DioService::setCookies(const std::string& url, std::string_view text) {
  QList<QNetworkCookie> cookies;
  for (const auto& cookie : CommonUtil::strToCookies(text)) {
    cookies.push_back(QNetworkCookie(QByteArray::fromStdString(cookie.name),
                                     QByteArray::fromStdString(cookie.value)));
  }
  _cookieJar().saveFromResponse(QUrl(QString::fromStdString(url)), cookies);
}

std::map<std::string, std::string> DioService::getCloudDriveHeaders(std::string_view targetUrl) {
  std::map<std::string, std::string> headers;
  if (auto agent = userAgent()) headers[std::string(request_keys::kUserAgentHeader)] = *agent;
  // The drive cookies must not travel to a foreign host, for example when content is loaded from
  // another server; the referer is set in both cases.
  if (isServiceHost(targetUrl)) {
    if (auto cookie = safeCookieText()) headers[std::string(request_keys::kCookieHeader)] = *cookie;
  }
  headers[std::string(request_keys::kRefererHeader)] = Config::vornaUrl();
  return headers;
}

const std::string& DioService::BASE_URL() {
  // Initialised at the first call and fixed from then on. A call before the service environment is
  // chosen would pin the wrong host for the whole process.
  static const std::string baseUrl = Config::apiHost();
  return baseUrl;
}

CookieJar& DioService::_cookieJar() {
  // Lives for the process; never destroyed, so late requests still find it.
  static CookieJar* jar = new CookieJar();
  return *jar;
}

DioService& DioService::instance() {
  return internal::InstanceSlot<DioService, DioService>::get();
}

void DioService::setInstance(std::shared_ptr<DioService> service) {
  internal::InstanceSlot<DioService, DioService>::set(std::move(service));
}

// --- common query parameters ---

QCoro::Task<dio::RequestStep> PreHandleInterceptor::onRequest(dio::RequestOptions options) {
  setPexaParams(options);
  co_return options;
}

// Assigns rather than adds, so a caller's own value under one of these names is overwritten.
void PreHandleInterceptor::setPexaParams(dio::RequestOptions& options) {
  auto& query = options.queryParameters;
  query[std::string(request_keys::kPexaParamStr)] = std::string(request_keys::kPexaParamStrValue);
  query[std::string(request_keys::kFr)] = desktopChannel().fr();
  query[std::string(request_keys::kPr)] = desktopChannel().pr();
  if (auto version = desktopChannel().appVersion()) {
    query[std::string(request_keys::kVe)] = *version;
  } else {
    // With no known version the parameter is removed, so a value already in the query does not go
    // out in its place.
    query.erase(std::string(request_keys::kVe));
  }
}

// --- cookies ---

QCoro::Task<dio::RequestStep> CookieManager::onRequest(dio::RequestOptions options) {
  const QUrl url = options.uri();
  // Cookies go only to the hosts of the service environment.
  if (!isServiceHost(url.toString().toStdString())) {
    // Removes the caller's own cookie header too, so text set by noteRequest cannot follow a
    // request to another host.
    options.headers.remove(request_keys::kCookieHeader);
    co_return options;
  }
  QList<QNetworkCookie> cookies;
  if (auto existing = options.headers.get(request_keys::kCookieHeader)) {
    std::string_view text = *existing;
    // Splits at semicolons: "a=1; b=2" gives "a=1" and " b=2", the space being left to
    // parseCookiePiece. A trailing semicolon leaves an empty last piece, which is skipped before
    // the loop ends.
    while (true) {
      const auto end = text.find(';');
      const std::string_view piece = text.substr(0, end);
      if (!piece.empty()) cookies.push_back(parseCookiePiece(piece));
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
  }
  // Cookies of the request's own header come before those of the jar, and the stable sort in
  // getCookies keeps that order among equals. A name present in both is sent twice, since nothing
  // here merges them.
  cookies.append(m_jar.loadForRequest(url));
  const std::string header = getCookies(cookies);
  // With nothing to send the header is taken out, rather than sent empty.
  if (header.empty()) {
    options.headers.remove(request_keys::kCookieHeader);
  } else {
    options.headers.set(std::string(request_keys::kCookieHeader), header);
  }
  co_return options;
}

QCoro::Task<dio::ResponseStep> CookieManager::onResponse(dio::Response response) {
  _saveCookies(response);
  co_return response;
}

QCoro::Task<dio::ErrorStep> CookieManager::onError(dio::DioException error) {
  // A failure without an answer has no set-cookie headers, so it passes on unchanged.
  if (!error.response) co_return error;
  try {
    _saveCookies(*error.response);
  } catch (const std::exception& failure) {
    // A failure while storing cookies replaces the request's error. Both sets of request options
    // are carried over, so later interceptors can still tell which request it was.
    dio::DioException replaced(dio::DioExceptionType::other, error.requestOptions, failure.what());
    replaced.attemptOptions = error.attemptOptions;
    co_return replaced;
  }
  co_return error;
}

std::string CookieManager::getCookies(QList<QNetworkCookie> cookies) {
  // Paths "/a", "" and "/a/b" come out as "", "/a/b", "/a". The sort is stable, so cookies with
  // paths of equal length keep the order in which they were given.
  std::stable_sort(cookies.begin(), cookies.end(),
                   [](const QNetworkCookie& a, const QNetworkCookie& b) {
                     // Two empty paths compare as equal here; returning true for both directions
                     // would break the strict ordering that the sort relies on.
                     if (a.path().isEmpty() || b.path().isEmpty()) {
                       return a.path().isEmpty() && !b.path().isEmpty();
                     }
                     return a.path().size() > b.path().size();
                   });
  std::string text;
  for (const auto& cookie : cookies) {
    if (!text.empty()) text += "; ";
    text += cookie.name().toStdString() + "=" + cookie.value().toStdString();
  }
  return text;
}

// Stores the answer's cookies under the address that answered and, for a redirect, under its
// targets as well. Each address passes the host check separately, so a foreign redirect target
// gets nothing although the service host's own cookies are kept.
void CookieManager::_saveCookies(const dio::Response& response) {
  auto found = response.headers.find(std::string(request_keys::kSetCookieHeader));
  if (found == response.headers.end() || found->second.empty()) return;
  QList<QNetworkCookie> cookies;
  for (const auto& value : found->second) {
    // One header value can hold several cookies, so it is split before it is parsed.
    for (const auto& piece : splitSetCookie(value)) cookies.push_back(parseCookiePiece(piece));
  }
  // The address that finally answered is preferred, since redirects may have led away from the
  // requested one.
  const QUrl finalUrl =
      response.realUri.isEmpty() ? response.requestOptions.uri() : response.realUri;
  if (isServiceHost(finalUrl.toString().toStdString())) m_jar.saveFromResponse(finalUrl, cookies);
  const int status = response.statusCode.value_or(0);
  auto locations = response.headers.find(std::string(request_keys::kLocationHeader));
  if (status >= 300 && status < 400 && locations != response.headers.end()) {
    for (const auto& location : locations->second) {
      // A location may be relative: "login" seen from the path "/a/b" becomes "/a/login". An
      // absolute one replaces the address completely.
      const QUrl target = finalUrl.resolved(QUrl(QString::fromStdString(location)));
      if (isServiceHost(target.toString().toStdString())) m_jar.saveFromResponse(target, cookies);
    }
  }
}

// --- API monitor ---

DioLogInterceptor::DioLogInterceptor()
    : m_enabled(CMSServiceShared().getValue<bool>(cms_keys::kApiRequestEnable).value_or(false)),
      m_reportAll(
          CMSServiceShared().getValue<bool>(cms_keys::kApiRequestReportAll).value_or(false)) {}

QCoro::Task<dio::RequestStep> DioLogInterceptor::onRequest(dio::RequestOptions options) {
  if (m_enabled) {
    // The start time travels in the request's extra map and is read back from the same options in
    // _reportReq, so the interceptor needs no table of open requests.
    options.extra[kStartTime] = static_cast<std::int64_t>(CommonUtil::currentTimeMillis());
  }
  co_return options;
}

QCoro::Task<dio::ResponseStep> DioLogInterceptor::onResponse(dio::Response response) {
  if (m_enabled) {
    const bool failed = isFail(response);
    // The report is awaited before the response goes on, and the response itself is passed along
    // unchanged.
    if (failed || m_reportAll) co_await _reportReq(response.requestOptions, response, failed);
  }
  co_return response;
}

QCoro::Task<dio::ErrorStep> DioLogInterceptor::onError(dio::DioException error) {
  // Every failure is reported, cancelled requests included.
  if (m_enabled) {
    co_await _reportReq(error.requestOptions, error.response, true);
  }
  co_return error;
}

// Either sign is enough: a 2xx status succeeds whatever code the body holds, and a body object
// with code 0 succeeds even with status 500. The object check is needed because bodyCode also
// gives 0 for other bodies; a 500 with plain text is thus a failure.
bool DioLogInterceptor::isSuccess(const dio::Response& response) {
  const int status = response.statusCode.value_or(0);
  if (status >= 200 && status < 300) return true;
  return response.data.is_object() && bodyCode(response) == 0;
}

QCoro::Task<bool> DioLogInterceptor::_nullRespCheck() {
  // Counted before the wait below: a failure that arrives while connectivity is being checked at
  // count 6 becomes number 7 and starts no second check.
  ++g_nullRespCount;
  if (g_nullRespCount <= 5) co_return true;
  if (g_nullRespCount % 5 != 1) co_return false;
  const std::string kind = co_await Connectivity::instance().checkConnectivity();
  if (!Connectivity::connected(kind)) co_return false;
  // After a connected check the next five failures are reported again. Without a connection the
  // count runs on, so 7 to 10 stay quiet and 11 asks again.
  g_nullRespCount = 0;
  co_return true;
}

void DioLogInterceptor::resetNullRespCountForTesting() {
  g_nullRespCount = 0;
}

// Both references point into the frame of onResponse or onError, which awaits this task, so they
// stay valid across the wait below.
QCoro::Task<> DioLogInterceptor::_reportReq(const dio::RequestOptions& options,
                                            const std::optional<dio::Response>& response,
                                            bool failed) {
  // Worked out before the try block because the fallback record needs it too.
  const QUrl url = options.uri();
  try {
    if (!response) {
      // Named: g++ 12 frees the frame of a task awaited in a condition too
      // early.
      auto checking = _nullRespCheck();
      if (!co_await std::move(checking)) co_return;
    }
    Monitor monitor;
    std::string message;
    if (response && response->data.is_object()) {
      message = ToolsExt::getString(response->data.get_ref<const JsonMap&>(), "message");
    }
    // The text is a fixed prefix, then the status message or the marker for no answer, then a
    // colon and the body's message. The colon stays even if that message is empty.
    monitor.msg = std::string(request_keys::kReportMsg) +
                  (response ? response->statusMessage : std::string(request_keys::kRespIsNull)) +
                  ":" + message;
    monitor.code = TrelkCode::apiRequest;
    const auto started = options.extra.find(kStartTime);
    const std::int64_t startTime = started == options.extra.end() ? 0 : Tools::parseInt(*started);
    // Elapsed milliseconds: a start of 1000 and a current time of 1250 give 250. A missing start
    // time counts as 0 and yields 0.0, since subtracting it would report the whole clock value as
    // the duration.
    monitor.value =
        startTime < 1 ? 0.0
                      : static_cast<double>(
                            static_cast<std::int64_t>(CommonUtil::currentTimeMillis()) - startTime);
    monitor.c1 = url.host().toStdString();
    monitor.c2 = url.path().toStdString();
    monitor.c3 = response && response->statusCode ? std::to_string(*response->statusCode) : "-1";
    // "-1" stands for no answer at all, while an answer whose body is not an object gives "0".
    monitor.c4 = response ? std::to_string(bodyCode(*response)) : "-1";
    std::map<std::string, std::string> data;
    data["b1"] = headerLines(options.headers.entries());
    if (options.method == "GET") {
      data["b2"] = options.queryParameters.dump();
    } else {
      data["b2"] = options.data && !options.data->is_null() ? bodyText(*options.data) : "{}";
    }
    data["b3"] = response ? responseHeaderLines(response->headers) : std::string();
    // The raw body is preferred; the parsed data is turned back into text when no raw body was
    // kept.
    data["b4"] = response ? (response->body.empty() ? bodyText(response->data) : response->body)
                          : std::string("{}");
    // The records leave the module as its log lines do: without share
    // tokens, signed addresses or credentials.
    for (auto& [key, text] : data) text = redactLogText(text);
    monitor.data = std::move(data);
    failed ? Trelk::fail(monitor) : Trelk::success(monitor);
  } catch (const std::exception& failure) {
    // The exception ends here with a simpler record. If it escaped, it would surface in onResponse
    // or onError and turn a monitoring problem into a failure of the request itself.
    Monitor fallback;
    fallback.msg = std::string(request_keys::kReportFailedMsg) + failure.what();
    fallback.code = TrelkCode::apiRequest;
    fallback.c1 = url.toString().toStdString();
    fallback.data = std::map<std::string, std::string>();
    Trelk::fail(fallback);
  }
}

// Collects the parts of the command first and joins them with single spaces at the end, so
// optional parts can be left out without gaps. A plain GET with no headers or body becomes "curl
// -i" followed by the quoted address.
std::string curl(const dio::Response& response) {
  const auto& options = response.requestOptions;
  std::vector<std::string> pieces{"curl -i"};
  std::string method = options.method;
  std::transform(method.begin(), method.end(), method.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // The upper-case copy is used for the comparison alone, so "get" also counts as GET and needs no
  // -X; other methods are printed in their original spelling.
  if (method != "GET") pieces.push_back("-X " + options.method);
  for (const auto& [name, value] : options.headers.entries()) {
    if (tulo::ui::isSecretHeader(name)) continue;
    pieces.push_back("-H \"" + name + ": " + value + "\"");
  }
  if (options.data && !options.data->is_null()) {
    std::string json = options.data->dump();
    std::string escaped;
    for (char c : json) {
      if (c == '"') escaped += '\\';
      escaped += c;
    }
    pieces.push_back("-d \"" + escaped + "\"");
  }
  pieces.push_back("\"" + options.uri().toString(QUrl::FullyEncoded).toStdString() + "\"");
  std::string line;
  for (const auto& piece : pieces) {
    if (!line.empty()) line += ' ';
    line += piece;
  }
  return line;
}

}  // namespace vorna
