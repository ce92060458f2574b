#pragma once

// The fixture of the update runs of a started `tessel_vuder --mode normal -a
// update` against the local update server and collector over HTTPS, with the
// client double on the pipe: the events it receives, the log, the tracking
// requests and the exit status of each ending.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "https_collector.h"
#include "service_harness.h"
#include "test_ca.h"
#include "update_server.h"
#include "updater/download_info.h"
#include "updater/ipc/event_sender.h"
#include "updater/ipc/ipc_message.h"
#include "updater/update_info.h"
#include "utils/version.h"

namespace tessel_vuder::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pexa::win::RegRoot;

constexpr std::u16string_view kConfigKey = u"SOFTWARE\\pexa-cloud-drive\\config\\vuder-service";
constexpr std::string_view kPackage = "PexaCloudDrive-3.2.0.exe";
constexpr std::string_view kCheckPath = "/update/win32/3.1.0/latest.yml";

inline std::u16string u16(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

// One pipe record as the client double printed it.
struct Event {
  std::string name;
  nlohmann::json data;  // the parsed payload; the text "null" gives null
  int code = 0;
};

inline std::vector<Event> events_of(const std::string& peer_out) {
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

inline std::vector<std::string> names_of(const std::vector<Event>& events, bool with_progress = false) {
  std::vector<std::string> names;
  for (const auto& e : events)
    if (with_progress || e.name != "download-progress") names.push_back(e.name);
  return names;
}

inline std::size_t count_of(const std::vector<Event>& events, std::string_view name) {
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

  // A run that downloads its package slowly, with the client connected:
  // started, and downloading once `downloading` is true, so another process
  // can meet it mid-run.
  struct SlowRun {
    StartedChild client;
    StartedChild service;
    bool downloading = false;
  };
  SlowRun start_slow_run() {
    update_server::Plan slow;
    slow.schedule = {{static_cast<std::uint64_t>(size_ / 30), 100ms}};
    server_->set_plan(package_path(), slow);
    SlowRun run{start_client("pre-install-ready"), box_.start(service_options())};
    run.downloading = run.service.wait_for_output("下载进度: progress >> ", 30s);
    return run;
  }

  static inline TestCa* ca_ = nullptr;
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


inline bool has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

}  // namespace tessel_vuder::testing
