/*
 * Runs an installer double through run_install, install_job and wrap_run_install and checks its
 * arguments, the stored result and the refusal of packages that changed or could change. The
 * double takes its behaviour from a JSON script in the state folder and records each run as one
 * JSON line there. A test therefore writes the script first, starts the install, then reads the
 * records back. Results of the job arrive through the AppUpdater, so most tests make a new one for
 * each case. Standard output is captured around the installs.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>

#include "app/runtime.h"
#include "log_capture.h"
#include "peer_process.h"
#include "pexa/win/test_support/scoped_state_folder.h"
#include "tmpdir_scope.h"
#include "tracking_scope.h"
#include "updater/app_updater.h"
#include "updater/download_info.h"
#include "updater/install_helper.h"
#include "utils/clock.h"
#include "utils/process_biz.h"
#include "utils/sorn.h"
#include "utils/version.h"

namespace tessel_vuder::updater::install_helper {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using utils::process_biz::ExeRunRes;

const fs::path kPeer = VUDER_PEER;

// The installer double as a package in a folder with a space, a private state
// folder and TMPDIR, and tracking events to a loopback collector.
class InstallRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    package_ =
        testing::copy_peer(kPeer, tmp_.root() / "Pexa Setup", "PexaCloudDrive Setup 2.0.exe");
  }

  // Each call truncates the previous script. The temporary stream is closed at the end of the
  // statement, so the whole JSON is on disk before an installer starts.
  void script(const json& s) const {
    std::ofstream(state_.path() / "vuder_peer_installer.json") << s.dump();
  }
  // The arguments of each installer run, in order.
  std::vector<json> runs() const {
    // If no installer has run, the file is missing, the stream fails to open and the result is
    // empty. The refusal test relies on this.
    std::vector<json> out;
    std::ifstream in(state_.path() / "vuder_peer_installer_argv.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  fs::path log_dir() const { return tmp_.root() / "tessel_vuder_tmp" / "logs"; }

  pexa::win::test_support::ScopedStateFolder state_;
  testing::TmpdirScope tmp_;
  testing::LogCapture log_;
  app::Runtime runtime_;
  // Built from runtime_, so it has to stay declared after it; it is then also destroyed before the
  // runtime it refers to.
  testing::TrackingScope tracking_{runtime_};
  fs::path package_;
};

TEST_F(InstallRunTest, TheInstallerGetsItsSwitchesInOrderAsSeparateArguments) {
  script({{"uninstall", {{"version", "2.0.0"}, {"app_path", (tmp_.root() / "app").string()}}}});
  ::testing::internal::CaptureStdout();
  const std::string device_id = utils::sorn::get_mirod();
  for (bool per_user : {false, true}) {
    SCOPED_TRACE(per_user ? "per user" : "all users");
    const ExeRunRes res = run_install(package_, per_user, "1.0.0");
    // The fields are err_text, exit_status, spawn_succ, exec_succ and status_succ. A successful
    // run leaves spawn_succ false and reports itself through the last two.
    EXPECT_EQ(res, (ExeRunRes{std::nullopt, 0, false, true, true}));
  }
  ::testing::internal::GetCapturedStdout();

  const auto all = runs();
  ASSERT_EQ(all.size(), 2u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const bool per_user = i == 1;
    EXPECT_EQ(all[i]["argv0"], package_.string());
    auto args = all[i]["args"].get<std::vector<std::string>>();
    ASSERT_EQ(args.size(), per_user ? 8u : 9u);
    // The all-users run has /ALLUSERS in front, which shifts everything by one: nine arguments
    // with the log at index 5, against eight with the log at index 4.
    const std::string log_arg = args[per_user ? 4 : 5];
    // The file name contains the time of the run, so it can only be matched by pattern. The
    // argument as received then goes into the wanted list below.
    EXPECT_TRUE(std::regex_match(log_arg, std::regex("/LOG=" + log_dir().string() +
                                                     "/tessel_installer-\\d{8}_\\d{6}\\.log")))
        << log_arg;
    // Dropping the five characters of "/LOG=" leaves the bare path.
    EXPECT_TRUE(fs::exists(log_arg.substr(5))) << "the installer wrote its log there";
    std::vector<std::string> want;
    if (!per_user) want.push_back("/ALLUSERS");
    want.insert(want.end(), {"/after-uac-check=1", "/SUPPRESSMSGBOXES", "/VERYSILENT", "/NORESTART",
                             log_arg, "/temp-version=1.0.0",
                             "/preinstall=" + (log_dir() / "dodizezav-app-restart.log").string(),
                             "/zarn=" + device_id});
    EXPECT_EQ(args, want);
  }
  EXPECT_EQ(log_.matching("[run_install] 开始执行安装 >> log_path " + log_dir().string() +
                          "/tessel_installer-")
                .size(),
            2u);
  // The first install made the flag file; the second found it.
  EXPECT_EQ(log_.matching(" 新创建重启标识文件? true").size(), 1u);
  EXPECT_EQ(log_.matching(" 新创建重启标识文件? false").size(), 1u);
  // The logged command line quotes the package path, which contains spaces. One match is expected,
  // because the per-user run has no /ALLUSERS after it.
  EXPECT_EQ(log_.matching("[run_install] args \"" + package_.string() + "\" /ALLUSERS").size(), 1u);

  // The double's uninstall entry, under the machine for an all-users install.
  const auto info = utils::version::fetch_app_info();
  EXPECT_EQ(info.version, "2.0.0");
  EXPECT_EQ(info.app_path, (tmp_.root() / "app").string());
}

TEST_F(InstallRunTest, TheJobStoresEveryOutcomeInTheUpdater) {
  const fs::path not_a_program = tmp_.root() / "PexaCloudDrive-broken.exe";
  // Two bytes that are no program, so the start itself fails and no exit status exists.
  std::ofstream(not_a_program) << "MZ";
  struct Case {
    const char* name;
    fs::path package;
    int exit_code;
    ExeRunRes want;  // err_text by prefix
  };
  // Exit code 3 separates the two flags: the installer did execute, so exec_succ is true, but its
  // status was not zero, so status_succ is false.
  const Case cases[] = {
      {"exit 0", package_, 0, {std::nullopt, 0, false, true, true}},
      {"exit 3", package_, 3, {"异常退出，状态码[3]", 3, false, true, false}},
      {"not executable",
       not_a_program,
       0,
       {"执行 spawn 异常,err:", std::nullopt, false, false, false}},
  };
  ::testing::internal::CaptureStdout();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script({{"exit_code", c.exit_code}});
    // A new updater for each case, so a result stored by the previous one cannot satisfy the
    // checks.
    auto updater = AppUpdater::create();
    log_.clear();
    install_job({c.package, "1.0.0", true, file_sha512(c.package)}, updater);
    auto stored = updater->get_exe_run_res();
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->err_text.has_value(), c.want.err_text.has_value());
    if (stored->err_text) {
      // Only the beginning is compared, since the spawn error is followed by details of the
      // failure.
      EXPECT_TRUE(stored->err_text->starts_with(*c.want.err_text));
    }
    EXPECT_EQ(stored->exit_status, c.want.exit_status);
    EXPECT_EQ(stored->exec_succ, c.want.exec_succ);
    EXPECT_EQ(stored->status_succ, c.want.status_succ);
    EXPECT_EQ(log_.matching("子线程安装执行结束，耗时 ").size(), 1u);
  }
  ::testing::internal::GetCapturedStdout();
}

TEST_F(InstallRunTest, APackageReplacedBetweenItsCheckAndItsStartIsNeverWhatRuns) {
  // The replacement script creates this file, so its existence shows that the replacement was
  // executed.
  const fs::path marker = tmp_.root() / "marker";
  const auto write_script = [&](const fs::path& at) {
    std::ofstream(at) << "#!/bin/sh\ntouch " << marker.string() << "\n";
    // The script must be executable; otherwise it could fail to run for that reason and the test
    // would pass without proving anything.
    fs::permissions(at, fs::perms::owner_all);
  };
  // Both ways leave the path naming a different file from the one that was checked. Starting
  // whatever the path names at that moment would therefore run the script.
  const struct {
    const char* name;
    std::function<void(const fs::path&)> replace;
  } cases[] = {{"another file renamed over it",
                [&](const fs::path& path) {
                  write_script(tmp_.root() / "swap.exe");
                  fs::rename(tmp_.root() / "swap.exe", path);
                }},
               {"removed and written anew", [&](const fs::path& path) {
                  fs::remove(path);
                  write_script(path);
                }}};
  // The hook outlives a single install, and a failed ASSERT returns from the test early. Clearing
  // it in a destructor keeps it from reaching later tests in either case.
  struct HookScope {
    ~HookScope() { internal::set_after_check({}); }
  } hook_scope;
  script({{"exit_code", 0}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case spoils its package, so it works on a copy and leaves package_ intact for the next.
    const fs::path package = tmp_.root() / "Pexa Setup" / (std::string(c.name) + ".exe");
    fs::copy_file(package_, package);
    // The records accumulate over runs; removing them makes the count of one below apply to this
    // case. A missing file is no error for fs::remove.
    fs::remove(state_.path() / "vuder_peer_installer_argv.jsonl");
    internal::set_after_check(c.replace);
    auto updater = AppUpdater::create();
    ::testing::internal::CaptureStdout();
    install_job({package, "1.0.0", true, file_sha512(package)}, updater);
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(fs::exists(marker)) << "the file put in its place ran";
    // The checked installer ran, under the package's name.
    const auto stored = updater->get_exe_run_res();
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->status_succ) << utils::process_biz::debug(*stored);
    const auto all = runs();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["argv0"], package.string());
  }
}

TEST_F(InstallRunTest, APackageThatAnotherAccountCouldChangeNeverRuns) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* reason;
    bool needs_root;
  } cases[] = {
      {"a second link",
       [&](const fs::path& p) { fs::create_hard_link(p, tmp_.root() / "second-link.exe"); },
       "has 2 links", false},
      {"writable by the group",
       [](const fs::path& p) { fs::permissions(p, fs::perms::group_write, fs::perm_options::add); },
       "writable by group or others", false},
      {"another account's",
       [](const fs::path& p) { ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0); },
       "owned by uid 65534", true},
  };
  script({{"exit_code", 0}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Giving a file to another account needs root, so this case is passed over for ordinary users.
    if (c.needs_root && ::geteuid() != 0) continue;
    const fs::path package = tmp_.root() / "Pexa Setup" / (std::string(c.name) + ".exe");
    fs::copy_file(package_, package);
    // Starting from owner-only permissions means the change made next is the sole ground for
    // refusal, so the reason text can be compared exactly.
    fs::permissions(package, fs::perms::owner_all);
    c.make(package);
    fs::remove(state_.path() / "vuder_peer_installer_argv.jsonl");
    auto updater = AppUpdater::create();
    ::testing::internal::CaptureStdout();
    install_job({package, "1.0.0", true, file_sha512(package)}, updater);
    ::testing::internal::GetCapturedStdout();
    const auto stored = updater->get_exe_run_res();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->err_text, std::string(kPackageRefusedText) + c.reason);
    EXPECT_FALSE(stored->exec_succ);
    EXPECT_TRUE(runs().empty());
  }
}

TEST_F(InstallRunTest, AHangingInstallerGivesTheBoundedResultAndRunsOn) {
  script({{"hang", true}});
  ::testing::internal::CaptureStdout();
  ExeRunRes res;
  {
    // The limit is 86400 s, a full day, which no test can wait out in real time. The block ends
    // the manual clock before the process lookup and the clean-up.
    testing::RunningManualClock running;
    res = run_install(package_, true, "1.0.0");
  }
  ::testing::internal::GetCapturedStdout();
  // No exit status is known for a process that still runs: exec_succ is true because it started,
  // status_succ is false because it did not finish.
  EXPECT_EQ(res,
            (ExeRunRes{"installer still running after 86400 s", std::nullopt, false, true, false}));
  // Reaching the limit must not end the installer, so it has to be found here. It is then killed,
  // or it would outlive the test.
  auto still = utils::process_biz::get_process_ids_by_name(package_.filename().string());
  ASSERT_TRUE(still);
  EXPECT_TRUE(utils::process_biz::kill_process_if_found(*still));
}

TEST_F(InstallRunTest, WrapRunInstallReportsTheStartAndRunsTheJobOnTheBlockingPool) {
  auto updater = AppUpdater::create();
  const std::string digest = file_sha512(package_);
  ::testing::internal::CaptureStdout();
  wrap_run_install({package_, "1.0.0", false, digest}, updater);
  // The call returns before the install is over; the stored result is the sign that the job has
  // finished, so the output is collected after it.
  ASSERT_TRUE(testing::wait_until([&] { return updater->get_exe_run_res().has_value(); }));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("[InstallHelper] wrap_run_install, 准备异步执行安装~\n"), 0u) << out;
  EXPECT_TRUE(updater->get_exe_run_res()->status_succ);

  // The event travels to the collector independently of the install result, so its arrival needs a
  // wait of its own.
  ASSERT_TRUE(tracking_.collector().wait_for(1, std::chrono::seconds(20)));
  const auto events = tracking_.events_named("start_run_install");
  ASSERT_EQ(events.size(), 1u);
  const auto& event = events[0];
  // The job was given false for per-user, which makes this an all-users install and so the
  // machine-wide registry root.
  EXPECT_EQ(event.find("install_mode")->second, "HKLM");
  EXPECT_EQ(event.find("old_version")->second, "1.0.0");
}

TEST(InstallResTest, DebugFormListsEveryFieldInOrder) {
  InstallRes res;
  res.succ = true;
  // The fields left unset show their defaults in the text: recall is false, and the nested run
  // result has None and false throughout.
  res.stage_used_time = {{"holding", {true, 1200}}, {"start", {true, 5}}};
  EXPECT_EQ(debug(res),
            "InstallRes { succ: true, recall: false, err_text: None, stage_used_time: "
            "{\"holding\": (true, 1200), \"start\": (true, 5)}, run_install_res: ExeRunRes { "
            "err_text: None, exit_status: None, spawn_succ: false, exec_succ: false, status_succ: "
            "false } }");
}

}  // namespace
}  // namespace tessel_vuder::updater::install_helper
