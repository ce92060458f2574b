#include "kit/io_service.h"

#include <asio/post.hpp>
#include <thread>

namespace mardel::kit {

namespace {

// One timed wait. Its timer is touched only on the loop's thread: the start and
// the cancellation are both posted there, so they run in the order they were
// requested.
struct TimedWait {
  TimedWait(asio::io_context& ctx, std::chrono::steady_clock::duration delay)
      : timer(ctx, delay) {}
  asio::steady_timer timer;
  bool cancelled = false;
};

struct CancelTimedWait {
  std::shared_ptr<TimedWait> wait;
  void operator()() const {
    asio::post(wait->timer.get_executor(), [w = wait] {
      w->cancelled = true;
      w->timer.cancel();
    });
  }
};

struct StartTimedWait {
  std::shared_ptr<TimedWait> wait;
  template <typename Handler>
  void operator()(Handler&& handler) const {
    asio::post(wait->timer.get_executor(),
               [w = wait, h = std::forward<Handler>(handler)]() mutable {
                 if (w->cancelled) {
                   std::move(h)(true);
                   return;
                 }
                 w->timer.async_wait([w, h = std::move(h)](const asio::error_code& ec) mutable {
                   std::move(h)(w->cancelled || ec == asio::error::operation_aborted);
                 });
               });
  }
};

}  // namespace

IoService::IoService() : work_(asio::make_work_guard(ctx_)) {}

IoService::~IoService() = default;

void IoService::ProcessEvents() {
  inLoop_.fetch_add(1, std::memory_order_acq_rel);
  ctx_.run();
  inLoop_.fetch_sub(1, std::memory_order_acq_rel);
}

void IoService::Stop() { ctx_.stop(); }

void IoService::WaitUntilOutOfLoop() const {
  while (inLoop_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

task<void> IoService::ScheduleAfter(std::chrono::steady_clock::duration delay,
                                    std::stop_token token) {
  if (token.stop_requested()) throw OperationCancelled();
  auto wait = std::make_shared<TimedWait>(ctx_, delay);
  std::stop_callback<CancelTimedWait> onStop(token, CancelTimedWait{wait});
  // Named, not a temporary: no object with a destructor inside a co_await expression.
  StartTimedWait start{wait};
  const bool cancelled =
      co_await asio::async_initiate<const use_task_t&, void(bool)>(std::move(start), use_task);
  if (cancelled) throw OperationCancelled();
}

}  // namespace mardel::kit
