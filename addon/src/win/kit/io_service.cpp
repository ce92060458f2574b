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

// A timed wait asked of a stopped service: its handler is destroyed unrun.
struct RefuseTimedWait {
  template <typename Handler>
  void operator()(Handler&& handler) const {
    [[maybe_unused]] auto dropped = std::forward<Handler>(handler);
  }
};

// The context's shutdown, which destroys its pending operations; asio keeps
// it for the context's owner.
class IoShutdownAccess : public asio::io_context {
 public:
  static void Shutdown(asio::io_context& ctx) { (ctx.*&IoShutdownAccess::shutdown)(); }
};

}  // namespace

IoService::IoService() : work_(asio::make_work_guard(ctx_)) {}

IoService::~IoService() = default;

void IoService::ProcessEvents() {
  inLoop_.fetch_add(1, std::memory_order_acq_rel);
  ctx_.run();
  inLoop_.fetch_sub(1, std::memory_order_acq_rel);
}

void IoService::Stop() {
  stopped_.store(true, std::memory_order_release);
  ctx_.stop();
}

void IoService::Shutdown() { IoShutdownAccess::Shutdown(ctx_); }

void IoService::WaitUntilOutOfLoop() const {
  while (inLoop_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

task<void> IoService::ScheduleAfter(std::chrono::steady_clock::duration delay,
                                    std::stop_token token) {
  if (token.stop_requested()) throw OperationCancelled();
  if (stopped_.load(std::memory_order_acquire)) {
    RefuseTimedWait refuse;
    co_await asio::async_initiate<const use_task_t&, void(bool)>(refuse, use_task);
  }
  auto wait = std::make_shared<TimedWait>(ctx_, delay);
  std::stop_callback<CancelTimedWait> onStop(token, CancelTimedWait{wait});
  // Named, not a temporary: no object with a destructor inside a co_await expression.
  StartTimedWait start{wait};
  const bool cancelled =
      co_await asio::async_initiate<const use_task_t&, void(bool)>(std::move(start), use_task);
  if (cancelled) throw OperationCancelled();
}

}  // namespace mardel::kit
