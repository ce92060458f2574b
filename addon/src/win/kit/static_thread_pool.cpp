#include "kit/static_thread_pool.h"

namespace mardel::kit {

unsigned PoolSize(unsigned hardwareConcurrency) noexcept {
  return hardwareConcurrency > 3 ? hardwareConcurrency : 4;
}

StaticThreadPool::StaticThreadPool(unsigned threadCount)
    : pool_(threadCount),
      threadCount_(threadCount),
      state_(std::make_shared<internal::PoolState>(&pool_)) {}

StaticThreadPool::~StaticThreadPool() {
  RequestStop();
  pool_.join();
}

void StaticThreadPool::RequestStop() noexcept {
  RefuseWork();
  pool_.stop();
}

void StaticThreadPool::Join() {
  pool_.join();
}

void StaticThreadPool::RefuseWork() noexcept {
  state_->accepting.store(false, std::memory_order_release);
}

}  // namespace mardel::kit
