/*
 * Builds the pool from a context with no threads of its own plus std::thread workers that attach
 * to it, and ends it in steps: refuse work, stop the context, join the workers, then destroy what
 * is still queued. The destructor can follow an explicit stop and join, because the flag is only
 * ever cleared here and threads already joined are skipped.
 */
#include "kit/static_thread_pool.h"

namespace mardel::kit {

namespace {

// The scheduler's shutdown, which destroys the handlers still queued; asio
// keeps it for the context's owner.
class PoolShutdownAccess : public asio::thread_pool {
 public:
  // The member is named through the derived class, as C++ demands for a protected one, yet the
  // pointer's type belongs to asio::thread_pool, so it applies to a plain pool.
  static void Shutdown(asio::thread_pool& pool) { (pool.*&PoolShutdownAccess::shutdown)(); }
};

}  // namespace

unsigned PoolSize(unsigned hardwareConcurrency) noexcept {
  return hardwareConcurrency > 3 ? hardwareConcurrency : 4;
}

StaticThreadPool::StaticThreadPool(unsigned threadCount)
    : threadCount_(threadCount), state_(std::make_shared<internal::PoolState>(&pool_)) {
  workers_.reserve(threadCount);
  try {
    for (unsigned i = 0; i < threadCount; ++i) {
      workers_.emplace_back([this] { pool_.attach(); });
    }
  } catch (...) {
    // The class's destructor does not run when its constructor throws, and destroying a joinable
    // std::thread ends the process, so the started workers must be joined here.
    RequestStop();
    Join();
    throw;
  }
}

StaticThreadPool::~StaticThreadPool() {
  RequestStop();
  Join();
}

void StaticThreadPool::RequestStop() noexcept {
  RefuseWork();
  pool_.stop();
}

void StaticThreadPool::Join() {
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

void StaticThreadPool::DestroyQueued() { PoolShutdownAccess::Shutdown(pool_); }

void StaticThreadPool::RefuseWork() noexcept {
  state_->accepting.store(false, std::memory_order_release);
}

}  // namespace mardel::kit
