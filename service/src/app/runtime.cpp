#include "app/runtime.h"

#include <algorithm>
#include <atomic>

namespace tessel_vuder::app {
namespace {

thread_local Runtime* t_current = nullptr;
std::atomic<Runtime*> g_main{nullptr};

}  // namespace

Runtime::CurrentScope::CurrentScope(Runtime* runtime) : previous_(t_current) {
  t_current = runtime;
}

Runtime::CurrentScope::~CurrentScope() {
  t_current = previous_;
}

Runtime::Runtime() : work_(asio::make_work_guard(io_)) {
  const unsigned count = std::max(2u, std::thread::hardware_concurrency());
  try {
    for (unsigned i = 0; i < count; ++i) {
      workers_.emplace_back([this] {
        CurrentScope scope(this);
        io_.run();
      });
    }
  } catch (...) {
    shutdown();
    throw;
  }
}

Runtime::~Runtime() {
  shutdown();
  Runtime* self = this;
  g_main.compare_exchange_strong(self, nullptr);
}

void Runtime::spawn_blocking(std::function<void()> job) {
  asio::post(blocking_, [this, job = std::move(job)] {
    CurrentScope scope(this);
    job();
  });
}

Runtime* Runtime::current() {
  return t_current ? t_current : g_main.load();
}

void Runtime::set_main(Runtime* runtime) {
  g_main.store(runtime);
}

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  work_.reset();
  io_.stop();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  stop_.request_stop();
  blocking_.stop();
  blocking_.join();
}

}  // namespace tessel_vuder::app
