/*
 * Runs HTTP transfers with libcurl, either on the calling thread (perform_blocking) or on one
 * thread per execution context that drives many at once (perform, through TransferService). Both
 * wrap the request in a Transfer, which sets up the curl handle, hands the head and body to the
 * request's callbacks and builds the Result, while its Pacer ends a transfer that is too slow,
 * idle or over its limit. Both loops let curl work, collect results, check the pace and wait in
 * curl_multi_poll, which a stop or a new submission cuts short.
 */
#include "utils/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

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
constexpr const char* kProtocolsWithHttp = "http,https";
constexpr int kPollMs = 1000;

void global_init() {
  // Concurrent first requests wait here until the one initialisation is done.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::mutex g_notice_mutex;
std::shared_ptr<const std::function<void()>> g_waiting_notice;

// Tells the test build's notice, if one is set, that a loop goes back to waiting.
void notice_waiting() {
  // The pointer is copied under the lock and called outside it, so a notice may replace itself and
  // stays alive until its call returns.
  std::shared_ptr<const std::function<void()>> notice;
  {
    std::lock_guard lock(g_notice_mutex);
    notice = g_waiting_notice;
  }
  if (notice) (*notice)();
}

long to_ms(clock::Duration d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Watches the pace of one transfer on a clock that stands still while a
// caller's callback runs: the low-speed check over a sliding window of
// `low_speed_time` (in buckets of a thirtieth of it), the longest wait for
// the next body piece once the head was taken, and the bound on the whole
// transfer. Transfer thread only.
class Pacer {
 public:
  enum class Verdict { Ok, TooSlow, Idle, OverLimit };

  // A 30-second window gives one-second buckets. The floor of one microsecond matters for a tiny
  // window, whose thirtieth would round to zero and then be divided by in arrived and check.
  explicit Pacer(const Request& r)
      : limit_(r.low_speed_bytes),
        window_(r.low_speed_time),
        bucket_(std::max<Duration>(window_ / 30, std::chrono::microseconds(1))),
        idle_(r.body_idle_timeout),
        limit_time_(r.transfer_limit),
        start_(clock::steady_now()) {}

  // How often the transfer loop must look at the pace.
  std::chrono::milliseconds tick(std::chrono::milliseconds longest) const {
    // The shortest of the candidates wins, so a limit is noticed soon after it passes: with
    // `longest` at 1000 ms and only an idle limit of 10 s, the answer is 500 ms.
    auto t = longest;
    if (watches_speed())
      t = std::min(t, std::chrono::duration_cast<std::chrono::milliseconds>(bucket_));
    if (idle_ > Duration::zero())
      t = std::min(t, std::chrono::duration_cast<std::chrono::milliseconds>(idle_ / 20));
    if (limit_time_ > Duration::zero())
      t = std::min(t, std::chrono::duration_cast<std::chrono::milliseconds>(limit_time_ / 20));
    // Limits under 20 ms would round to zero and turn the caller's poll into a busy loop.
    return std::max(t, std::chrono::milliseconds(1));
  }

  // Must be paired with leave_callback, which adds the time between to paused_. A 5-second
  // callback in a transfer begun 12 seconds ago leaves elapsed at 7.
  void enter_callback() { callback_start_ = clock::steady_now(); }
  void leave_callback() { paused_ += clock::steady_now() - callback_start_; }

  void arrived(std::size_t bytes) {
    const Duration at = elapsed();
    last_piece_ = at;
    if (!watches_speed()) return;
    // Pieces in the same bucket are summed, so the deque grows with time and not with the number
    // of pieces: with one-second buckets, pieces at 4.2 s and 4.9 s share bucket 4.
    const std::int64_t index = at / bucket_;
    if (buckets_.empty() || buckets_.back().first != index) buckets_.emplace_back(index, 0);
    buckets_.back().second += bytes;
  }

  // The idle wait starts only here, so time spent connecting and waiting for the head does not
  // count as a gap in the body.
  void head_taken() {
    idle_armed_ = true;
    last_piece_ = elapsed();
  }

  // The order decides which error is reported when several limits are passed: the whole transfer,
  // then the idle wait, then the speed.
  Verdict check() {
    const Duration at = elapsed();
    if (limit_time_ > Duration::zero() && at > limit_time_) return Verdict::OverLimit;
    if (idle_armed_ && idle_ > Duration::zero() && at - last_piece_ > idle_) return Verdict::Idle;
    // The speed is not judged before one full window has passed, as a partial one would hold too
    // few bytes.
    if (!watches_speed() || at < window_) return Verdict::Ok;
    // With a 30-second window at 45.5 s, `first` is 15 and buckets 15 to 45 count. The oldest is
    // kept whole, so the sum covers slightly more than the window.
    const std::int64_t first = (at - window_) / bucket_;
    while (!buckets_.empty() && buckets_.front().first < first) buckets_.pop_front();
    std::uint64_t bytes = 0;
    for (const auto& b : buckets_) bytes += b.second;
    // limit_ is a total for the window and not a rate per second: with a limit of 1000, a window
    // holding 1000 bytes passes and one holding 999 does not.
    return bytes < limit_ ? Verdict::TooSlow : Verdict::Ok;
  }

  Error error(Verdict verdict) const {
    if (verdict == Verdict::OverLimit) {
      Error e{CURLE_OPERATION_TIMEDOUT,
              fmt::format("transfer not done within {:g} seconds",
                          std::chrono::duration<double>(limit_time_).count()),
              false};
      e.over_limit = true;
      return e;
    }
    if (verdict == Verdict::Idle) {
      return Error{CURLE_OPERATION_TIMEDOUT,
                   fmt::format("no body data within {:g} seconds",
                               std::chrono::duration<double>(idle_).count()),
                   false, true};
    }
    // Left for TooSlow, since pace returns before asking for an error on Ok.
    return Error{CURLE_OPERATION_TIMEDOUT,
                 fmt::format("Operation too slow. Less than {} bytes transferred the last {:g} seconds",
                             limit_, std::chrono::duration<double>(window_).count()),
                 false};
  }

 private:
  bool watches_speed() const { return limit_ > 0 && window_ > Duration::zero(); }
  Duration elapsed() const { return clock::steady_now() - start_ - paused_; }

  std::uint64_t limit_;
  Duration window_;
  Duration bucket_;
  Duration idle_;
  Duration limit_time_;
  clock::SteadyTime start_;
  clock::SteadyTime callback_start_{};
  Duration paused_{};
  Duration last_piece_{};
  bool idle_armed_ = false;
  std::deque<std::pair<std::int64_t, std::uint64_t>> buckets_;
};

// One transfer: the request, its curl handle and what has arrived so far.
class Transfer {
 public:
  // pacer_ reads request_ and not the moved-from parameter, which relies on request_ being
  // declared first. Its clock starts here, so time spent queued in TransferService counts towards
  // the limits.
  explicit Transfer(Request request) : request_(std::move(request)), pacer_(request_) {}
  ~Transfer() {
    // The handle still points to the header list, so it goes first.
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
      // A failed append leaves the old list intact; headers_ keeps it for the destructor to free.
      if (!next) return false;
      headers_ = next;
    }
    CURL* e = easy_;
    const std::string& ca_bundle = settings::get().ca_bundle;
    curl_easy_setopt(e, CURLOPT_URL, request_.url.c_str());
    const char* protocols = request_.allow_http ? kProtocolsWithHttp : kProtocols;
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols);
    // Redirects get the same protocol list, so an https request cannot be sent on to plain http
    // unless the request allows http.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_bundle.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, ca_bundle.c_str());
    // Each request has a connection of its own, closed when it ends: the
    // transfer thread's shared handle must not carry one over to the next.
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    // Keeps curl from using signals for its timeouts, which do not work well with several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::write_body);
    // curl keeps this pointer and the one to error_, so a Transfer must stay at its address from
    // here on; TransferService holds it by unique_ptr and moves only that.
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    if (headers_) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_);
    if (request_.connect_timeout > clock::Duration::zero()) {
      // curl reads 0 as its default timeout here and as no timeout below, so a wait under one
      // millisecond is raised to 1.
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, to_ms(request_.connect_timeout)));
    }
    if (request_.timeout > clock::Duration::zero()) {
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, std::max(1L, to_ms(request_.timeout)));
    }
    return true;
  }

  CURL* easy() const { return easy_; }

  // How often the loop driving this transfer must call `pace`.
  std::chrono::milliseconds tick(std::chrono::milliseconds longest) const { return pacer_.tick(longest); }
  // Checks the pace; the error when the transfer is to end for it.
  std::optional<Error> pace() {
    const Pacer::Verdict verdict = pacer_.check();
    if (verdict == Pacer::Verdict::Ok) return std::nullopt;
    return pacer_.error(verdict);
  }

  Result result(CURLcode code) {
    // A response without a body shows its head at its end; so does one whose
    // body was cut short before its first byte.
    if ((code == CURLE_OK || code == CURLE_PARTIAL_FILE) && !give_head())
      return std::unexpected(Error{CURLE_WRITE_ERROR, "response refused by the caller", false});
    if (code != CURLE_OK) {
      // curl does not fill the buffer for every failure; the generic text for the code stands in
      // when it is empty.
      std::string text = error_[0] ? error_ : curl_easy_strerror(code);
      return std::unexpected(Error{static_cast<int>(code), std::move(text), false});
    }
    const Head head = read_head();
    response_.status = head.status;
    response_.content_type = head.content_type;
    // Moves the body out, so result can be called only once per transfer.
    return std::move(response_);
  }

 private:
  Head read_head() const {
    Head head;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &head.status);
    // curl reports -1 for an unknown length, and content_length then keeps its default.
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
      head.content_length = static_cast<std::uint64_t>(length);
    const char* type = nullptr;
    if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) head.content_type = type;
    return head;
  }

  // Hands the head to the caller once; false when the caller refused it.
  bool give_head() {
    if (head_given_) return head_taken_;
    head_given_ = true;
    if (request_.on_head) {
      pacer_.enter_callback();
      head_taken_ = request_.on_head(read_head());
      pacer_.leave_callback();
    } else {
      head_taken_ = true;
    }
    // Runs after the callback, so the idle wait begins once the caller is ready for the body.
    if (head_taken_) pacer_.head_taken();
    return head_taken_;
  }

  static size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const size_t n = size * count;
    self->pacer_.arrived(n);
    // Taking fewer bytes than offered makes curl end the transfer with a write error, which is how
    // a refusal by either callback stops it.
    if (!self->give_head()) return 0;
    if (self->request_.on_body) {
      self->pacer_.enter_callback();
      const bool go_on = self->request_.on_body(std::string_view(data, n));
      self->pacer_.leave_callback();
      return go_on ? n : 0;
    }
    self->response_.body.append(data, n);
    return n;
  }

  Request request_;
  Pacer pacer_;
  bool head_given_ = false;
  bool head_taken_ = false;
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
  // The key by which use_service finds the context's one instance, creating it on first use.
  static inline asio::execution_context::id id;

  explicit TransferService(asio::execution_context& owner)
      : asio::execution_context::service(owner), multi_(curl_multi_init()) {
    global_init();
    // Without a multi handle no thread starts, and submit answers with the abandoned error.
    if (multi_) thread_ = std::thread([this] { run(); });
  }
  ~TransferService() override {
    // The thread has to be joined before the multi handle it works on is freed.
    stop();
    if (multi_) curl_multi_cleanup(multi_);
  }

  void submit(std::unique_ptr<Transfer> transfer, Completion done) {
    {
      std::lock_guard lock(mutex_);
      // stopping_ is read under the lock that run takes for its last swap, so a transfer is either
      // in the queue by then or refused below, and its completion is called in both cases.
      if (!stopping_ && multi_) {
        incoming_.emplace_back(std::move(transfer), std::move(done));
        curl_multi_wakeup(multi_);
        return;
      }
    }
    // Called on the submitting thread, with the lock released.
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
    // stop runs twice, from shutdown and from the destructor; the second time the thread is no
    // longer joinable.
    if (thread_.joinable()) thread_.join();
  }

  void run() {
    std::map<CURL*, Active> active;
    for (;;) {
      std::deque<std::pair<std::unique_ptr<Transfer>, Completion>> fresh;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        // Only the swap needs the lock; the handles are set up without holding up submitters.
        fresh.swap(incoming_);
      }
      for (auto& [transfer, done] : fresh) {
        if (!transfer->prepare() || curl_multi_add_handle(multi_, transfer->easy()) != CURLM_OK) {
          done(std::unexpected(setup_error()));
          continue;
        }
        // Read before the move below empties `transfer`.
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
        // The message does not outlive curl_multi_remove_handle, so its result is copied first.
        const CURLcode code = msg->data.result;
        curl_multi_remove_handle(multi_, it->first);
        // Moved out of the map so that the transfer lives until its result is built and delivered.
        Active finished = std::move(it->second);
        active.erase(it);
        finished.done(finished.transfer->result(code));
      }
      auto poll = std::chrono::milliseconds(kPollMs);
      for (auto it = active.begin(); it != active.end();) {
        // The pace is checked after finished transfers were collected, so one that has just
        // completed gives its result and not a pace error.
        if (auto slow = it->second.transfer->pace()) {
          curl_multi_remove_handle(multi_, it->first);
          Active ended = std::move(it->second);
          it = active.erase(it);
          ended.done(std::unexpected(std::move(*slow)));
          continue;
        }
        // Each transfer can only shorten the wait, so the most demanding one sets it for all.
        poll = it->second.transfer->tick(poll);
        ++it;
      }
      notice_waiting();
      // A wakeup sent since the last poll makes this one return at once, so a submission made
      // after the swap above is not left waiting.
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(poll.count()), nullptr);
    }
    for (auto& [easy, a] : active) {
      curl_multi_remove_handle(multi_, easy);
      a.done(std::unexpected(abandoned_error()));
    }
    std::deque<std::pair<std::unique_ptr<Transfer>, Completion>> never_started;
    {
      std::lock_guard lock(mutex_);
      // Takes what was queued after the loop's last swap; stopping_ is set by now, so nothing can
      // follow.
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
  std::optional<Error> slow;
  // Computed once, as tick depends only on the request's fixed limits.
  const int poll_ms = static_cast<int>(transfer.tick(std::chrono::milliseconds(kPollMs)).count());
  {
    // Runs on the stopping thread, or at once here when stop was already requested. Leaving the
    // scope waits for a callback in progress, so the multi handle is still alive when it is woken.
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
      // No running transfer and no message leaves `code` empty, which is reported below as an end
      // without a result.
      if (code || running == 0) break;
      if ((slow = transfer.pace())) break;
      notice_waiting();
      if (curl_multi_poll(multi, nullptr, 0, poll_ms, nullptr) != CURLM_OK) break;
    }
  }
  curl_multi_remove_handle(multi, transfer.easy());
  // A stop request wins even when a result arrived at the same time.
  if (abandoned.load()) return std::unexpected(abandoned_error());
  if (slow) return std::unexpected(std::move(*slow));
  if (!code)
    return std::unexpected(Error{CURLE_FAILED_INIT, "the transfer ended without a result", false});
  return transfer.result(*code);
}

void set_waiting_notice(std::function<void()> notice) {
  // An empty function becomes a null pointer, which switches the notice off.
  auto shared = notice ? std::make_shared<const std::function<void()>>(std::move(notice)) : nullptr;
  std::lock_guard lock(g_notice_mutex);
  g_waiting_notice = std::move(shared);
}

asio::awaitable<Result> perform(Request request) {
  auto executor = co_await asio::this_coro::executor;
  auto& service =
      asio::use_service<TransferService>(asio::query(executor, asio::execution::context));
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result)>(
      [&service](auto handler, Request req) {
        // The handler can only be moved while std::function needs a copyable callable, so both
        // lambdas share it through a pointer.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        service.submit(std::make_unique<Transfer>(std::move(req)), [shared](Result result) {
          // The completion may run on the transfer thread, so the result is posted to the
          // handler's own executor and the coroutine resumes there.
          auto ex = asio::get_associated_executor(*shared);
          asio::post(
              ex, [shared, result = std::move(result)]() mutable { (*shared)(std::move(result)); });
        });
      },
      asio::use_awaitable, std::move(request));
}

}  // namespace tessel_vuder::utils::http
