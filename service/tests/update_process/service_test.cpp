// The same update runs started by the hourly loop of a service under the
// driver that plays the service control manager.

#include <csignal>
#include <thread>

#include "env_scope.h"
#include "fixture.h"
#include "pexa/win/process.h"

namespace tessel_vuder::testing {
namespace {

class ServiceUpdateProcessTest : public UpdateProcessTest {
 protected:
  // The loop's period where a case waits for the hourly run: long enough for
  // a tick's run to end well before the next tick on a loaded machine.
  static constexpr int kHourMs = 2500;

  StartedChild start_service() const {
    RunOptions options;
    options.program = SCM_DRIVER;
    options.args = {"--argv0",
                    "/opt/pexa/tessel_vuder",
                    program_path(Build::Testable).string(),
                    "--mode",
                    "service",
                    "-a",
                    "update"};
    options.env = {{"TESSEL_VUDER_LOG_LEVEL", "debug"}};
    options.pipe_input = true;
    options.deadline = 90s;
    return box_.start(options);
  }

  std::size_t check_requests() const {
    std::size_t n = 0;
    for (const auto& r : server_->requests()) n += r.target == kCheckPath;
    return n;
  }

  // Waits in real time until the server has seen `n` package requests.
  bool package_requested(std::size_t n, std::chrono::seconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (package_requests() < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);  // polls the server's log; no timing rule
    }
    return true;
  }

  // Waits in real time until `n` lines of the driver's output hold `text`.
  static bool lines_with(StartedChild& driver, std::string_view text, std::size_t n,
                         std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::size_t seen = 0;
      for (const auto& line : split_lines(driver.out())) seen += has(line, text);
      if (seen >= n) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      driver.wait_for_output("\n\n\n", 20ms);  // lets more output arrive
    }
  }

  // A package that trickles in for minutes (1 KiB every 5 ms): the run sits
  // in its download.
  void slow_package() const {
    update_server::Plan slow;
    slow.schedule = {{1024, 5ms}};
    server_->set_plan(package_path(), slow);
  }
};

TEST_F(ServiceUpdateProcessTest, AStopDuringADownloadStopsTheServiceWithoutWaitingForTheRun) {
  // An hour is 2.5 s; the download's 10 s bound between pieces is 1 s, far
  // above the trickle's pace even on a loaded machine.
  hooks(0.1, false, kHourMs);
  slow_package();
  StartedChild driver = start_service();
  ASSERT_TRUE(package_requested(1, 60s)) << driver.out();
  ASSERT_TRUE(driver.wait_for_output("[ipc] send Event [\"download-progress\"] Fail!!!", 30s))
      << driver.out();
  const auto stop_at = std::chrono::steady_clock::now();
  driver.write_input("stop\n");
  const RunResult r = driver.wait(60s);
  const auto stop_took = std::chrono::steady_clock::now() - stop_at;
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "run_task receiver changed err or stop event")) << r.out;
  EXPECT_TRUE(has(r.out, "current_state=1 controls_accepted=0")) << r.out;
  EXPECT_TRUE(has(r.out, "process really over"));
  EXPECT_FALSE(has(r.out, "[updater] done! code: ")) << "the run was dropped, not finished";
  EXPECT_LT(stop_took, 20s);
  // Without a client the service's events fail at once; none waits.
  EXPECT_TRUE(has(r.out, "[ipc] send Event [\"update-available\"] Fail!!!")) << r.out;
  EXPECT_FALSE(has(r.out, "[ipc] sent timeout, "));
  EXPECT_FALSE(fs::exists(on_disk()));
}

TEST_F(ServiceUpdateProcessTest, ACheckWithoutAnswerFailsWithinItsBoundAndTheNextTickChecksAgain) {
  // An hour is 2.5 s; the check's bounds are 150 ms to connect, and the
  // request ends after 300 ms without 60 bytes.
  hooks(0.005, false, kHourMs);
  update_server::Plan silent;
  silent.never_answer = true;
  server_->set_plan(std::string(kCheckPath), silent);
  StartedChild driver = start_service();
  ASSERT_TRUE(driver.wait_for_output("interval ticked =2, interval=3600", 60s)) << driver.out();
  EXPECT_TRUE(lines_with(driver, "[updater] done! code: CheckFail", 2, 30s)) << driver.out();
  driver.write_input("stop\n");
  const RunResult r = driver.wait(60s);
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  std::size_t checks = 0;
  std::size_t fails = 0;
  for (const auto& line : split_lines(r.out)) {
    checks += has(line, "[appUpdater]log check-url ");
    fails += has(line, "[updater] done! code: CheckFail");
  }
  // Each tick's run checked anew (a check that a loaded machine ends while
  // connecting never reaches the server's log, hence no exact request count).
  EXPECT_EQ(checks, 2u) << r.out;
  EXPECT_EQ(fails, 2u) << r.out;
  EXPECT_FALSE(has(r.out, "code: Concurrency")) << r.out;
  EXPECT_GE(check_requests(), 1u);
}

TEST_F(ServiceUpdateProcessTest, AClientRequestToTheServiceRunsByItselfWhenNoRunIsActive) {
  StartedChild driver = start_service();
  RunOptions peer;
  peer.program = VUDER_PEER;
  peer.args = {"client",     "connect",
               "send",       R"({"code":0,"event_name":"check-update","msg":""})",
               "read-until", "download-progress",
               "30000"};
  peer.deadline = 60s;
  StartedChild client = box_.start(peer);
  const RunResult c = client.wait(60s);
  EXPECT_EQ(c.exit_status, 0) << c.out << c.err;
  EXPECT_EQ(names_of(events_of(c.out), true),
            (std::vector<std::string>{"update-available", "download-progress"}));
  driver.write_input("stop\n");
  const RunResult r = driver.wait(60s);
  EXPECT_EQ(r.exit_status, 0) << r.out;
  EXPECT_TRUE(has(r.out, "[appUpdater] ready-to-run-uact[\"app-trigger\"]")) << r.out;
  EXPECT_FALSE(has(r.out, "[appUpdater] ready-to-run-uact[\"service\"]"));
}

TEST_F(ServiceUpdateProcessTest, AClientRequestDuringTheHourlyRunEndsAsConcurrency) {
  // An hour is 2.5 s; the download's 10 s bound between pieces is 1 s, far
  // above the trickle's pace even on a loaded machine.
  hooks(0.1, false, kHourMs);
  slow_package();
  StartedChild driver = start_service();
  ASSERT_TRUE(package_requested(1, 60s)) << driver.out();
  StartedChild client = start_requesting_client({"read-until", "concurrency-update-info", "30000"});
  const RunResult c = client.wait(60s);
  EXPECT_EQ(c.exit_status, 0) << c.out << c.err;
  EXPECT_TRUE(lines_with(driver, "[updater] done! code: Concurrency", 1, 30s)) << driver.out();
  driver.write_input("stop\n");
  const RunResult r = driver.wait(60s);
  EXPECT_EQ(r.exit_status, 0) << r.out;
  EXPECT_TRUE(contains_in_order(r.out, {"[appUpdater] ready-to-run-uact[\"service\"]",
                                        "[appUpdater] ready-to-run-uact[\"app-trigger\"]",
                                        "[updater] done! code: Concurrency"}))
      << r.out;
  EXPECT_EQ(package_requests(), 1u);
}

TEST_F(ServiceUpdateProcessTest, AStopWhileTheInstallerHangsLeavesTheInstallerRunning) {
  // The blocking jobs' 5 s at shutdown are 25 ms. No tracking is looked at:
  // the process does not wait at its end for the requests the stop dropped.
  hooks(0.005, false, kHourMs, 0);
  installer({{"states", {{{"name", "start"}}}}, {"hang", true}});
  StartedChild driver = start_service();
  ASSERT_TRUE(driver.wait_for_output("state start", 60s)) << driver.out();
  driver.write_input("stop\n");
  // The hanging installer keeps the output open: the driver's last line tells
  // the service's end.
  ASSERT_TRUE(driver.wait_for_output("[scm] exited status=0", 20s)) << driver.out();
  const std::string out = driver.out();
  EXPECT_TRUE(
      contains_in_order(out, {"Stopping service...", "service is over", "process really over"}))
      << out;
  EXPECT_TRUE(has(out, "current_state=1 controls_accepted=0")) << out;
  EXPECT_FALSE(has(out, "[updater] done! code: ")) << "the run was dropped, not finished";

  // The installer runs on by itself; the test ends it.
  EnvVarScope state("PEXA_STANDIN_ROOT", box_.state_dir().string());
  auto processes = pexa::win::SnapshotProcesses();
  ASSERT_TRUE(processes);
  std::size_t installers = 0;
  for (const auto& p : *processes) {
    if (p.image_name != kPackage) continue;
    ++installers;
    auto handle = pexa::win::ProcessHandle::Open(p.pid);
    if (handle) (void)handle->Terminate();
  }
  EXPECT_EQ(installers, 1u);
  EXPECT_EQ(installer_runs().size(), 1u);
  EXPECT_EQ(driver.wait(60s).exit_status, 0);
}

}  // namespace
}  // namespace tessel_vuder::testing
