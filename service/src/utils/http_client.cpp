#include "utils/http_client.h"

#include <curl/curl.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include "app/runtime.h"
#include "utils/settings.h"

namespace tessel_vuder::utils::http {
namespace {

constexpr long kMaxRedirects = 10;
constexpr const char* kProtocols = "https";
constexpr const char* kProtocolsWithHttp = "http,https";
constexpr int kPollMs = 1000;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Watches the pace of one transfer on a clock that stands still while a
// caller's callback runs: the low-speed check over a sliding window of
// `low_speed_time` (in buckets of a thirtieth of it), and the longest wait for
// the next body piece once the head was taken. Transfer thread only.
class Pacer {
 public:
  enum class Verdict { Ok, TooSlow, Idle };

  explicit Pacer(const Request& r)
      : limit_(r.low_speed_bytes),
        window_(r.low_speed_time),
        bucket_(std::max<Duration>(window_ / 30, std::chrono::microseconds(1))),
        idle_(r.body_idle_timeout),
        start_(clock::steady_now()) {}

  // How often the transfer loop must look at the pace.
  std::chrono::milliseconds tick(std::chrono::milliseconds longest) const {
    auto t = longest;
    if (watches_speed()) t = std::min(t, std::chrono::duration_cast<std::chrono::milliseconds>(bucket_));
    if (idle_ > Duration::zero())
      t = std::min(t, std::chrono::duration_cast<std::chrono::milliseconds>(idle_ / 20));
    return std::max(t, std::chrono::milliseconds(1));
  }

  void enter_callback() { callback_start_ = clock::steady_now(); }
  void leave_callback() { paused_ += clock::steady_now() - callback_start_; }

  void arrived(std::size_t bytes) {
    const Duration at = elapsed();
    last_piece_ = at;
    if (!watches_speed()) return;
    const std::int64_t index = at / bucket_;
    if (buckets_.empty() || buckets_.back().first != index) buckets_.emplace_back(index, 0);
    buckets_.back().second += bytes;
  }

  void head_taken() {
    idle_armed_ = true;
    last_piece_ = elapsed();
  }

  Verdict check() {
    const Duration at = elapsed();
    if (idle_armed_ && idle_ > Duration::zero() && at - last_piece_ > idle_) return Verdict::Idle;
    if (!watches_speed() || at < window_) return Verdict::Ok;
    const std::int64_t first = (at - window_) / bucket_;
    while (!buckets_.empty() && buckets_.front().first < first) buckets_.pop_front();
    std::uint64_t bytes = 0;
    for (const auto& b : buckets_) bytes += b.second;
    return bytes < limit_ ? Verdict::TooSlow : Verdict::Ok;
  }

  std::string too_slow_text() const {
    return fmt::format("Operation too slow. Less than {} bytes transferred the last {:g} seconds", limit_,
                       std::chrono::duration<double>(window_).count());
  }
  std::string idle_text() const {
    return fmt::format("no body data within {:g} seconds", std::chrono::duration<double>(idle_).count());
  }

 private:
  bool watches_speed() const { return limit_ > 0 && window_ > Duration::zero(); }
  Duration elapsed() const { return clock::steady_now() - start_ - paused_; }

  std::uint64_t limit_;
  Duration window_;
  Duration bucket_;
  Duration idle_;
  clock::SteadyTime start_;
  clock::SteadyTime callback_start_{};
  Duration paused_{};
  Duration last_piece_{};
  bool idle_armed_ = false;
  std::deque<std::pair<std::int64_t, std::uint64_t>> buckets_;
};

struct BodySink {
  const Request* request;
  std::string* body;
  CURL* easy = nullptr;
  Pacer* pacer = nullptr;
  bool head_given = false;
  bool aborted_by_caller = false;
};

Head read_head(CURL* e) {
  Head head;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &head.status);
  curl_off_t length = -1;
  if (curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
    head.content_length = static_cast<std::uint64_t>(length);
  const char* type = nullptr;
  if (curl_easy_getinfo(e, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) head.content_type = type;
  return head;
}

// Hands the head to the caller once; false when the caller refused it.
bool give_head(BodySink& sink) {
  if (sink.head_given) return true;
  sink.head_given = true;
  if (!sink.request->on_head) return true;
  sink.pacer->enter_callback();
  const bool taken = sink.request->on_head(read_head(sink.easy));
  sink.pacer->leave_callback();
  if (!taken) {
    sink.aborted_by_caller = true;
    return false;
  }
  sink.pacer->head_taken();
  return true;
}

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
  sink->pacer->arrived(n);
  if (!give_head(*sink)) return 0;
  if (sink->request->on_body) {
    sink->pacer->enter_callback();
    const bool go_on = sink->request->on_body(std::string_view(data, n));
    sink->pacer->leave_callback();
    if (!go_on) sink->aborted_by_caller = true;
    return go_on ? n : 0;
  }
  sink->body->append(data, n);
  return n;
}

long to_ms(clock::Duration d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

Error setup_error(const char* what) {
  return Error{CURLE_FAILED_INIT, what, false};
}

}  // namespace

Result perform_blocking(const Request& request, std::stop_token stop) {
  global_init();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return std::unexpected(setup_error("curl handles could not be created"));

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& h : request.headers) {
    curl_slist* next = curl_slist_append(headers.get(), h.c_str());
    if (!next) return std::unexpected(setup_error("request headers could not be built"));
    (void)headers.release();
    headers.reset(next);
  }

  Response response;
  Pacer pacer(request);
  BodySink sink{&request, &response.body, easy.get(), &pacer};
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURL* e = easy.get();
  const std::string& ca_bundle = settings::get().ca_bundle;
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  const char* protocols = request.allow_http ? kProtocolsWithHttp : kProtocols;
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_bundle.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, ca_bundle.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  if (request.connect_timeout > clock::Duration::zero()) {
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, to_ms(request.connect_timeout)));
  }
  if (request.timeout > clock::Duration::zero())
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, std::max(1L, to_ms(request.timeout)));

  if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) {
    return std::unexpected(setup_error("transfer could not be started"));
  }
  std::atomic<bool> abandoned{false};
  CURLcode code = CURLE_OK;
  bool finished = false;
  Pacer::Verdict pace = Pacer::Verdict::Ok;
  const int poll_ms = static_cast<int>(pacer.tick(std::chrono::milliseconds(kPollMs)).count());
  {
    std::stop_callback on_stop(stop, [&] {
      abandoned = true;
      curl_multi_wakeup(multi.get());
    });
    int running = 1;
    while (!abandoned.load()) {
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
        if (msg->msg == CURLMSG_DONE) {
          code = msg->data.result;
          finished = true;
        }
      }
      if (finished || running == 0) break;
      if ((pace = pacer.check()) != Pacer::Verdict::Ok) break;
      if (curl_multi_poll(multi.get(), nullptr, 0, poll_ms, nullptr) != CURLM_OK) break;
    }
  }
  curl_multi_remove_handle(multi.get(), e);

  if (abandoned.load()) return std::unexpected(Error{CURLE_ABORTED_BY_CALLBACK, "abandoned", true});
  if (pace == Pacer::Verdict::TooSlow)
    return std::unexpected(Error{CURLE_OPERATION_TIMEDOUT, pacer.too_slow_text(), false});
  if (pace == Pacer::Verdict::Idle)
    return std::unexpected(Error{CURLE_OPERATION_TIMEDOUT, pacer.idle_text(), false, true});
  // A response without a body shows its head at its end; so does one whose
  // body was cut short before its first byte.
  if (finished && (code == CURLE_OK || code == CURLE_PARTIAL_FILE) && !give_head(sink))
    return std::unexpected(Error{CURLE_WRITE_ERROR, "response refused by the caller", false});
  if (!finished) return std::unexpected(Error{CURLE_FAILED_INIT, "transfer ended without a result", false});
  if (code != CURLE_OK) {
    std::string text = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
    return std::unexpected(Error{static_cast<int>(code), std::move(text), false});
  }
  const Head head = read_head(e);
  response.status = head.status;
  response.content_type = head.content_type;
  return response;
}

asio::awaitable<Result> perform(Request request) {
  app::Runtime* runtime = app::Runtime::current();
  if (!runtime) co_return perform_blocking(request);
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result)>(
      [runtime](auto handler, Request req) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        auto req_ptr = std::make_shared<Request>(std::move(req));
        runtime->spawn_blocking([shared, req_ptr, stop = runtime->stop_token()] {
          Result result = perform_blocking(*req_ptr, stop);
          auto ex = asio::get_associated_executor(*shared);
          asio::post(
              ex, [shared, result = std::move(result)]() mutable { (*shared)(std::move(result)); });
        });
      },
      asio::use_awaitable, std::move(request));
}

}  // namespace tessel_vuder::utils::http
