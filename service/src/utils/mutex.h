#pragma once

#include <asio.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pexa/win/last_error.h"
#include "pexa/win/named_mutex.h"

namespace tessel_vuder::updater {
class AppUpdater;
}

// The named mutexes shared with the desktop client and its installer, all in
// the global namespace ("Global\" + name). Any thread; `wait_create` and
// `MainAppMutexGuard::release` are awaited on the runtime.
namespace tessel_vuder::utils::mutex {

inline constexpr std::string_view kGlobalPrefix = "Global\\";
// The desktop client's application mutex.
inline constexpr std::string_view kMainAppMutexName = "PexaCloudDriveAppMutex";
// The installer's state mutexes: this + "-" + state.
inline constexpr std::string_view kSetupMutexName = "PexaCloudDriveSetupMutex";

// An open mutex handle; closed with `close_handle` (dropping it closes it
// without a log line).
using MutexHandle = pexa::win::NamedMutex;

// What `pro_get` gives: the handle and the last error right after the
// creation (kAlreadyExists when the mutex existed, 0 when it is new).
struct ProGetRes {
  MutexHandle handle;
  pexa::win::WinError last_error = 0;
};

// Creates or opens "Global\" + name.
std::expected<ProGetRes, pexa::win::WinError> pro_get(std::string_view name);
// Opens the existing "Global\" + name.
std::expected<MutexHandle, pexa::win::WinError> open_existing(std::string_view name);
// Closes `handle`; a failure gives one ERROR line.
void close_handle(MutexHandle handle);

// The outcome of a wait for an installer mutex.
struct WaitCreateRes {
  std::string suffix;
  bool created = false;
  std::uint64_t used_secs = 0;

  bool operator==(const WaitCreateRes&) const = default;
};

// Polls once a second, at most `max_tries` times, for the installer mutex
// "PexaCloudDriveSetupMutex-" + suffix; stops early once `updater` holds the
// installer's result.
asio::awaitable<WaitCreateRes> wait_create(std::string suffix, std::uint16_t max_tries,
                                           std::shared_ptr<updater::AppUpdater> updater);

// Holds the client's application mutex open for the length of an install and
// takes it once at the end. Move-only; used by one task at a time.
class MainAppMutexGuard {
 public:
  MainAppMutexGuard(std::expected<ProGetRes, pexa::win::WinError> created,
                    std::shared_ptr<updater::AppUpdater> updater);
  MainAppMutexGuard(MainAppMutexGuard&&) noexcept = default;
  MainAppMutexGuard& operator=(MainAppMutexGuard&&) = delete;
  // Closes what the guard still holds, without waiting.
  ~MainAppMutexGuard();

  // Runs the release once: reports a creation error, or waits (on the
  // blocking pool, bounded) to own the mutex once, releases it and closes the
  // handles. Later calls do nothing.
  asio::awaitable<void> release();

  // Whether the release has not run yet.
  bool holds() const { return created_.has_value(); }
  // The debug form of the creation result; "None" once the release has run.
  std::string creation_text() const;

 private:
  std::optional<std::expected<ProGetRes, pexa::win::WinError>> created_;
  std::shared_ptr<updater::AppUpdater> updater_;
};

// Creates the client's application mutex for an install.
MainAppMutexGuard create_mainapp_mutex(std::shared_ptr<updater::AppUpdater> updater);

}  // namespace tessel_vuder::utils::mutex
