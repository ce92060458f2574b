// Update runs of a started `tessel_vuder --mode normal -a update` against the
// local update server and collector over HTTPS, with the client double on the
// pipe: the events it receives, the log, the tracking requests and the exit
// status of each ending.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "env_scope.h"
#include "https_collector.h"
#include "link_chain.h"
#include "pexa/win/process.h"
#include "service_harness.h"
#include "test_ca.h"
#include "update_server.h"
#include "updater/download_info.h"
#include "updater/ipc/event_sender.h"
#include "updater/ipc/ipc_message.h"
#include "updater/update_info.h"
#include "utils/version.h"

namespace tessel_vuder::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pexa::win::RegRoot;

constexpr std::u16string_view kConfigKey = u"SOFTWARE\\pexa-cloud-drive\\config\\vuder-service";
constexpr std::string_view kPackage = "PexaCloudDrive-3.2.0.exe";
constexpr std::string_view kCheckPath = "/update/win32/3.1.0/latest.yml";

std::u16string u16(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

// One pipe record as the client double printed it.
struct Event {
  std::string name;
  nlohmann::json data;  // the parsed payload; the text "null" gives null
  int code = 0;
};

std::vector<Event> events_of(const std::string& peer_out) {
  std::vector<Event> out;
  for (const std::string& line : split_lines(peer_out)) {
    if (!line.starts_with("recv: ")) continue;
    const auto record = nlohmann::json::parse(line.substr(6));
    Event e;
    e.name = record.at("event_name").get<std::string>();
    e.code = record.at("code").get<int>();
    e.data = nlohmann::json::parse(record.at("data").get<std::string>());
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<std::string> names_of(const std::vector<Event>& events, bool with_progress = false) {
  std::vector<std::string> names;
  for (const auto& e : events)
    if (with_progress || e.name != "download-progress") names.push_back(e.name);
  return names;
}

std::size_t count_of(const std::vector<Event>& events, std::string_view name) {
  std::size_t n = 0;
  for (const auto& e : events) n += e.name == name;
  return n;
}

class UpdateProcessTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { ca_ = new TestCa("update-process"); }
  static void TearDownTestSuite() {
    delete ca_;
    ca_ = nullptr;
  }

  void SetUp() override {
    fs::create_directories(served());
    server_ = std::make_unique<update_server::UpdateServer>(served(), ca_->server());
    auto started = server_->start();
    ASSERT_TRUE(started.has_value()) << started.error();
    collector_ = std::make_unique<HttpsCollector>(&ca_->server());
    point_at(server_->host());
    box_.seed_registry_string(RegRoot::LocalMachine, kConfigKey, u"collect_host",
                              u16(collector_->host()));
    box_.seed_registry_string(RegRoot::LocalMachine, kConfigKey, u"ca_bundle",
                              u16(ca_->ca_file().string()));
    // The program's own clock: tracking requests keep their full bounds on a
    // loaded machine. Tests that wait for a bound to pass shrink it.
    hooks(1.0);
    install(RegRoot::CurrentUser, "3.1.0");
    package();
    offer("3.2.0");
    holding_installer(3000);
  }

  // The installer reaches its holding state, holds it `hold_ms` (several of
  // the service's polls of its states, a second each when unscaled) and
  // succeeds.
  void holding_installer(int hold_ms) const {
    installer({{"states", {{{"name", "start"}}, {{"name", "recall"}}, {{"name", "holding"}}}},
               {"hold_ms", hold_ms},
               {"exit_code", 0}});
  }
  void TearDown() override { server_->stop(); }

  void point_at(const std::string& host) const {
    box_.seed_registry_string(RegRoot::LocalMachine, kConfigKey, u"update_host", u16(host));
    box_.seed_registry_string(RegRoot::LocalMachine, kConfigKey, u"update_pre_host", u16(host));
  }

  // `hour_ms`: the service loop's period in real milliseconds (0: the scaled
  // hour); `drain_ms`: how long the process waits at its end for tracking
  // requests still under way.
  void hooks(double scale, bool elevated = false, int hour_ms = 0, int drain_ms = 10000) const {
    box_.write_hooks({{"time_scale", scale},
                      {"elevated", elevated},
                      {"admin", false},
                      {"drain_tracking_ms", drain_ms},
                      {"update_interval_ms", hour_ms}});
  }

  // A machine install of 3.1.0, no user install, elevation allowed.
  void machine_install() const {
    box_.seed_registry_string(RegRoot::CurrentUser, utils::version::install_key_path(false),
                              u"DisplayVersion", u"");
    install(RegRoot::LocalMachine, "3.1.0");
    box_.allow_elevation_prompt();
  }

  void install(RegRoot root, const std::string& version) const {
    box_.seed_registry_string(root, utils::version::install_key_path(false), u"DisplayVersion",
                              u16(version));
  }

  // What the installer double does (its script in the state folder).
  void installer(const nlohmann::json& script) const {
    write_file(box_.state_dir() / "vuder_peer_installer.json", script.dump());
  }
  // The file the installer double writes first when it starts.
  fs::path installer_started() const {
    return box_.state_dir() / "vuder_peer_installer_argv.jsonl";
  }
  // A run whose installer holds for 2 s, in a box other accounts may pass
  // through, beside a folder only root may use: what another account would
  // like the installer to write into. Returns that folder.
  fs::path prepare_for_another_account() const {
    hooks(0.05);
    installer({{"states", {{{"name", "start"}}, {{"name", "recall"}}, {{"name", "holding"}}}},
               {"hold_ms", 2000},
               {"exit_code", 0}});
    fs::permissions(box_.root(), fs::perms::owner_all | fs::perms::others_exec);
    const fs::path root_only = box_.root() / "root-only";
    fs::create_directory(root_only);
    fs::permissions(root_only, fs::perms::owner_all);
    return root_only;
  }
  // The arguments of each installer start, in order.
  std::vector<nlohmann::json> installer_runs() const {
    std::vector<nlohmann::json> out;
    const fs::path file = installer_started();
    if (!fs::exists(file)) return out;
    for (const auto& line : split_lines(read_file(file)))
      out.push_back(nlohmann::json::parse(line));
    return out;
  }

  fs::path served() const { return box_.root() / "srv"; }
  std::string package_path() const { return "/pkg/" + std::string(kPackage); }
  fs::path on_disk() const { return box_.program_tmp_dir() / kPackage; }

  // The package: a copy of the peer program (its installer double), served at
  // /pkg/<name>.
  void package() {
    fs::create_directories(served() / "pkg");
    fs::copy_file(VUDER_PEER, served() / "pkg" / kPackage);
    size_ = fs::file_size(served() / "pkg" / kPackage);
    sha512_ = updater::file_sha512(served() / "pkg" / kPackage);
  }

  // Publishes `version` with the package (or `yaml` as it stands); `extra`
  // ends the description, `size` is the one declared.
  void offer(const std::string& version, std::optional<std::string> sha512 = {},
             std::string path = std::string(kPackage), const std::string& extra = {},
             std::optional<std::uint64_t> size = {}) const {
    publish(description(version, sha512, path, extra, size));
  }
  std::string description(const std::string& version, std::optional<std::string> sha512 = {},
                          std::string path = std::string(kPackage), const std::string& extra = {},
                          std::optional<std::uint64_t> size = {}) const {
    const std::string digest = sha512.value_or(sha512_);
    return "version: " + version + "\nfiles:\n  - url: " + server_->url(package_path()) +
           "\n    sha512: " + digest + "\n    size: " + std::to_string(size.value_or(size_)) +
           "\npath: " + path + "\nsha512: " + digest +
           "\nreleaseDate: '2026-12-01T10:00:00.000Z'\n" + extra;
  }
  // The release notes line of a description of 3.2.0 whose largest pipe
  // message is `message` bytes: raw U+0001 characters (seven bytes each in
  // the message), padded with letters.
  std::string notes_for_message(std::size_t message) const {
    const auto line = [](std::size_t controls, std::size_t letters) {
      return "releaseNotes: |\n  " + std::string(controls, '\x01') + std::string(letters, 'a') +
             "\n";
    };
    const auto size_of = [&](const std::string& notes) -> std::size_t {
      const auto info =
          updater::parse_update_info(description("3.2.0", {}, std::string(kPackage), notes));
      EXPECT_TRUE(info) << info.error();
      return info ? updater::ipc::release_message_size(*info) : 0;
    };
    const std::size_t base = size_of(line(0, 1));
    const std::string notes = line((message - base) / 7, 1 + (message - base) % 7);
    EXPECT_EQ(size_of(notes), message);
    return notes;
  }
  void publish(const std::string& yaml) const {
    fs::create_directories(served() / fs::path(kCheckPath).relative_path().parent_path());
    write_file(served() / fs::path(kCheckPath).relative_path(), yaml);
  }

  std::size_t package_requests() const {
    std::size_t n = 0;
    for (const auto& r : server_->requests()) n += r.target == package_path();
    return n;
  }

  // The tracking events that arrived, by name, each with its parameters.
  std::multimap<std::string, std::map<std::string, std::string>> tracked() const {
    std::multimap<std::string, std::map<std::string, std::string>> out;
    for (const auto& target : collector_->targets()) {
      std::map<std::string, std::string> q;
      for (const auto& [k, v] : decode_query(target)) q.emplace(k, v);
      out.emplace(q["arg1"], q);
    }
    return out;
  }

  // The client double, connected to the sandbox's pipe, reading until `last`
  // (an event name) arrives, then until the service has gone.
  StartedChild start_client(const std::string& last) const {
    RunOptions peer;
    peer.program = VUDER_PEER;
    peer.args = {"client", "connect", "read-until", "\"event_name\":\"" + last + "\"",
                 "30000",  "read",    "30000"};
    if (client_hold_ms_)
      peer.args.insert(peer.args.begin() + 2, {"hold", std::to_string(*client_hold_ms_)});
    peer.deadline = 60s;
    peer.run_as = run_as_;
    return box_.start(peer);
  }

  // The client double asking for an update once the download reports
  // progress, then going on with `then`.
  StartedChild start_requesting_client(std::vector<std::string> then) const {
    RunOptions peer;
    peer.program = VUDER_PEER;
    peer.args = {"client",
                 "connect",
                 "read-until",
                 "download-progress",
                 "30000",
                 "send",
                 R"({"code":0,"event_name":"check-update","msg":""})"};
    peer.args.insert(peer.args.end(), then.begin(), then.end());
    peer.deadline = 60s;
    return box_.start(peer);
  }

  RunOptions service_options(std::vector<std::string> extra = {}) const {
    RunOptions options;
    options.args = {"--mode", "normal", "-a", "update"};
    options.args.insert(options.args.end(), extra.begin(), extra.end());
    options.env = {{"TESSEL_VUDER_LOG_LEVEL", "debug"}};
    options.deadline = 60s;
    options.address_space_limit = address_space_limit_;
    options.run_as = run_as_;
    return options;
  }
  RunResult run_service(std::vector<std::string> extra = {}) const {
    return box_.run(service_options(std::move(extra)));
  }

  // A run with the client connected: the service's result and the events.
  std::pair<RunResult, std::vector<Event>> run_with_client(const std::string& last,
                                                           std::vector<std::string> extra = {}) {
    StartedChild client = start_client(last);
    RunResult service = run_service(std::move(extra));
    const RunResult peer = client.wait(30s);
    EXPECT_EQ(peer.exit_status, 0) << peer.out << peer.err;
    return {service, events_of(peer.out)};
  }

  static TestCa* ca_;
  Sandbox box_;
  std::unique_ptr<update_server::UpdateServer> server_;
  std::unique_ptr<HttpsCollector> collector_;
  std::uint64_t size_ = 0;
  std::string sha512_;
  std::optional<std::uint64_t> address_space_limit_;  // of the service's runs
  // The account of the service's runs and of the client double.
  std::optional<std::pair<uid_t, gid_t>> run_as_;
  // How long the client double leaves the first message unread.
  std::optional<int> client_hold_ms_;
};

TestCa* UpdateProcessTest::ca_ = nullptr;

bool has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

TEST_F(UpdateProcessTest, ANewerReleaseIsInstalledForTheUserWhenTheClientIsNotRunning) {
  const auto [service, events] = run_with_client("pre-install-ready");
  EXPECT_EQ(service.exit_status, 0) << service.out;
  EXPECT_EQ(names_of(events), (std::vector<std::string>{"update-available", "update-downloaded",
                                                        "pre-install", "pre-install-ready"}));
  const std::size_t progress = count_of(events, "download-progress");
  EXPECT_GE(progress, 1u);
  EXPECT_LE(progress, 99u);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].code, 0);
  EXPECT_EQ(events[0].data.at("version"), "3.2.0");
  EXPECT_EQ(events[0].data.at("path"), kPackage);
  for (const auto& e : events) {
    if (e.name != "download-progress") continue;
    EXPECT_TRUE(e.data.contains("transferred") && e.data.contains("percent")) << e.data.dump();
  }
  EXPECT_EQ(updater::file_sha512(on_disk()), sha512_);
  EXPECT_EQ(package_requests(), 1u);

  const std::string log = box_.log_text();
  EXPECT_TRUE(has(log, "等待客户端连接")) << log;
  EXPECT_TRUE(has(log, "客户端连接成功")) << log;
  EXPECT_TRUE(has(service.out, "[updater] done! code: Success, text: [安装完成]\n"));
  EXPECT_TRUE(has(log,
                  "[appUpdater] 结束流程! status: Success text: 安装完成, extra: "
                  "主应用未启动，直接更新~"))
      << log;
  EXPECT_TRUE(has(log, "[appUpdater] stage-change [PreInstallReady] >> [Complete]")) << log;
  // A user install: the installer started once, as the published package,
  // without "/ALLUSERS".
  const auto runs = installer_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["argv0"], on_disk().string());
  EXPECT_EQ(runs[0]["args"][0], "/after-uac-check=1");
  for (const auto& arg : runs[0]["args"]) EXPECT_NE(arg, "/ALLUSERS");

  ASSERT_TRUE(collector_->wait_for(8, 10s));
  const auto got = tracked();
  for (const auto& [name, active] : std::vector<std::pair<std::string, std::string>>{
           {"update_check_mainapp", "false"}, {"update_checked_mainapp", "true"}}) {
    ASSERT_EQ(got.count(name), 1u) << name;
    EXPECT_EQ(got.find(name)->second.at("is_active"), active) << name;
  }
  EXPECT_EQ(got.count("wait_app_quit"), 0u);
  ASSERT_EQ(got.count("update_exit_success"), 1u);
  for (const char* name :
       {"update_ready_run", "update_reset_before_run", "update_run_start", "update_checked",
        "clear_old_pkg", "update_downed", "down_done_and_sign_ok"}) {
    ASSERT_EQ(got.count(name), 1u) << name;
    const auto& q = got.find(name)->second;
    if (std::string_view(name) == "update_ready_run") {
      EXPECT_FALSE(q.contains("stage"));
      continue;
    }
    EXPECT_TRUE(q.contains("stage") && q.contains("update_action")) << name;
    EXPECT_EQ(q.at("curr_version"), "3.1.0") << name;
    const bool checked = std::string_view(name) != "update_reset_before_run" &&
                         std::string_view(name) != "update_run_start";
    EXPECT_EQ(q.contains("target_version"), checked) << name;
  }
  const auto& start = got.find("update_run_start")->second;
  EXPECT_EQ(start.at("real_uact"), "Service");
  EXPECT_EQ(start.at("cur_appmode"), "HKCU");
  EXPECT_EQ(start.at("cur_ver"), "3.1.0");
  EXPECT_EQ(start.at("install_appmode"), "HKCU");
  EXPECT_TRUE(start.contains("cur_appch"));
}

TEST_F(UpdateProcessTest, TheCheckEndingsExitWith101) {
  struct Row {
    const char* name;
    std::function<void(UpdateProcessTest&)> prepare;
    std::string data_version;  // "" : the data is null
    std::string extra;         // a part of the logged extra text
  };
  const std::string big(2 << 20, '#');
  const std::vector<Row> rows = {
      {"same version", [](UpdateProcessTest& t) { t.offer("3.1.0"); }, "3.1.0",
       "extra: 无可用的更新版本"},
      {"server down", [](UpdateProcessTest& t) { t.point_at("127.0.0.1:1"); }, "",
       "extra: libcurl异常 path:/update/win32/3.1.0/latest.yml,err:"},
      {"2 MiB with Content-Length",
       [big](UpdateProcessTest& t) {
         update_server::Plan p;
         p.body = "version: 3.2.0\n#" + big;
         t.server_->set_plan(std::string(kCheckPath), p);
       },
       "", "err:release description larger than 1048576 bytes"},
      {"2 MiB chunked",
       [big](UpdateProcessTest& t) {
         update_server::Plan p;
         p.body = "version: 3.2.0\n#" + big;
         p.length = update_server::LengthMode::Absent;
         t.server_->set_plan(std::string(kCheckPath), p);
       },
       "", "err:release description larger than 1048576 bytes"},
      {"path leading out", [](UpdateProcessTest& t) { t.offer("3.2.0", {}, "../x.exe"); }, "",
       "extra: yaml-cpp解析yml异常,err:"},
      // Names that reach the program's own files, or that a later clean-up
      // would not know.
      {"path naming the log folder", [](UpdateProcessTest& t) { t.offer("3.2.0", {}, "logs"); }, "",
       "extra: yaml-cpp解析yml异常,err:invalid file name in path: \"logs\""},
      {"path outside the clean-up's names",
       [](UpdateProcessTest& t) { t.offer("3.2.0", {}, "Setup-3.2.0.exe"); }, "",
       "extra: yaml-cpp解析yml异常,err:invalid file name in path: \"Setup-3.2.0.exe\""},
      // Its partial download's name would pass the 255 bytes of a file name.
      {"path of 252 bytes",
       [](UpdateProcessTest& t) {
         t.offer("3.2.0", {}, "PexaCloudDrive" + std::string(234, 'x') + ".exe");
       },
       "", "extra: yaml-cpp解析yml异常,err:invalid file name in path: \"PexaCloudDrivexxx"},
      // One byte more than the pipe carries in the events that hold it.
      {"a pipe message over the pipe's bound",
       [](UpdateProcessTest& t) {
         t.publish(t.description("3.2.0", {}, std::string(kPackage),
                                 t.notes_for_message(updater::ipc::kMaxPipeMessage + 1)));
       },
       "",
       "extra: yaml-cpp解析yml异常,err:too large: a pipe message carrying it would be 4194305 "
       "bytes, over 4194304"},
      {"path with a line break and an escape",
       [](UpdateProcessTest& t) {
         t.offer("3.2.0", {}, "\"PexaCloudDrive-\\n[forged] line\\e[2J.exe\"");
       },
       "", "invalid file name in path: \"PexaCloudDrive-\\n[forged] line\\u{1b}[2J.exe\""},
      // Sizes beyond any package, which would stretch the transfer's bound.
      {"size of 10 GB",
       [](UpdateProcessTest& t) {
         t.offer("3.2.0", {}, std::string(kPackage), {}, 10'000'000'000);
       },
       "", "extra: yaml-cpp解析yml异常,err:files[0].size: invalid value: integer `10000000000`"},
      {"size of 2e15 bytes",
       [](UpdateProcessTest& t) {
         t.offer("3.2.0", {}, std::string(kPackage), {}, 2'000'000'000'000'000);
       },
       "", "files[0].size: invalid value: integer `2000000000000000`"},
      // Under the size cap, some 27 GB when every alias is read: the run
      // gets 4 GiB of address space, so that a reader that expanded them
      // would fail here rather than take the machine's memory.
      {"aliases of one large entry",
       [](UpdateProcessTest& t) {
         t.address_space_limit_ = 4ull << 30;
         const std::string text(64 * 1024, 'A');
         std::string yaml = "anchor: &e {url: " + text + ", sha512: " + text + ", size: 1}\n";
         yaml += "files: [*e";
         for (int i = 1; i < 210000; ++i) yaml += ",*e";
         yaml +=
             "]\npath: " + std::string(kPackage) + "\nsha512: s\nversion: 3.2.0\nreleaseDate: d\n";
         t.publish(yaml);
       },
       "", "extra: yaml-cpp解析yml异常,err:files: too large: more than 64 entries"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    UpdateProcessTest& self = *this;
    row.prepare(self);
    const auto [service, events] = run_with_client("update-not-available");
    EXPECT_EQ(service.exit_status, 101) << service.out;
    ASSERT_EQ(names_of(events), std::vector<std::string>{"update-not-available"});
    if (row.data_version.empty())
      EXPECT_TRUE(events[0].data.is_null()) << events[0].data.dump();
    else
      EXPECT_EQ(events[0].data.at("version"), row.data_version);
    EXPECT_TRUE(has(box_.log_text(), row.extra)) << box_.log_text();
    EXPECT_EQ(package_requests(), 0u);
    if (std::string_view(row.name) == "server down")
      EXPECT_TRUE(has(service.out, "没获取到有效更新信息 update_info !\n"));
    if (std::string_view(row.name) == "same version")
      EXPECT_TRUE(has(box_.log_text(), "[appUpdater]当前已经是最新版本，不需要更新"));
    EXPECT_FALSE(fs::exists(box_.program_tmp_dir().parent_path() / "x.exe"));
    // No line of the log is one the server wrote.
    EXPECT_FALSE(has(box_.log_text(), "\n[forged]"));
    EXPECT_FALSE(has(box_.log_text(), "\x1b"));
    // Fresh state for the next row.
    address_space_limit_.reset();
    server_->clear_plans();
    point_at(server_->host());
    offer("3.2.0");
    for (const auto& f : box_.log_files()) fs::remove(f);
  }
  ASSERT_TRUE(collector_->wait_for(1, 10s));
  bool exit_seen = false;
  for (const auto& [name, q] : tracked()) {
    if (name != "update_exit_fail") continue;
    EXPECT_EQ(q.at("exit_status"), "CheckFail");
    exit_seen |= q.at("exit_reason") == "无可用的更新版本";
  }
  EXPECT_TRUE(exit_seen);
}

TEST_F(UpdateProcessTest, APackageWithAWrongDigestIsRemovedAndNeverKept) {
  machine_install();
  offer("3.2.0", std::string(88, 'A'));
  const auto [service, events] = run_with_client("error");
  EXPECT_EQ(service.exit_status, 103) << service.out;
  EXPECT_EQ(count_of(events, "ask-for-elevate"), 0u);
  EXPECT_TRUE(installer_runs().empty());
  ASSERT_FALSE(events.empty());
  const Event& error = events.back();
  EXPECT_EQ(error.name, "error");
  EXPECT_EQ(error.data.at("code"), 103);
  EXPECT_EQ(error.data.at("message"), "更新程序异常，原因: 校验更新包签名失败,");
  EXPECT_EQ(error.data.at("extra"), "err_sign_res=[" + sha512_ + "]");
  EXPECT_EQ(sha512_.size(), 88u);
  EXPECT_FALSE(fs::exists(on_disk()));
}

TEST_F(UpdateProcessTest, APackageOnDiskIsReusedOnlyWhenItIsTheVerifiedFile) {
  // No tracking is looked at: the service polls the installer five times a
  // second, and the installer holds its states for five polls.
  hooks(0.2);
  holding_installer(1000);
  // The right file: no download, straight to the downloaded stage.
  fs::create_directories(box_.program_tmp_dir());
  fs::copy_file(served() / "pkg" / kPackage, on_disk());
  {
    const auto [service, events] = run_with_client("pre-install-ready");
    EXPECT_EQ(service.exit_status, 0) << service.out;
    EXPECT_EQ(names_of(events, true),
              (std::vector<std::string>{"update-available", "update-downloaded", "pre-install",
                                        "pre-install-ready"}));
    EXPECT_EQ(package_requests(), 0u);
  }
  // A file with other bytes, a link to the right file, the right bytes
  // under a second name too, and another account's copy of the right file:
  // each is removed and the package downloaded again.
  const fs::path elsewhere = box_.root() / "right.exe";
  fs::copy_file(served() / "pkg" / kPackage, elsewhere);
  std::size_t downloads = 0;
  const char* rounds[] = {"other bytes", "a link", "a second link", "another account's"};
  for (const std::string round : rounds) {
    SCOPED_TRACE(round);
    if (round == "another account's" && ::geteuid() != 0) continue;
    fs::remove(on_disk());
    if (round == "other bytes") {
      write_file(on_disk(), "planted");
    } else if (round == "a link") {
      fs::create_symlink(elsewhere, on_disk());
    } else if (round == "a second link") {
      fs::create_hard_link(elsewhere, on_disk());
    } else {
      fs::copy_file(elsewhere, on_disk());
      ASSERT_EQ(::chown(on_disk().c_str(), 65534, 65534), 0);
    }
    const auto [service, events] = run_with_client("pre-install-ready");
    EXPECT_EQ(service.exit_status, 0) << service.out;
    EXPECT_EQ(names_of(events), (std::vector<std::string>{"update-available", "update-downloaded",
                                                          "pre-install", "pre-install-ready"}));
    EXPECT_EQ(package_requests(), ++downloads);
    EXPECT_FALSE(fs::is_symlink(on_disk()));
    EXPECT_EQ(updater::file_sha512(on_disk()), sha512_);
    struct stat st {};
    ASSERT_EQ(::stat(on_disk().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_nlink, 1u);
  }
  EXPECT_TRUE(fs::exists(elsewhere));
}

TEST_F(UpdateProcessTest, AFolderUnderThePackagesNameEndsTheRunAndIsKept) {
  fs::create_directories(on_disk());
  write_file(on_disk() / "kept.txt", "mine");
  const auto [service, events] = run_with_client("update-not-available");
  EXPECT_EQ(service.exit_status, 101) << service.out;
  EXPECT_EQ(names_of(events, true), std::vector<std::string>{"update-not-available"});
  EXPECT_EQ(package_requests(), 0u);
  EXPECT_TRUE(installer_runs().empty());
  EXPECT_EQ(read_file(on_disk() / "kept.txt"), "mine");
  EXPECT_TRUE(has(box_.log_text(),
                  "extra: 下载未正常开始,放弃更新; 原因: a folder holds the package's name \"" +
                      on_disk().string() + "\""))
      << box_.log_text();
}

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

// Watches `files` as the account `uid` and rewrites each in place, into a
// script that leaves `marker`, as soon as its mode changes (the moment a
// program makes it runnable, just before it runs it). A child process,
// killed by the caller.
pid_t start_rewriter(uid_t uid, const std::vector<fs::path>& files, const fs::path& marker) {
  const std::string script = "#!/bin/sh\ntouch '" + marker.string() + "'\n";
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(3);
  const int fd = ::inotify_init1(IN_CLOEXEC);
  std::map<int, std::string> watched;
  for (const auto& f : files) watched[::inotify_add_watch(fd, f.c_str(), IN_ATTRIB)] = f.string();
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) ::_exit(4);
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      const int out = ::open(watched[e->wd].c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (out >= 0) {
        (void)!::write(out, script.data(), script.size());
        ::close(out);
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
}

TEST_F(UpdateProcessTest, AnotherAccountsFoldersInASharedTemporaryFolderAreNeverUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  constexpr uid_t kOther = 65534;
  hooks(0.2);
  holding_installer(1000);
  // A temporary folder that every account may write, as /tmp is.
  fs::permissions(box_.root(), fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(box_.tmp_dir(), fs::perms::all | fs::perms::sticky_bit);
  const fs::path tmp = box_.tmp_dir();
  // The other account came first: both of the program's folder names and a
  // "logs" in the shared folder itself, open to all, each with its own copy
  // of the real package (the published digest), and links in the log
  // folders to files of root's.
  const fs::path victim = tmp / "victim";
  write_file(victim, "root's");
  std::vector<fs::path> planted;
  for (const fs::path& dir : {tmp / "tessel_vuder_tmp", tmp / "tessel_vuder_tmp-0", tmp}) {
    fs::create_directories(dir / "logs");
    for (const fs::path& d : {dir, dir / "logs"}) {
      if (d == tmp) continue;
      ASSERT_EQ(::chown(d.c_str(), kOther, kOther), 0);
      fs::permissions(d, fs::perms::all);
    }
    fs::copy_file(served() / "pkg" / kPackage, dir / kPackage);
    ASSERT_EQ(::chown((dir / kPackage).c_str(), kOther, kOther), 0);
    fs::permissions(dir / kPackage, fs::perms::owner_read | fs::perms::owner_write |
                                        fs::perms::group_read | fs::perms::others_read);
    planted.push_back(dir / kPackage);
    fs::create_symlink(victim, dir / "logs" / "dodizezav-app-restart.log");
  }
  ASSERT_EQ(::chown((tmp / "logs").c_str(), kOther, kOther), 0);
  fs::permissions(tmp / "logs", fs::perms::all);
  const fs::path marker = tmp / "ran-the-other-accounts-code";
  const pid_t rewriter = start_rewriter(kOther, planted, marker);
  ASSERT_GT(rewriter, 0);

  const auto [service, events] = run_with_client("pre-install-ready");
  ::kill(rewriter, SIGKILL);
  ::waitpid(rewriter, nullptr, 0);
  EXPECT_EQ(service.exit_status, 0) << service.out;
  EXPECT_FALSE(fs::exists(marker));
  // The run worked in a fresh folder of its own, downloaded the package
  // there and ran that file.
  std::vector<fs::path> own;
  for (const auto& entry : fs::directory_iterator(tmp)) {
    if (entry.path().filename().string().starts_with("tessel_vuder_tmp-0-"))
      own.push_back(entry.path());
  }
  ASSERT_EQ(own.size(), 1u);
  struct stat st {};
  ASSERT_EQ(::lstat(own[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(package_requests(), 1u);
  const auto runs = installer_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["argv0"], (own[0] / kPackage).string());
  EXPECT_EQ(updater::file_sha512(own[0] / kPackage), sha512_);
  EXPECT_FALSE(fs::directory_iterator(own[0] / "logs") == fs::directory_iterator());
  // Nothing was written where the other account can reach.
  EXPECT_EQ(read_file(victim), "root's");
  for (const fs::path& dir : {tmp / "tessel_vuder_tmp", tmp / "tessel_vuder_tmp-0", tmp}) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(updater::file_sha512(dir / kPackage), sha512_);
    std::size_t in_logs = 0;
    for (const auto& entry : fs::directory_iterator(dir / "logs")) {
      (void)entry;
      ++in_logs;
    }
    EXPECT_EQ(in_logs, 1u);
  }
}

// The entries of `dir` whose names start with `prefix`.
std::vector<fs::path> entries_starting(const fs::path& dir, const std::string& prefix) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(prefix)) out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(UpdateProcessTest, RunsBesideAnotherAccountsFoldersLeaveOneFreshFolderWithTheLastPackage) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  hooks(0.1);
  holding_installer(300);  // a few of the service's polls, 0.1 s each here
  // A temporary folder that every account may write, as /tmp is, where the
  // other account holds both names of each of the program's folders.
  fs::permissions(box_.root(), fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(box_.tmp_dir(), fs::perms::all | fs::perms::sticky_bit);
  const fs::path tmp = box_.tmp_dir();
  for (const char* name :
       {"tessel_vuder_tmp", "tessel_vuder_tmp-0", "tessel_vuder_logs", "tessel_vuder_logs-0"}) {
    fs::create_directory(tmp / name);
    ASSERT_EQ(::chown((tmp / name).c_str(), 65534, 65534), 0);
  }
  constexpr int kRuns = 20;
  constexpr int kOverlapped = kRuns / 2;
  std::string last;
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE(i);
    // Each run installs a package of a name of its own.
    last = "PexaCloudDrive-3.2." + std::to_string(i) + ".exe";
    offer("3.2." + std::to_string(i), {}, last);
    if (i != kOverlapped) {
      // With the client on the pipe no stage waits for one.
      const auto [service, events] = run_with_client("pre-install-ready");
      ASSERT_EQ(service.exit_status, 0) << service.out;
      continue;
    }
    // While this run downloads, a second process of the account starts,
    // logs, and hands its update over to the live one.
    update_server::Plan slow;
    slow.schedule = {{static_cast<std::uint64_t>(size_ / 30), 100ms}};
    server_->set_plan(package_path(), slow);
    StartedChild client = start_client("pre-install-ready");
    StartedChild live = box_.start(service_options());
    ASSERT_TRUE(live.wait_for_output("下载进度: progress >> ", 30s)) << live.out();
    const RunResult second = run_service();
    EXPECT_EQ(second.exit_status, 0) << second.out;
    EXPECT_TRUE(live.wait_for_output("[updater] done! code: Concurrency", 20s)) << live.out();
    const RunResult ran = live.wait(60s);
    ASSERT_EQ(ran.exit_status, 0) << ran.out;
    EXPECT_EQ(client.wait(30s).exit_status, 0);
    server_->clear_plans();
  }
  EXPECT_EQ(package_requests(), static_cast<std::size_t>(kRuns));
  EXPECT_EQ(installer_runs().size(), static_cast<std::size_t>(kRuns));
  // One fresh temporary folder, taken over by each run from the one before
  // and shared by the two that overlapped, with the last run's package and
  // the runs' log; no fresh reporting folder, as nothing was left in it.
  const auto fresh = entries_starting(tmp, "tessel_vuder_tmp-0-");
  ASSERT_EQ(fresh.size(), 1u) << ::testing::PrintToString(fresh);
  EXPECT_EQ(entries_starting(fresh[0], "PexaCloudDrive"), std::vector<fs::path>{fresh[0] / last});
  EXPECT_FALSE(entries_starting(fresh[0] / "logs", "tessel_vuder-").empty());
  EXPECT_EQ(entries_starting(tmp, "tessel_vuder_logs-0-"), std::vector<fs::path>{});
}

// Once `started` exists, moves `name` to `moved` as the account `uid` and puts
// a link to `theirs` in its place. A child process, killed by the caller.
pid_t start_swapper(uid_t uid, const fs::path& started, const fs::path& name, const fs::path& moved,
                    const fs::path& theirs) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  while (::access(started.c_str(), F_OK) != 0) ::usleep(5000);
  if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(3);
  if (::rename(name.c_str(), moved.c_str()) != 0) ::_exit(4);
  ::_exit(::symlink(theirs.c_str(), name.c_str()) == 0 ? 0 : 5);
}

TEST_F(UpdateProcessTest, ATemporaryFolderOpenToAllWithoutTheStickyBitIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  constexpr uid_t kOther = 65534;
  const fs::path root_only = prepare_for_another_account();
  // Every account may write the temporary folder, and rename what is in it.
  fs::permissions(box_.tmp_dir(), fs::perms::all);
  const fs::path tmp = box_.tmp_dir();
  // The other account's folder, whose "logs" leads into root's folder.
  const fs::path theirs = tmp / "theirs";
  fs::create_directory(theirs);
  fs::create_directory_symlink(root_only, theirs / "logs");
  ASSERT_EQ(::lchown((theirs / "logs").c_str(), kOther, kOther), 0);
  ASSERT_EQ(::chown(theirs.c_str(), kOther, kOther), 0);
  // Once the installer runs, the other account moves the program's folder
  // away and puts a link to its own in its place.
  const pid_t swapper =
      start_swapper(kOther, installer_started(), tmp / "tessel_vuder_tmp", tmp / "moved", theirs);
  ASSERT_GE(swapper, 0);

  const RunResult service = run_service();
  ::kill(swapper, SIGKILL);
  ::waitpid(swapper, nullptr, 0);
  EXPECT_TRUE(fs::is_empty(root_only));
  // The run has no folder at all, and says why.
  EXPECT_EQ(service.exit_status, 101) << service.out;
  EXPECT_TRUE(installer_runs().empty());
  EXPECT_FALSE(fs::exists(tmp / "tessel_vuder_tmp"));
  for (const char* caller : {"get_tmp_dir", "get_private_dir"}) {
    EXPECT_TRUE(has(service.err, std::string("[") + caller + "] \"" + tmp.string() +
                                     "\" cannot be used (writable by group or others without "
                                     "the sticky bit), and no private folder can be made\n"))
        << service.err;
  }
}

// Links on the way to the temporary folder: where another account could swap
// one once the installer runs, the run has no folder at all and says why;
// where only root can change them, every path, the installer's log included,
// is made from the folder they lead to.
TEST_F(UpdateProcessTest, LinksOnTheWayThatAnotherAccountCouldSwapAreRefusedAndTheOthersResolved) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  constexpr uid_t kOther = 65534;
  const fs::path root_only = prepare_for_another_account();
  // The other account's temporary folder, whose program folder's "logs"
  // leads into root's folder.
  const fs::path theirs = box_.root() / "theirs";
  fs::create_directories(theirs / "tessel_vuder_tmp");
  fs::create_directory_symlink(root_only, theirs / "tessel_vuder_tmp" / "logs");
  ASSERT_EQ(::lchown((theirs / "tessel_vuder_tmp" / "logs").c_str(), kOther, kOther), 0);
  ASSERT_EQ(::chown((theirs / "tessel_vuder_tmp").c_str(), kOther, kOther), 0);
  ASSERT_EQ(::chown(theirs.c_str(), kOther, kOther), 0);
  const fs::path target = box_.tmp_dir();
  struct Row {
    const char* name;
    std::function<fs::path(const fs::path& way)> make;  // gives TMPDIR
    const char* swapped;                                // relative to the way; "" for none
    const char* refused;                                // relative to the way; "" when usable
    const char* reason;
  };
  const Row rows[] = {
      {"a link in a 0755 folder to a link in a 0777 folder",
       [&](const fs::path& way) {
         fs::create_directory_symlink(target, way / "open" / "l2");
         fs::create_directory_symlink(way / "open" / "l2", way / "a" / "l1");
         return way / "a" / "l1";
       },
       "open/l2", "open", "writable by group or others without the sticky bit"},
      {"40 links, the 20th in a 0777 folder",
       [&](const fs::path& way) {
         return link_chain(40, target, [&](int i) { return way / (i == 20 ? "open" : "a"); });
       },
       "open/l20", "open", "writable by group or others without the sticky bit"},
      {"40 links, the 20th the other account's in a 1777 folder",
       [&](const fs::path& way) {
         const fs::path first =
             link_chain(40, target, [&](int i) { return way / (i == 20 ? "sticky" : "a"); });
         EXPECT_EQ(::lchown((way / "sticky" / "l20").c_str(), kOther, kOther), 0);
         return first;
       },
       "sticky/l20", "sticky/l20", "a link owned by uid 65534"},
      {"40 links that only root can change",
       [&](const fs::path& way) {
         return link_chain(40, target, [&](int i) { return way / (i % 2 ? "sticky" : "a"); });
       },
       "", "", ""},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path way = box_.root() / ("way" + std::to_string(++n));
    // Folders to hold links: of root's, open to all, open to all but sticky.
    for (const auto& [name, mode] : std::vector<std::pair<std::string, mode_t>>{
             {"", 0755}, {"a", 0755}, {"open", 0777}, {"sticky", 01777}}) {
      fs::create_directories(way / name);
      ASSERT_EQ(::chmod((way / name).c_str(), mode), 0);
    }
    RunOptions options = service_options();
    options.env.emplace_back("TMPDIR", row.make(way).string());
    if (*row.refused == '\0') {
      StartedChild client = start_client("pre-install-ready");
      const RunResult service = box_.run(options);
      EXPECT_EQ(client.wait(30s).exit_status, 0);
      EXPECT_EQ(service.exit_status, 0) << service.out;
      const auto runs = installer_runs();
      ASSERT_EQ(runs.size(), 1u);
      EXPECT_EQ(runs[0]["argv0"], on_disk().string());
      bool log_seen = false;
      for (const auto& arg : runs[0]["args"]) {
        const std::string text = arg.get<std::string>();
        if (!text.starts_with("/LOG=")) continue;
        log_seen = true;
        EXPECT_TRUE(text.starts_with("/LOG=" + (box_.log_dir() / "tessel_installer-").string()))
            << text;
      }
      EXPECT_TRUE(log_seen);
      continue;
    }
    const pid_t swapper = start_swapper(kOther, installer_started(), way / row.swapped,
                                        way / (std::string(row.swapped) + ".moved"), theirs);
    ASSERT_GE(swapper, 0);
    const RunResult service = box_.run(options);
    ::kill(swapper, SIGKILL);
    ::waitpid(swapper, nullptr, 0);
    EXPECT_EQ(service.exit_status, 101) << service.out;
    EXPECT_TRUE(installer_runs().empty());
    EXPECT_TRUE(fs::is_empty(root_only));
    EXPECT_TRUE(has(service.err, "[get_tmp_dir] \"" + (way / row.refused).string() +
                                     "\" cannot be used (" + row.reason +
                                     "), and no private folder can be made\n"))
        << service.err;
    fs::remove(installer_started());
    for (const auto& entry : fs::directory_iterator(root_only)) fs::remove(entry.path());
  }
}

// The number of times `part` stands in `text`.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    ++n;
  return n;
}

// Unmounts the file system at `path` when it goes.
struct MountScope {
  fs::path path;
  ~MountScope() {
    if (!path.empty()) ::umount2(path.c_str(), MNT_DETACH);
  }
};

// Without any folder, and so without a log, the run says why on standard
// error, once.
TEST_F(UpdateProcessTest, ARunWithoutAnyFolderSaysWhyOnStandardErrorOnce) {
  hooks(0.05);  // no client: each event waits its time
  const fs::path chains = box_.root() / "chains";
  fs::create_directory(chains);
  MountScope mounted;
  struct Row {
    const char* name;
    std::function<std::pair<fs::path, fs::path>()> make;  // TMPDIR, the folder named
    const char* reason;
    bool needs_root;
  };
  const Row rows[] = {
      {"41 links",
       [&] {
         const fs::path first = link_chain(41, box_.tmp_dir(), [&](int) { return chains / "41"; });
         return std::pair{first, first};
       },
       "Too many levels of symbolic links (os error 40)", false},
      {"a loop of links",
       [&] {
         fs::create_directory_symlink(chains / "l2", chains / "l1");
         fs::create_directory_symlink(chains / "l1", chains / "l2");
         return std::pair{chains / "l1", chains / "l1"};
       },
       "Too many levels of symbolic links (os error 40)", false},
      {"a temporary file system without a free inode",
       [&] {
         const fs::path full = box_.root() / "full";
         fs::create_directory(full);
         EXPECT_EQ(::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=1m,nr_inodes=16"), 0);
         mounted.path = full;
         for (int i = 0;; ++i) {
           const int fd = ::open((full / std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0600);
           if (fd < 0) break;
           ::close(fd);
         }
         return std::pair{full, full / "tessel_vuder_tmp"};
       },
       "No space left on device (os error 28)", true},
  };
  fs::create_directory(chains / "41");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needs_root && ::geteuid() != 0) {
      std::printf("skipped \"%s\": needs root to mount a file system\n", row.name);
      continue;
    }
    const auto [tmpdir, named] = row.make();
    RunOptions options = service_options();
    options.env.emplace_back("TMPDIR", tmpdir.string());
    const RunResult service = box_.run(options);
    EXPECT_EQ(service.exit_status, 101) << service.out;
    EXPECT_EQ(occurrences(service.err, "[get_tmp_dir] \"" + named.string() + "\" cannot be used (" +
                                           row.reason + "), and no private folder can be made\n"),
              1u)
        << service.err;
  }
}

TEST_F(UpdateProcessTest, DownloadFailuresTellWhetherTheDownloadHadStarted) {
  hooks(0.1);  // the stall's 10 s
  {
    SCOPED_TRACE("stalled after 1 %");
    update_server::Plan p;
    p.stall_after = size_ / 100 + 10;  // one report: the stage is still UpdateAvailable
    server_->set_plan(package_path(), p);
    const auto [service, events] = run_with_client("error");
    EXPECT_EQ(service.exit_status, 102) << service.out;
    EXPECT_EQ(count_of(events, "update-not-available"), 0u);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "error");
    EXPECT_EQ(events.back().data.at("code"), 102);
  }
  {
    SCOPED_TRACE("wrong Content-Length");
    update_server::Plan p;
    p.length = update_server::LengthMode::Wrong;
    p.wrong_length = 5;
    server_->set_plan(package_path(), p);
    const auto [service, events] = run_with_client("update-not-available");
    EXPECT_EQ(service.exit_status, 101) << service.out;
    EXPECT_EQ(names_of(events, true), std::vector<std::string>{"update-not-available"});
    EXPECT_TRUE(
        has(box_.log_text(), "extra: 下载未正常开始,放弃更新; 原因: 下载响应 Content-length 异常!"))
        << box_.log_text();
  }
}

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

  update_server::Plan slow;
  slow.schedule = {{static_cast<std::uint64_t>(size_ / 30), 100ms}};
  server_->set_plan(package_path(), slow);
  StartedChild client = start_client("pre-install-ready");
  StartedChild first = box_.start(service_options());
  ASSERT_TRUE(first.wait_for_output("下载进度: progress >> ", 30s)) << first.out();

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

TEST_F(UpdateProcessTest, APackageCutOffMidwayEndsTheRunBeforeTheElevationRequest) {
  machine_install();
  update_server::Plan cut;
  cut.cut_after = size_ * 2 / 5;
  server_->set_plan(package_path(), cut);
  const auto [service, events] = run_with_client("error");
  EXPECT_EQ(service.exit_status, 102) << service.out;
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().name, "update-available");
  EXPECT_EQ(count_of(events, "update-not-available"), 0u);
  EXPECT_EQ(count_of(events, "ask-for-elevate"), 0u);
  double highest = 0;
  for (const auto& e : events)
    if (e.name == "download-progress")
      highest = std::max(highest, e.data.at("percent").get<double>());
  EXPECT_GE(highest, 30.0);
  EXPECT_LE(highest, 41.0);
  const Event& error = events.back();
  EXPECT_EQ(error.name, "error");
  EXPECT_EQ(error.data.at("code"), 102);
  EXPECT_FALSE(error.data.at("extra").get<std::string>().empty());
  EXPECT_TRUE(has(box_.log_text(),
                  "download_file fail!! err: " + error.data.at("extra").get<std::string>()));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(box_.program_tmp_dir()))
    if (entry.is_regular_file()) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{std::string(kPackage) + ".tmp"});
  EXPECT_TRUE(installer_runs().empty());
}

// The same update runs started by the hourly loop of a service under the
// driver that plays the service control manager.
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
