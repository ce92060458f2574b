// What the desktop client hears on the pipe during an update run, and its
// requests.

#include <unistd.h>

#include "fixture.h"

namespace tessel_vuder::testing {
namespace {

TEST_F(UpdateProcessTest, AReleaseDescriptionOfAMebibyteReachesTheClientInEveryEvent) {
  hooks(0.2);
  holding_installer(1000);
  // 600,000 quotation marks: each is written escaped in the events, which
  // thus carry some 1.2 MB of release notes. Raw control characters that
  // make the largest message the pipe carries, to the byte.
  const std::string at_bound = notes_for_message(updater::ipc::kMaxPipeMessage);
  for (const std::string& notes :
       {"releaseNotes: |\n  " + std::string(600000, '"') + "\n", at_bound}) {
    SCOPED_TRACE(notes.size());
    offer("3.2.0", {}, std::string(kPackage), notes);
    const auto [service, events] = run_with_client("pre-install-ready");
    EXPECT_EQ(service.exit_status, 0) << service.out.substr(0, 4000);
    EXPECT_EQ(names_of(events), (std::vector<std::string>{"update-available", "update-downloaded",
                                                          "pre-install", "pre-install-ready"}));
    const std::string expected = notes.substr(std::string("releaseNotes: |\n  ").size());
    for (const auto& e : events) {
      if (e.name == "download-progress") continue;
      SCOPED_TRACE(e.name);
      EXPECT_TRUE(e.data.at("releaseNotes") == expected);
    }
    EXPECT_FALSE(has(box_.log_text(), "发送数据失败"));
    for (const auto& f : box_.log_files()) fs::remove(f);
    fs::remove(on_disk());
  }
}

TEST_F(UpdateProcessTest, AnOrdinaryAccountsRunTellsTheClientEveryStageAtTheBound) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another account";
  // Without the right to force a socket's buffer, a process gets at most
  // net.core.wmem_max (212,992 bytes by default) for it: every message at
  // the bound is larger. However large the machine lets it be, the client
  // leaves the first message unread long enough for the run to send the ones
  // behind it (a tenth of a second on an idle machine), so that a pipe that
  // held whole messages in the socket would need room for several at once;
  // it reads well within each message's bound (10 s, scaled).
  std::printf("net.core.wmem_max: %s\n", read_file("/proc/sys/net/core/wmem_max").c_str());
  hooks(0.5);
  client_hold_ms_ = 1000;
  holding_installer(1000);
  offer("3.2.0", {}, std::string(kPackage), notes_for_message(updater::ipc::kMaxPipeMessage));
  // The sandbox, with a copy of the test CA, belongs to the account.
  const fs::path ca = box_.root() / "ca.pem";
  fs::copy_file(ca_->ca_file(), ca);
  box_.seed_registry_string(RegRoot::LocalMachine, kConfigKey, u"ca_bundle", u16(ca.string()));
  constexpr uid_t kUser = 65534;
  ASSERT_EQ(::chown(box_.root().c_str(), kUser, kUser), 0);
  for (const auto& entry : fs::recursive_directory_iterator(box_.root()))
    ASSERT_EQ(::lchown(entry.path().c_str(), kUser, kUser), 0) << entry.path();
  run_as_ = std::make_pair(kUser, gid_t{kUser});

  const auto [service, events] = run_with_client("pre-install-ready");
  if (service.exit_status == 127 && service.out.empty())
    GTEST_SKIP() << "the build folder is closed to the account";
  EXPECT_EQ(service.exit_status, 0) << service.out.substr(0, 4000);
  EXPECT_EQ(names_of(events), (std::vector<std::string>{"update-available", "update-downloaded",
                                                        "pre-install", "pre-install-ready"}));
  EXPECT_FALSE(has(service.out, "发送数据失败"));
  ASSERT_EQ(installer_runs().size(), 1u);
}

TEST_F(UpdateProcessTest, TheStageGateKeepsEarlierEventsButNotTheElevationRequest) {
  box_.seed_registry_string(RegRoot::CurrentUser, utils::version::install_key_path(false),
                            u"DisplayVersion", u"");
  install(RegRoot::LocalMachine, "3.1.0");
  box_.allow_elevation_prompt();
  const auto [service, events] = run_with_client("ask-for-elevate", {"-s", "update-downloaded"});
  EXPECT_EQ(service.exit_status, 107) << service.out;
  EXPECT_EQ(names_of(events, true), std::vector<std::string>{"ask-for-elevate"});
  for (const char* stage : {"CheckingForUpdate", "UpdateAvailable", "UpdateDownloaded"})
    EXPECT_TRUE(has(service.out, std::string("change-stage >> ignore-event  ") + stage)) << stage;
}

TEST_F(UpdateProcessTest, AClientThatIsNotInstalledIsReportedDamaged) {
  box_.seed_registry_string(RegRoot::CurrentUser, utils::version::install_key_path(false),
                            u"DisplayVersion", u"");
  const auto [service, events] = run_with_client("updater-damage");
  EXPECT_EQ(service.exit_status, 105) << service.out;
  ASSERT_EQ(names_of(events), (std::vector<std::string>{"update-not-available", "updater-damage"}));
  EXPECT_EQ(events[1].data.at("code"), 105);
  EXPECT_TRUE(events[1].data.at("extra").get<std::string>().ends_with("当前版本号为空，不升级"));
  ASSERT_TRUE(collector_->wait_for(1, 10s));
  bool none_seen = false;
  for (const auto& [name, q] : tracked())
    if (name == "update_run_start") none_seen = q.at("install_appmode") == "none";
  EXPECT_TRUE(none_seen);
}

TEST_F(UpdateProcessTest, AClientRequestDuringADownloadEndsAsConcurrency) {
  // The service polls the installer five times a second, and the installer
  // holds its states for five polls; the tracking requests' bounds, a fifth
  // of theirs, are still seconds.
  hooks(0.2);
  holding_installer(1000);
  update_server::Plan slow;
  slow.schedule = {{static_cast<std::uint64_t>(size_ / 20), 100ms}};
  server_->set_plan(package_path(), slow);
  StartedChild client = start_requesting_client({"read", "30000"});
  const RunResult service = run_service();
  const RunResult r = client.wait(30s);
  const auto events = events_of(r.out);
  EXPECT_EQ(service.exit_status, 0) << service.out;
  std::size_t at = 0;
  while (at < events.size() && events[at].name != "concurrency-update-info") ++at;
  ASSERT_LT(at + 1, events.size()) << r.out;
  EXPECT_EQ(events[at].data.at("version"), "3.2.0");
  EXPECT_EQ(events[at + 1].name, "download-progress");
  EXPECT_EQ(names_of(events),
            (std::vector<std::string>{"update-available", "concurrency-update-info",
                                      "update-downloaded", "pre-install", "pre-install-ready"}));
  EXPECT_TRUE(has(box_.log_text(), "extra: 当前任务状态[DownloadProgress]"));
  ASSERT_TRUE(collector_->wait_for(1, 10s));
  std::size_t refused = 0;
  for (const auto& [name, q] : tracked())
    refused += name == "update_exit_fail" && q.at("exit_status") == "Concurrency" &&
               q.at("exit_reason") == "当前任务状态[DownloadProgress]";
  EXPECT_EQ(refused, 1u);
  EXPECT_TRUE(has(box_.log_text(), "[appUpdater] 结束流程! status: Success"))
      << "the active run goes on to its own end";
}

TEST_F(UpdateProcessTest, WithoutAClientEachEventWaitsItsTimeAndTheRunStillEnds) {
  hooks(0.02);
  const RunResult service = run_service();
  EXPECT_EQ(service.exit_status, 0) << service.out;
  const std::string log = box_.log_text();
  std::size_t timeouts = 0;
  for (const auto& line : split_lines(log)) timeouts += has(line, "[ipc] sent timeout, ");
  // update-available, update-downloaded, pre-install and pre-install-ready.
  EXPECT_EQ(timeouts, 4u) << log;
  EXPECT_TRUE(has(service.out, "[ipc] send Event [\"update-downloaded\"] Fail!!!"));
}

TEST_F(UpdateProcessTest, AClientThatStopsReadingLosesTheEventAndReconnectsToTheNextService) {
  offer("3.1.0");
  const fs::path first_gone = box_.root() / "first-gone";
  RunOptions peer;
  peer.program = VUDER_PEER;
  peer.args = {
      "client",    "connect",    "stop-reading",         "wait-for", first_gone.string(), "30000",
      "reconnect", "read-until", "update-not-available", "30000"};
  peer.deadline = 60s;
  StartedChild client = box_.start(peer);
  EXPECT_EQ(run_service().exit_status, 101);
  // The write found the pipe broken: reported at debug level only.
  const std::string log = box_.log_text();
  EXPECT_TRUE(has(log, "DEBUG][tessel_vuder::updater::ipc] [IPC] \"IPC通道已关闭:")) << log;
  EXPECT_FALSE(has(log, "ERROR][tessel_vuder::updater::ipc] [IPC]")) << log;
  write_file(first_gone, "");
  EXPECT_EQ(run_service().exit_status, 101);
  const RunResult r = client.wait(30s);
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(names_of(events_of(r.out)), std::vector<std::string>{"update-not-available"});
}

}  // namespace
}  // namespace tessel_vuder::testing
