#include "utils/http_client.h"

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "app/runtime.h"
#include "utils/settings.h"

namespace tessel_vuder::utils::http {
namespace {

constexpr long kMaxRedirects = 10;
constexpr const char* kProtocols = "https";
constexpr int kPollMs = 1000;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct BodySink {
  const Request* request;
  std::string* body;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
  if (sink->request->on_body) return sink->request->on_body(std::string_view(data, n)) ? n : 0;
  sink->body->append(data, n);
  return n;
}

long to_ms(clock::Duration d) { return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

Error setup_error(const char* what) { return Error{CURLE_FAILED_INIT, what, false}; }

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
  BodySink sink{&request, &response.body};
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURL* e = easy.get();
  const std::string& ca_bundle = settings::get().ca_bundle;
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, kProtocols);
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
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
  if (request.timeout > clock::Duration::zero()) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, std::max(1L, to_ms(request.timeout)));

  if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) {
    return std::unexpected(setup_error("transfer could not be started"));
  }
  std::atomic<bool> abandoned{false};
  CURLcode code = CURLE_OK;
  bool finished = false;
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
      if (curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr) != CURLM_OK) break;
    }
  }
  curl_multi_remove_handle(multi.get(), e);

  if (abandoned.load()) return std::unexpected(Error{CURLE_ABORTED_BY_CALLBACK, "abandoned", true});
  if (!finished) return std::unexpected(Error{CURLE_FAILED_INIT, "transfer ended without a result", false});
  if (code != CURLE_OK) {
    std::string text = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
    return std::unexpected(Error{static_cast<int>(code), std::move(text), false});
  }
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &response.status);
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
          asio::post(ex, [shared, result = std::move(result)]() mutable { (*shared)(std::move(result)); });
        });
      },
      asio::use_awaitable, std::move(request));
}

}  // namespace tessel_vuder::utils::http
