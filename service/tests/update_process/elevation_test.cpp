// A machine install: the request for elevation, the elevated restart, and a
// second process beside the run.

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "fixture.h"

namespace tessel_vuder::testing {
namespace {

TEST_F(UpdateProcessTest, AMachineInstallAsksForElevationAndTheElevatedRestartResumes) {
  box_.seed_registry_string(RegRoot::CurrentUser, utils::version::install_key_path(false),
                            u"DisplayVersion", u"");
  install(RegRoot::LocalMachine, "3.1.0");
  box_.allow_elevation_prompt();
  hooks(0.1);  // the waits for a client, and ten polls of the installer in 1 s
  holding_installer(1000);
  std::string restart;
  {
    // Without a client the request is still sent (and waits its time).
    const RunResult service = run_service();
    EXPECT_EQ(service.exit_status, 107) << service.out;
    EXPECT_TRUE(has(box_.log_text(),
                    "extra: 下载安装包done，不符合预安装条件，当前 action Service 已提权? false"));
  }
  {
    const auto [service, events] = run_with_client("ask-for-elevate");
    EXPECT_EQ(service.exit_status, 107) << service.out;
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "ask-for-elevate");
    restart = events.back().data.get<std::string>();
    EXPECT_EQ(restart, "--mode normal --action update --uact app-elevate -s update-downloaded");
  }
  // The client starts the program again elevated with those arguments; a
  // program put in the package's place meanwhile is not run but replaced.
  hooks(0.1, true);
  const fs::path marker = box_.root() / "marker";
  fs::remove(on_disk());
  write_file(on_disk(), "#!/bin/sh\ntouch " + marker.string() + "\n");
  fs::permissions(on_disk(), fs::perms::owner_all);
  const std::size_t before = package_requests();
  const auto [service, events] =
      run_with_client("pre-install-ready", {"--uact", "app-elevate", "-s", "update-downloaded"});
  EXPECT_EQ(service.exit_status, 0) << service.out;
  EXPECT_EQ(names_of(events, true), (std::vector<std::string>{"pre-install", "pre-install-ready"}));
  EXPECT_TRUE(has(service.out, "change-stage >> ignore-event  "));
  EXPECT_EQ(package_requests(), before + 1);
  EXPECT_EQ(updater::file_sha512(on_disk()), sha512_);
  EXPECT_FALSE(has(box_.log_text(), "跳过本地包校验"));
  EXPECT_FALSE(fs::exists(marker));
  const auto runs = installer_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["args"][0], "/ALLUSERS");

  // Without the rights the elevated restart gives up.
  hooks(0.1, false);
  const RunResult refused = run_service({"--uact", "app-elevate", "-s", "update-downloaded"});
  EXPECT_EQ(refused.exit_status, 107);
  EXPECT_TRUE(has(box_.log_text(), "extra: 用户提权失败,取消安装"));
}

TEST_F(UpdateProcessTest, ARestartStartedAsTheElevationRequestArrivesRunsItselfOnceTheAskerEnds) {
  // An administrator without elevation, a machine install: each first run
  // asks for elevation and ends 107. The client starts the restart the
  // moment it reads the request; the asker is held in its end until it has
  // refused a hand-off, so every restart meets it there.
  machine_install();
  holding_installer(100);
  const auto hooks_for = [&](bool elevated, bool hold) {
    box_.write_hooks({{"time_scale", 0.05},
                      {"elevated", elevated},
                      {"admin", true},
                      {"drain_tracking_ms", 0},
                      {"hold_ending_for_hand_off_ms", hold ? 30000 : 0}});
  };
  const std::vector<std::string> elevated_restart = {
      "--mode", "normal", "--action", "update", "--uact", "app-elevate", "-s", "update-downloaded"};
  struct Row {
    const char* name;
    std::vector<std::string> args;  // the later process's
    bool elevated;                  // what its token says
    int rounds;
    int status;
  };
  const Row rows[] = {
      // Runs the elevated install.
      {"elevated restart", elevated_restart, true, 20, 0},
      // Runs its own update, which asks for elevation again.
      {"plain update", {"--mode", "normal", "-a", "update"}, false, 2, 107},
  };
  std::size_t installs = 0;
  for (const Row& row : rows) {
    for (int round = 0; round < row.rounds; ++round) {
      SCOPED_TRACE(std::string(row.name) + ", round " + std::to_string(round));
      hooks_for(false, true);
      StartedChild client = start_client("ask-for-elevate");
      StartedChild asker = box_.start(service_options());
      ASSERT_TRUE(client.wait_for_output("ask-for-elevate", 30s)) << client.out();
      hooks_for(row.elevated, false);
      RunOptions later = service_options();
      later.args = row.args;
      const RunResult restart = box_.run(later);
      const RunResult asked = asker.wait(30s);
      (void)client.wait(30s);

      EXPECT_EQ(asked.exit_status, 107) << asked.out;
      EXPECT_TRUE(has(asked.out, "this process is ending its update run")) << asked.out;
      EXPECT_FALSE(has(asked.out, "start tessel vuder on second instance event")) << asked.out;
      EXPECT_TRUE(has(restart.out,
                      "app hand-off refused: the process that holds the instance is ending its "
                      "update run; waiting for the instance"))
          << restart.out;
      EXPECT_TRUE(has(restart.out, "app call request_singleton over")) << restart.out;
      EXPECT_EQ(restart.exit_status, row.status) << restart.out;
      if (row.status == 0) {
        ++installs;
        EXPECT_TRUE(has(restart.out, "[updater] done! code: Success, text: [安装完成]\n"))
            << restart.out;
      } else {
        EXPECT_TRUE(has(restart.out, "[updater] done! code: Abort")) << restart.out;
      }
      ASSERT_EQ(installer_runs().size(), installs);
    }
  }
  EXPECT_EQ(package_requests(), 1u) << "every later run reuses the verified package";
}

TEST_F(UpdateProcessTest, AProcessThatCannotHandItsUpdateToTheRunningOneLeavesItsDownloadAlone) {
  hooks(0.2);
  holding_installer(1000);
  // A client launch waiting for the install mark: the callapp process holds
  // the hand-off address, so the update process that comes next cannot
  // listen there.
  const fs::path app = box_.root() / "app";
  fs::create_directories(app / "tools");
  write_file(app / "tools" / "reboot_mark.txt", "installing");
  box_.seed_registry_string(RegRoot::CurrentUser, utils::version::install_key_path(false),
                            u"Inno Setup: App Path", u16(app.string()));
  RunOptions callapp;
  callapp.args = {"--mode", "normal", "-a", "callapp", "--cact", "reboot"};
  callapp.deadline = 60s;
  StartedChild launching = box_.start(callapp);
  ASSERT_TRUE(launching.wait_for_output("sorn ok ddd", 30s)) << launching.out();

  auto [client, first, downloading] = start_slow_run();
  ASSERT_TRUE(downloading) << first.out();

  // Its hand-off refused, the later process ends at once and runs nothing
  // (the lines it logs: the hand-off process tests).
  const RunResult later = run_service();
  EXPECT_EQ(later.exit_status, 106) << later.out;
  EXPECT_TRUE(has(later.out, "app hand-off refused by the process on the hand-off address"))
      << later.out;
  EXPECT_FALSE(has(later.out, "ready-to-run-uact")) << later.out;

  // The running one downloads, verifies and installs its package undisturbed.
  const RunResult ran = first.wait(60s);
  EXPECT_EQ(ran.exit_status, 0) << ran.out;
  EXPECT_EQ(updater::file_sha512(on_disk()), sha512_);
  EXPECT_EQ(package_requests(), 1u);
  const RunResult peer = client.wait(30s);
  EXPECT_EQ(names_of(events_of(peer.out)),
            (std::vector<std::string>{"update-available", "update-downloaded", "pre-install",
                                      "pre-install-ready"}));
  launching.signal(SIGKILL);
  (void)launching.wait(10s);
}

TEST_F(UpdateProcessTest,
       AMachineInstallRunsFromTheCheckToTheCompletedInstallThroughTheElevatedRestart) {
  machine_install();
  installer({{"states", {{{"name", "start"}}, {{"name", "recall"}}, {{"name", "holding"}}}},
             {"wait_client_gone", true},
             {"uninstall", {{"version", "3.2.0"}, {"app_path", (box_.root() / "app").string()}}},
             {"exit_code", 0}});
  hooks(1.0);
  // The desktop client: a process of that name holding its mutex, connected to
  // the pipe of each process; it quits soon after it has asked to quit and
  // install.
  write_file(box_.state_dir() / "vuder_peer_app.json", R"({"mutex": "owned", "seconds": 0})");
  const fs::path client_dir = box_.root() / "client";
  fs::create_directories(client_dir);
  fs::copy_file(VUDER_PEER, client_dir / "PexaCloudDrive.exe");
  const fs::path first_gone = box_.root() / "first-gone";
  RunOptions peer;
  peer.program = client_dir / "PexaCloudDrive.exe";
  peer.args = {
      "app",
      "connect",
      "read-until",
      "ask-for-elevate",
      "60000",
      "wait-for",
      first_gone.string(),
      "60000",
      "reconnect",
      "read-until",
      "pre-install-ready",
      "60000",
      "send",
      R"({"code":0,"event_name":"quit-and-install","data":"{\"reboot_called\":false}","msg":""})",
      "sleep",
      "1500"};
  peer.deadline = 120s;
  StartedChild client = box_.start(peer);
  ASSERT_TRUE(client.wait_for_output("app ready", 10s));

  const RunResult first = run_service();
  EXPECT_EQ(first.exit_status, 107) << first.out;
  write_file(first_gone, "");
  // The client starts the program elevated with the arguments it was given.
  hooks(1.0, true);
  ASSERT_TRUE(client.wait_for_output("ask-for-elevate", 10s));
  const auto asked = events_of(client.out());
  ASSERT_FALSE(asked.empty());
  const std::string restart = asked.back().data.get<std::string>();
  EXPECT_EQ(restart, "--mode normal --action update --uact app-elevate -s update-downloaded");
  std::vector<std::string> args;
  for (std::size_t at = 0; at < restart.size();) {
    const std::size_t end = std::min(restart.find(' ', at), restart.size());
    args.push_back(restart.substr(at, end - at));
    at = end + 1;
  }
  RunOptions elevated;
  elevated.args = args;
  elevated.env = {{"TESSEL_VUDER_LOG_LEVEL", "debug"}};
  elevated.deadline = 60s;
  const RunResult second = box_.run(elevated);
  const RunResult peer_end = client.wait(30s);
  EXPECT_EQ(peer_end.exit_status, 0) << peer_end.out << peer_end.err;

  EXPECT_EQ(second.exit_status, 0) << second.out;
  const auto events = events_of(peer_end.out);
  EXPECT_EQ(names_of(events),
            (std::vector<std::string>{"update-available", "update-downloaded", "ask-for-elevate",
                                      "pre-install", "pre-install-ready"}));
  EXPECT_EQ(package_requests(), 1u) << "the elevated process reuses the verified package";
  EXPECT_TRUE(has(second.out, "return hash res >> " + sha512_));
  EXPECT_TRUE(has(second.out, "[updater] done! code: Success, text: [安装完成]\n")) << second.out;
  const std::string log = box_.log_text();
  EXPECT_TRUE(has(log,
                  "[appUpdater] 结束流程! status: Success text: 安装完成, extra: "
                  "等待主应用退出，完成更新~"))
      << log;
  EXPECT_TRUE(has(log, "用户点击立即重启，QuitAndInstall 保留文件不要删除！ reboot_called false"));
  EXPECT_FALSE(fs::exists(box_.log_dir() / "dodizezav-app-restart.log"));

  // One installer start: the published package, with the switches in order.
  const auto runs = installer_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["argv0"], on_disk().string());
  EXPECT_EQ(updater::file_sha512(runs[0]["argv0"].get<std::string>()), sha512_);
  const auto argv = runs[0]["args"].get<std::vector<std::string>>();
  ASSERT_EQ(argv.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 5),
            (std::vector<std::string>{"/ALLUSERS", "/after-uac-check=1", "/SUPPRESSMSGBOXES",
                                      "/VERYSILENT", "/NORESTART"}));
  EXPECT_TRUE(argv[5].starts_with("/LOG=" + (box_.log_dir() / "tessel_installer-").string()));
  EXPECT_EQ(argv[6], "/temp-version=3.1.0");
  EXPECT_EQ(argv[7], "/preinstall=" + (box_.log_dir() / "dodizezav-app-restart.log").string());
  EXPECT_TRUE(argv[8].starts_with("/zarn=") && argv[8].size() > 6);

  // The exit report is sent before the run ends; the other events arrive by
  // then or soon after.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (tracked().count("wait_app_quit") == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(tracked().count("update_exit_success"), 1u);
  EXPECT_EQ(tracked().count("wait_app_quit"), 1u);

  // The uninstall entry now says 3.2.0: nothing newer is offered for it.
  hooks(1.0);
  const auto [again, again_events] = run_with_client("update-not-available");
  EXPECT_EQ(again.exit_status, 101) << again.out;
  EXPECT_EQ(names_of(again_events), std::vector<std::string>{"update-not-available"});
}

}  // namespace
}  // namespace tessel_vuder::testing
