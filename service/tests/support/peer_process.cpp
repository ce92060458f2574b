/*
 * Starts copies of the peer program for in-process tests and makes sure that none outlives its
 * owner. A child is reaped exactly once, by wait or by the destructor, and `ended_` records which.
 * The clock helper and wait_until cover the waiting on either side.
 */
#include "peer_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <stdexcept>
#include <thread>

namespace tessel_vuder::testing {

namespace fs = std::filesystem;

fs::path copy_peer(const fs::path& peer, const fs::path& dir, const std::string& name) {
  fs::create_directories(dir);
  const fs::path copy = dir / name;
  fs::copy_file(peer, copy, fs::copy_options::overwrite_existing);
  return copy;
}

std::unique_ptr<PeerProcess> start_client_double(const fs::path& peer, const fs::path& dir,
                                                 const fs::path& state, const std::string& mutex,
                                                 int seconds) {
  // The script must be complete before the peer starts. The temporary stream closes at the end of
  // this statement, which flushes it.
  std::ofstream(state / "vuder_peer_app.json")
      << R"({"mutex": ")" << mutex << R"(", "seconds": )" << seconds << "}";
  auto client = std::make_unique<PeerProcess>(copy_peer(peer, dir, "PexaCloudDrive.exe"),
                                              std::vector<std::string>{});
  EXPECT_TRUE(wait_until([&] { return fs::exists(state / "vuder_peer_app_ready"); }));
  return client;
}

PeerProcess::PeerProcess(const fs::path& program, const std::vector<std::string>& args) {
  auto started = pexa::win::ChildProcess::Spawn(program, args);
  if (!started) throw std::runtime_error("cannot start " + program.string());
  child_.emplace(std::move(*started));
}

PeerProcess::~PeerProcess() {
  // Once reaped, the pid may belong to another process, so it must not be signalled.
  if (ended_) return;
  signal(SIGKILL);
  (void)child_->Wait();
}

// Our unreaped child keeps its pid, so the signal reaches no other process.
void PeerProcess::signal(int sig) const {
  ::kill(static_cast<pid_t>(child_->pid()), sig);
}

std::int32_t PeerProcess::wait(std::chrono::milliseconds limit) {
  auto status = child_->Wait(limit);
  // The call worked but gave no status: the peer was still running at the limit. A failed call
  // ends as -1 below.
  if (status && !*status) {
    ADD_FAILURE() << "peer still runs; killed";
    signal(SIGKILL);
    status = child_->Wait();
  }
  ended_ = true;
  return status && *status ? **status : -1;
}

RunningManualClock::RunningManualClock() {
  utils::clock::install_manual_clock(&clock_);
  thread_ = std::thread([this] {
    while (!stop_) {
      clock_.advance(std::chrono::hours(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
}

// The thread must be gone before the clock is uninstalled and destroyed.
RunningManualClock::~RunningManualClock() {
  stop_ = true;
  thread_.join();
  utils::clock::install_manual_clock(nullptr);
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  // Uses the real steady clock, so a manual program clock cannot shorten the limit.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace tessel_vuder::testing
