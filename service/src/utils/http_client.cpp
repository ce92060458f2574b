#include "utils/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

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

long to_ms(clock::Duration d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// One transfer: the request, its curl handle and what has arrived so far.
class Transfer {
 public:
  explicit Transfer(Request request) : request_(std::move(request)) {}
  ~Transfer() {
    if (easy_) curl_easy_cleanup(easy_);
    if (headers_) curl_slist_free_all(headers_);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Builds the handle with the checks every request has; false when curl
  // cannot.
  bool prepare() {
    global_init();
    easy_ = curl_easy_init();
    if (!easy_) return false;
    for (const auto& h : request_.headers) {
      curl_slist* next = curl_slist_append(headers_, h.c_str());
      if (!next) return false;
      headers_ = next;
    }
    CURL* e = easy_;
    const std::string& ca_bundle = settings::get().ca_bundle;
    curl_easy_setopt(e, CURLOPT_URL, request_.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, kProtocols);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_bundle.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, ca_bundle.c_str());
    // Each request has a connection of its own, closed when it ends: the
    // transfer thread's shared handle must not carry one over to the next.
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::write_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    if (headers_) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_);
    if (request_.connect_timeout > clock::Duration::zero()) {
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, to_ms(request_.connect_timeout)));
    }
    if (request_.timeout > clock::Duration::zero()) {
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, std::max(1L, to_ms(request_.timeout)));
    }
    return true;
  }

  CURL* easy() const { return easy_; }

  Result result(CURLcode code) {
    if (code != CURLE_OK) {
      std::string text = error_[0] ? error_ : curl_easy_strerror(code);
      return std::unexpected(Error{static_cast<int>(code), std::move(text), false});
    }
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &response_.status);
    return std::move(response_);
  }

 private:
  static size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (self->request_.on_body) return self->request_.on_body(std::string_view(data, n)) ? n : 0;
    self->response_.body.append(data, n);
    return n;
  }

  Request request_;
  Response response_;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  char error_[CURL_ERROR_SIZE] = {};
};

Error setup_error() {
  return Error{CURLE_FAILED_INIT, "the transfer could not be set up", false};
}
Error abandoned_error() {
  return Error{CURLE_ABORTED_BY_CALLBACK, "abandoned", true};
}

using Completion = std::function<void(Result)>;

// The transfers of one runtime: one thread drives all of them through one
// curl multi handle, so no runtime worker or blocking thread waits on the
// network. Owned by the runtime's io_context; when that goes away, transfers
// still running are abandoned. Any thread may submit.
class TransferService : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit TransferService(asio::execution_context& owner)
      : asio::execution_context::service(owner), multi_(curl_multi_init()) {
    global_init();
    if (multi_) thread_ = std::thread([this] { run(); });
  }
  ~TransferService() override {
    stop();
    if (multi_) curl_multi_cleanup(multi_);
  }

  void submit(std::unique_ptr<Transfer> transfer, Completion done) {
    {
      std::lock_guard lock(mutex_);
      if (!stopping_ && multi_) {
        incoming_.emplace_back(std::move(transfer), std::move(done));
        curl_multi_wakeup(multi_);
        return;
      }
    }
    done(std::unexpected(abandoned_error()));
  }

 private:
  struct Active {
    std::unique_ptr<Transfer> transfer;
    Completion done;
  };

  void shutdown() override { stop(); }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      if (multi_) curl_multi_wakeup(multi_);
    }
    if (thread_.joinable()) thread_.join();
  }

  void run() {
    std::map<CURL*, Active> active;
    for (;;) {
      std::deque<std::pair<std::unique_ptr<Transfer>, Completion>> fresh;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        fresh.swap(incoming_);
      }
      for (auto& [transfer, done] : fresh) {
        if (!transfer->prepare() || curl_multi_add_handle(multi_, transfer->easy()) != CURLM_OK) {
          done(std::unexpected(setup_error()));
          continue;
        }
        CURL* easy = transfer->easy();
        active.emplace(easy, Active{std::move(transfer), std::move(done)});
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto it = active.find(msg->easy_handle);
        if (it == active.end()) continue;
        const CURLcode code = msg->data.result;
        curl_multi_remove_handle(multi_, it->first);
        Active finished = std::move(it->second);
        active.erase(it);
        finished.done(finished.transfer->result(code));
      }
      curl_multi_poll(multi_, nullptr, 0, kPollMs, nullptr);
    }
    for (auto& [easy, a] : active) {
      curl_multi_remove_handle(multi_, easy);
      a.done(std::unexpected(abandoned_error()));
    }
    std::deque<std::pair<std::unique_ptr<Transfer>, Completion>> never_started;
    {
      std::lock_guard lock(mutex_);
      never_started.swap(incoming_);
    }
    for (auto& [transfer, done] : never_started) done(std::unexpected(abandoned_error()));
  }

  CURLM* multi_;
  std::thread thread_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::deque<std::pair<std::unique_ptr<Transfer>, Completion>> incoming_;
};

}  // namespace

Result perform_blocking(const Request& request, std::stop_token stop) {
  Transfer transfer(request);
  CURLM* multi = curl_multi_init();
  if (!multi) return std::unexpected(setup_error());
  struct MultiCleanup {
    CURLM* m;
    ~MultiCleanup() { curl_multi_cleanup(m); }
  } cleanup{multi};
  if (!transfer.prepare() || curl_multi_add_handle(multi, transfer.easy()) != CURLM_OK) {
    return std::unexpected(setup_error());
  }
  std::atomic<bool> abandoned{false};
  std::optional<CURLcode> code;
  {
    std::stop_callback on_stop(stop, [&] {
      abandoned = true;
      curl_multi_wakeup(multi);
    });
    while (!abandoned.load() && !code) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) break;
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) code = msg->data.result;
      }
      if (code || running == 0) break;
      if (curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr) != CURLM_OK) break;
    }
  }
  curl_multi_remove_handle(multi, transfer.easy());
  if (abandoned.load()) return std::unexpected(abandoned_error());
  if (!code)
    return std::unexpected(Error{CURLE_FAILED_INIT, "the transfer ended without a result", false});
  return transfer.result(*code);
}

asio::awaitable<Result> perform(Request request) {
  auto executor = co_await asio::this_coro::executor;
  auto& service =
      asio::use_service<TransferService>(asio::query(executor, asio::execution::context));
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result)>(
      [&service](auto handler, Request req) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        service.submit(std::make_unique<Transfer>(std::move(req)), [shared](Result result) {
          auto ex = asio::get_associated_executor(*shared);
          asio::post(
              ex, [shared, result = std::move(result)]() mutable { (*shared)(std::move(result)); });
        });
      },
      asio::use_awaitable, std::move(request));
}

}  // namespace tessel_vuder::utils::http
