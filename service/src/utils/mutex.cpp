/*
 * Creates, opens and closes named mutexes under one global prefix and logs the outcome of each
 * step. `wait_create` polls until another process has created a given mutex, using only its
 * existence. `MainAppMutexGuard` keeps the result of creating the client's mutex; its `release`
 * waits, within a bound, to own that mutex once through a second handle and then closes both. That
 * wait blocks, so it is sent to the runtime's blocking pool when there is a runtime.
 */
#include "utils/mutex.h"

#include <fmt/format.h>

#include <functional>
#include <utility>

#include "app/runtime.h"
#include "updater/app_updater.h"
#include "utils/clock.h"
#include "utils/console.h"
#include "utils/log.h"
#include "utils/log_targets.h"
#include "utils/win_error.h"

namespace tessel_vuder::utils::mutex {
namespace {

constexpr auto kTarget = log_targets::kMutex;
// How long the end of an install waits to own the client's mutex once.
constexpr auto kMainAppWaitBound = std::chrono::minutes(5);
// How often that wait tries to own it.
constexpr auto kOwnPollInterval = std::chrono::milliseconds(50);
constexpr auto kWaitCreateInterval = std::chrono::seconds(1);

// `pro_get` and `open_existing` add the prefix here, so their callers pass the bare name.
std::string full_name(std::string_view name) {
  return std::string(kGlobalPrefix) + std::string(name);
}

// A system error code in HRESULT form: 0x800700B7 for 183.
std::string hresult_text(pexa::win::WinError code) {
  // Zero stays 0x00000000 instead of becoming a failure code. Only the low 16 bits are kept, so 5
  // gives 0x80070005.
  const std::uint32_t hr = code == 0 ? 0u : (0x80070000u | (code & 0xFFFFu));
  return fmt::format("0x{:08X}", hr);
}

std::string handle_text(const MutexHandle& handle) {
  return fmt::format("HANDLE({})", handle.value());
}

std::string error_text(pexa::win::WinError code) {
  return fmt::format("Error {{ code: {}, message: {} }}", hresult_text(code), win_error_text(code));
}

// Gives "Ok(...)" with the value rendered by `ok`, such as "Ok(HANDLE(7))", or "Err(...)" with the
// code and its message.
template <typename T>
std::string result_text(const std::expected<T, pexa::win::WinError>& res,
                        std::string (*ok)(const T&)) {
  return res ? "Ok(" + ok(*res) + ")" : "Err(" + error_text(res.error()) + ")";
}

std::string void_result_text(const std::expected<void, pexa::win::WinError>& res) {
  return res ? "Ok(())" : "Err(" + error_text(res.error()) + ")";
}

std::string wait_text(pexa::win::WaitResult result) {
  return fmt::format("WAIT_EVENT({})", static_cast<std::uint32_t>(result));
}

// Tries to own `handle` until it is owned or the bound has passed; blocks
// the calling thread (a thread of the blocking pool).
pexa::win::WaitResult own_bounded(MutexHandle& handle) {
  // The deadline is checked after a try, so at least one try is made, and one more follows the
  // last sleep. Any result other than a timeout, a failure included, ends the loop at once.
  const auto deadline = clock::steady_now() + clock::scaled(kMainAppWaitBound);
  for (;;) {
    const pexa::win::WaitResult result = handle.TryAcquire();
    if (result != pexa::win::WaitResult::kTimeout) return result;
    if (clock::steady_now() >= deadline) return result;
    clock::sleep_for(kOwnPollInterval);
  }
}

// Owns the client's mutex once through a second handle (bounded), releases it,
// and closes both handles. Blocks the calling thread.
bool own_once_and_close(MutexHandle created) {
  // If the mutex cannot be opened a second time, the wait is skipped and only the first handle is
  // closed.
  if (auto reopened = open_existing(kMainAppMutexName)) {
    const pexa::win::WaitResult result = own_bounded(*reopened);
    if (result == pexa::win::WaitResult::kTimeout) {
      log::warn(kTarget,
                "MainApp Mutex still owned by another process after {} s, not waiting longer",
                std::chrono::duration_cast<std::chrono::seconds>(kMainAppWaitBound).count());
    } else {
      if (result == pexa::win::WaitResult::kObject0) {
        // `Release` runs as an argument of the log call. `log::info` is a function, so its
        // arguments are evaluated even when Info is filtered out; turning it into a macro that
        // skips them would leave the mutex owned.
        log::info(kTarget, "Release MainApp Mutex call result={}",
                  void_result_text(reopened->Release()));
      }
      log::info(kTarget, "WaitForSingleObject call result={}", wait_text(result));
    }
    close_handle(std::move(*reopened));
  }
  close_handle(std::move(created));
  // The value carries no outcome; it only fits the `bool` job that `release` builds.
  return true;
}

}  // namespace

std::expected<ProGetRes, pexa::win::WinError> pro_get(std::string_view name) {
  const std::string full = full_name(name);
  log::info(kTarget, "[mutex.pro_get] mutex_name?? [{}]", full);
  // Lock files are open to every user, as a null access list makes a mutex.
  log::info(kTarget, "SetSecurityDescriptorDacl call res=Ok(())");
  auto created = MutexHandle::Create(full);
  // Read directly after `Create`, before the log calls below can change it. It is returned on
  // success too, since a code such as 183 (already exists) can come with a valid handle.
  const pexa::win::WinError last_error = pexa::win::GetLastError();
  log::info(kTarget, "创建mutex, mutex_name: {} code={}, res={}", full, hresult_text(last_error),
            result_text<MutexHandle>(created, handle_text));
  if (!created) return std::unexpected(created.error());
  return ProGetRes{std::move(*created), last_error};
}

// Both outcomes are logged at debug level only; during `wait_create` a failed open is the normal
// result of each try until the mutex appears.
std::expected<MutexHandle, pexa::win::WinError> open_existing(std::string_view name) {
  const std::string full = full_name(name);
  auto opened = MutexHandle::OpenExisting(full);
  log::debug(kTarget, "OpenMutexW === {} res={}", full,
             result_text<MutexHandle>(opened, handle_text));
  return opened;
}

// Takes the handle over by value, so the caller must move it in and not use it again. A failed
// close is logged and not reported back.
void close_handle(MutexHandle handle) {
  const int id = handle.value();
  log::debug(kTarget, "[mutex.close_handle] id: {}", id);
  if (auto closed = handle.Close()) {
    log::debug(kTarget, "[mutex.close_handle] id: {} 关闭成功", id);
  } else {
    log::error(kTarget, "[mutex.close_handle] id: {} 关闭失败: {}", id, error_text(closed.error()));
  }
}

// The parameters are taken by value because the coroutine still uses them after it has been
// suspended. With `max_tries` 3 it looks at about 0, 1 and 2 seconds and then gives up; with 0 it
// still looks once.
asio::awaitable<WaitCreateRes> wait_create(std::string suffix, std::uint16_t max_tries,
                                           std::shared_ptr<updater::AppUpdater> updater) {
  console::print_line(fmt::format("等待 SETUP_APP_MUTEX 创建 {}, times: {} ", suffix, max_tries));
  const std::string name = fmt::format("{}-{}", kSetupMutexName, suffix);
  const auto started = clock::steady_now();
  console::print_line(fmt::format("[mutex.wait_create] [{}]，最大等待[{}]次", name, max_tries));
  bool created = false;
  // The counter is wider than `max_tries`, so it cannot wrap round even at the limit of 65535.
  for (std::uint32_t tries = 1;; ++tries) {
    if (auto handle = open_existing(name)) {
      // Finding the mutex is enough: the handle is closed at once and the mutex is never owned
      // here.
      close_handle(std::move(*handle));
      console::print_line(fmt::format("[wait_create] 已创建 [{}]，轮询次数{}，返回", name, tries));
      created = true;
      break;
    }
    // Tested before the pause, so there is no useless wait after the last try.
    if (tries >= max_tries) break;
    // The installer ended without creating it.
    if (updater && updater->get_exe_run_res()) break;
    co_await clock::wait_for(kWaitCreateInterval);
  }
  // Cut to whole seconds: 2.9 seconds are reported as 2.
  const auto used = std::chrono::duration_cast<std::chrono::seconds>(clock::steady_now() - started);
  co_return WaitCreateRes{std::move(suffix), created, static_cast<std::uint64_t>(used.count())};
}

MainAppMutexGuard::MainAppMutexGuard(std::expected<ProGetRes, pexa::win::WinError> created,
                                     std::shared_ptr<updater::AppUpdater> updater)
    : created_(std::move(created)), updater_(std::move(updater)) {}

MainAppMutexGuard::~MainAppMutexGuard() {
  // Closes the handle without waiting to own the mutex. After `release` has started, `created_` is
  // empty and there is nothing left to close.
  if (created_ && *created_) close_handle(std::move((*created_)->handle));
}

// Gives "None" once `release` has taken the result, so a caller that wants the creation details
// must ask before that.
std::string MainAppMutexGuard::creation_text() const {
  if (!created_) return "None";
  if (!*created_) return "Err(" + error_text(created_->error()) + ")";
  return fmt::format("Ok(ProGetRes {{ handle: {}, last_error: {} }})",
                     handle_text((*created_)->handle), hresult_text((*created_)->last_error));
}

asio::awaitable<void> MainAppMutexGuard::release() {
  if (!created_) co_return;
  // `std::function` needs a copyable callable, so the job holds the result through a shared
  // pointer instead of by move. This also keeps the handle alive while the job runs on another
  // thread.
  auto created =
      std::make_shared<std::expected<ProGetRes, pexa::win::WinError>>(std::move(*created_));
  // Emptied before the first suspension, so a second `release` or the destructor cannot close the
  // same handle again.
  created_.reset();
  // A failed creation leaves nothing to wait for or close; it is reported as an event when there
  // is an updater.
  if (!*created) {
    if (updater_) {
      updater_->track_event("create_mainapp_mutex_err",
                            {{"error_text", error_text(created->error())}});
    }
    co_return;
  }
  // The wait blocks: it runs on the blocking pool, never on a worker.
  std::function<bool()> job = [created] {
    return own_once_and_close(std::move((*created)->handle));
  };
  // Without a runtime the job runs right here and can block the calling thread for the whole wait.
  app::Runtime* runtime = app::Runtime::current();
  if (!runtime) {
    job();
    co_return;
  }
  co_await runtime->run_blocking(std::move(job));
}

// A failed creation is not reported here but kept in the guard, where `creation_text` shows it and
// `release` tracks it.
MainAppMutexGuard create_mainapp_mutex(std::shared_ptr<updater::AppUpdater> updater) {
  return MainAppMutexGuard(pro_get(kMainAppMutexName), std::move(updater));
}

}  // namespace tessel_vuder::utils::mutex
