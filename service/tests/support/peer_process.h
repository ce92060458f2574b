#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pexa/win/process.h"
#include "utils/clock.h"

// Copies of the vuder_peer double started by in-process tests, under the names
// the service looks for (copies, not links: a link would name the double's
// own file), and killed when dropped. Test thread only.
namespace tessel_vuder::testing {

// Copies the double to `dir`/`name` (creating `dir`) and gives the copy.
std::filesystem::path copy_peer(const std::filesystem::path& peer, const std::filesystem::path& dir,
                                const std::string& name);

class PeerProcess {
 public:
  PeerProcess(const std::filesystem::path& program, const std::vector<std::string>& args);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  std::uint32_t pid() const { return child_->pid(); }
  void signal(int sig) const;
  // Waits for the end (killing it after `limit`); the exit status.
  std::int32_t wait(std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  std::optional<pexa::win::ChildProcess> child_;
  bool ended_ = false;
};

// The desktop client double: a copy named "PexaCloudDrive.exe" in `dir`,
// holding the client's mutex as `mutex` says ("owned", "open" or "none") and
// quitting after `seconds`, given once it is ready. Its script goes to the
// state folder `state`.
std::unique_ptr<PeerProcess> start_client_double(const std::filesystem::path& peer,
                                                 const std::filesystem::path& dir,
                                                 const std::filesystem::path& state,
                                                 const std::string& mutex, int seconds);

// Moves the program's clock (a manual clock installed while this lives) an
// hour every couple of milliseconds, so a bounded wait of the code under test
// reaches its bound however late it started to wait.
class RunningManualClock {
 public:
  RunningManualClock();
  ~RunningManualClock();
  RunningManualClock(const RunningManualClock&) = delete;
  RunningManualClock& operator=(const RunningManualClock&) = delete;

 private:
  utils::clock::ManualClock clock_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Polls `done` every millisecond until it holds; false after `limit`.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace tessel_vuder::testing
