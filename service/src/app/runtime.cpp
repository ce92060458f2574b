#include "app/runtime.h"

#include <algorithm>

namespace tessel_vuder::app {

Runtime::Runtime() : work_(asio::make_work_guard(io_)) {
  const unsigned count = std::max(2u, std::thread::hardware_concurrency());
  try {
    for (unsigned i = 0; i < count; ++i) workers_.emplace_back([this] { io_.run(); });
  } catch (...) {
    shutdown();
    throw;
  }
}

Runtime::~Runtime() {
  shutdown();
}

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  work_.reset();
  io_.stop();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  blocking_.stop();
  blocking_.join();
}

}  // namespace tessel_vuder::app
