#include "utils/mutex.h"

#include <utility>

#include "updater/app_updater.h"

namespace tessel_vuder::utils::mutex {

std::expected<ProGetRes, pexa::win::WinError> pro_get(std::string_view name) {
  auto handle = MutexHandle::Create(std::string(kGlobalPrefix) + std::string(name));
  if (!handle) return std::unexpected(handle.error());
  return ProGetRes{std::move(*handle), pexa::win::GetLastError()};
}

std::expected<MutexHandle, pexa::win::WinError> open_existing(std::string_view name) {
  return MutexHandle::OpenExisting(std::string(kGlobalPrefix) + std::string(name));
}

void close_handle(MutexHandle handle) {
  (void)handle.Close();
}

asio::awaitable<WaitCreateRes> wait_create(std::string suffix, std::uint16_t,
                                           std::shared_ptr<updater::AppUpdater>) {
  co_return WaitCreateRes{std::move(suffix), false, 0};
}

MainAppMutexGuard::MainAppMutexGuard(std::expected<ProGetRes, pexa::win::WinError> created,
                                     std::shared_ptr<updater::AppUpdater> updater)
    : created_(std::move(created)), updater_(std::move(updater)) {}

MainAppMutexGuard::~MainAppMutexGuard() = default;

asio::awaitable<void> MainAppMutexGuard::release() {
  created_.reset();
  co_return;
}

MainAppMutexGuard create_mainapp_mutex(std::shared_ptr<updater::AppUpdater> updater) {
  return MainAppMutexGuard(pro_get(kMainAppMutexName), std::move(updater));
}

}  // namespace tessel_vuder::utils::mutex
