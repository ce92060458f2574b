// The pre-install phase in process, with the installer double as the package
// and the client double as the desktop client: the endings the installer's
// states, its result and the client decide, the check of the package right
// before its start, the setup process's kill and the client's mutex.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime.h"
#include "env_scope.h"
#include "log_capture.h"
#include "peer_process.h"
#include "pexa/win/dynamic_library.h"
#include "pexa/win/registry.h"
#include "pexa/win/state_folder.h"
#include "pexa/win/test_support/scoped_state_folder.h"
#include "tmpdir_scope.h"
#include "tracking_scope.h"
#include "updater/app_updater.h"
#include "updater/download_info.h"
#include "updater/install_helper.h"
#include "utils/clock.h"
#include "utils/path_biz.h"
#include "utils/process_biz.h"
#include "utils/trelk/core.h"
#include "utils/version.h"

namespace tessel_vuder::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::PeerProcess;

// The double's binary, whose path the build passes in as a macro. put_package copies it to play
// the installer and start_client runs it as the client, so both roles come from one executable.
const fs::path kPeer = VUDER_PEER;
constexpr std::string_view kPackage = "PexaCloudDrive-3.2.0.exe";
constexpr std::string_view kSetupTmp = "PexaCloudDrive-3.2.0.tmp";
// The states of an installer that gets as far as "holding". The scripts pair it with a hold time
// or with a wait until the client is gone.
const json kHolding =
    json::array({{{"name", "start"}}, {{"name", "recall"}}, {{"name", "holding"}}});

// A user install of 3.1.0 with 3.2.0 downloaded and verified: the package is
// a copy of the installer double in the program's temporary folder. Fixed
// waits run at a hundredth of their length.
class PreInstallTest : public ::testing::Test {
 public:
  // The time scale comes first so that waits during the set-up are shortened too, and the
  // installed version is written before put_package, which ends in init_version_info. If an ASSERT
  // fails here, gtest skips the test body but still calls TearDown, which resets the scale.
  void SetUp() override {
    utils::clock::set_time_scale(0.01);
    auto key = pexa::win::RegKey::Create(pexa::win::RegRoot::CurrentUser,
                                         utils::version::install_key_path(false));
    ASSERT_TRUE(key.has_value());
    ASSERT_EQ(key->SetString(u"DisplayVersion", u"3.1.0"), 0u);
    // Called for its effect, as the result is dropped. It has to precede put_package, because
    // copy_file does not create a missing folder.
    utils::path_biz::get_tmp_dir();
    put_package(std::string(kPackage));
  }
  // The scale is set through a free function and outlives the fixture, so it must be put back for
  // the tests that follow in this process.
  void TearDown() override { utils::clock::set_time_scale(1); }

  // The package under `name`, described and recorded as downloaded.
  void put_package(const std::string& name) {
    // Can be called again within a test: the copy overwrites, and the new UpdateInfo and
    // DownProgress replace those set before. package_ follows the latest name, so later checks and
    // the removal at a row's end act on that file.
    package_ = utils::path_biz::get_tmp_path(name);
    fs::copy_file(kPeer, package_, fs::copy_options::overwrite_existing);
    UpdateInfo info;
    info.version = "3.2.0";
    info.path = name;
    info.files.push_back({});
    // Digest and size are taken from the finished copy, so they match until a test changes the
    // file. Rows that need a mismatch alter the file afterwards and leave this record alone.
    info.files[0].sha512 = file_sha512(package_);
    info.files[0].size = fs::file_size(package_);
    updater_->set_update_info(info);
    DownProgress progress;
    progress.is_done = progress.is_valided = true;
    progress.down_path = package_;
    updater_->set_progress(progress);
    updater_->init_version_info();
  }

  // Must run before the phase starts the double. Opening the stream truncates the file, so a new
  // script replaces the last one, and the temporary stream closes at the end of the statement,
  // which puts the script on disk before the method returns.
  void installer(const json& script) const {
    std::ofstream(state_.path() / "vuder_peer_installer.json") << script.dump();
  }
  // Counts one line per start. If the file is missing the first getline fails and the result is 0,
  // which is what rows with a refused package expect.
  std::size_t installer_starts() const {
    std::ifstream in(state_.path() / "vuder_peer_installer_argv.jsonl");
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

  // The client double, holding the client's mutex as `mutex` says, quitting
  // after `seconds`.
  std::unique_ptr<PeerProcess> start_client(const std::string& mutex, int seconds) {
    return testing::start_client_double(kPeer, tmp_.root() / "client", state_.path(), mutex,
                                        seconds);
  }

  // The phase as the run enters it.
  RunOutcome pre_install() {
    // Resets the stage and the last run's result, so that a row does not see what the row before
    // it left in the shared updater_.
    updater_->set_stage(UpdateStage::PreInstall);
    updater_->set_exe_run_res(std::nullopt);
    ::testing::internal::CaptureStdout();
    // block_on holds the calling thread until the phase ends. gtest allows one stdout capture at a
    // time, so this must not be called inside another capture; the text goes to out_ for the
    // caller.
    RunOutcome outcome = runtime_.block_on(AppUpdater::do_pre_install(updater_));
    out_ = ::testing::internal::GetCapturedStdout();
    return outcome;
  }

  std::size_t logged(const std::string& part) const { return log_.matching(part).size(); }
  // The tracking events named `name` sent with `part` in their query (as
  // sent: on the shortened bounds of these tests a request may time out).
  std::size_t tracked(const std::string& name, const std::string& part) const {
    // The name is matched up to " url=", so a longer event name with the same start does not
    // count. An empty `part` is found at position 0 of any line and so counts each event of that
    // name.
    std::size_t n = 0;
    for (const auto& line : log_.matching("sorn::event arg1=" + name + " url="))
      n += line.find(part) != std::string::npos;
    return n;
  }

  // Members are built in this order and destroyed in reverse. tracking_ takes runtime_ and must
  // stay below it, and updater_ goes away before the runtime, the log capture and the folders it
  // was used with.
  pexa::win::test_support::ScopedStateFolder state_;
  testing::TmpdirScope tmp_;
  testing::LogCapture log_;
  app::Runtime runtime_;
  testing::TrackingScope tracking_{runtime_};
  std::shared_ptr<AppUpdater> updater_ = AppUpdater::create([] {
    app::CmdArgs args;
    args.mode = "service";
    args.action = "update";
    return args;
  }());
  fs::path package_;
  std::string out_;
};

// Gives an empty string for a success, so it can be streamed into a failure message without first
// checking which kind of outcome it is.
std::string extra_of(const RunOutcome& outcome) {
  return outcome ? std::string() : outcome.error().extra;
}

// Each row is a full phase on the same fixture: fresh package, script, optional change to the
// package, run, checks, removal. No client double is started here, so the endings come from the
// installer and the package alone.
TEST_F(PreInstallTest, TheInstallersStatesAndResultDecideTheEnding) {
  struct Row {
    const char* name;
    json script;
    // Runs after the package is recorded and before the log is cleared, so it can make the file
    // differ from its record without its own log lines being counted.
    std::function<void(PreInstallTest&)> prepare;  // after the package is in place
    UpdaterErrorCode code;
    // For a failure this is compared with the start of the outcome's extra text and with the
    // logged "extra: " line. A success returns a fixed text instead, so there it is looked for in
    // the log alone.
    std::string extra;               // the start of the ending's extra text
    std::vector<std::string> lines;  // logged
    bool started = true;             // the installer was started
  };
  const std::vector<Row> rows = {
      {"holding, client gone, the installer then fails",
       {{"states", kHolding}, {"hold_ms", 300}, {"exit_code", 1}},
       {},
       UpdaterErrorCode::PreInstallFail,
       "异常退出，状态码[1]",
       {"kill_setup_tmp_process not exists!!!!", "监听到安装程序 mutex-[holding] created? true"}},
      {"no state, the installer succeeds",
       {{"exit_code", 0}},
       {},
       UpdaterErrorCode::Success,
       "子线程执行完成，status 无异常",
       {}},
      {"recall only, the installer succeeds",
       {{"states", json::array({{{"name", "start"}}, {{"name", "recall"}}})},
        {"hold_ms", 300},
        {"exit_code", 0}},
       {},
       UpdaterErrorCode::Success,
       "子线程执行完成，status 无异常",
       {"监听到安装程序 mutex-[recall] created? true"}},
      {"no state, the installer fails",
       {{"exit_code", 3}},
       {},
       UpdaterErrorCode::PreInstallFail,
       "异常退出，状态码[3]",
       {"更新失败，错误内容！ 异常退出，状态码[3] 完整安装结果：ExeRunRes {",
        "tmp_setup_path: ", "kill_setup_tmp_process not exists!!!!"}},
      {"a package that cannot run",
       {{"exit_code", 0}},
       [](PreInstallTest& t) {
         // Removing the copy first matters: the new file is created without execute permission,
         // while writing into the copy would keep its mode. The recorded digest is then renewed,
         // so the check passes and the failure comes from the spawn itself.
         fs::remove(t.package_);
         std::ofstream(t.package_) << "MZ";
         auto info = *t.updater_->get_update_info();
         info.files[0].sha512 = file_sha512(t.package_);
         t.updater_->set_update_info(info);
       },
       UpdaterErrorCode::PreInstallFail,
       "执行 spawn 异常,err:",
       {},
       false},
      {"a package replaced after its check",
       {{"exit_code", 0}},
       [](PreInstallTest& t) {
         // The digest stays that of the double while the file becomes a runnable script. If it
         // were started it would leave "marker", which the end of the loop looks for.
         fs::remove(t.package_);
         std::ofstream(t.package_) << "#!/bin/sh\ntouch " << (t.tmp_.root() / "marker").string();
         fs::permissions(t.package_, fs::perms::owner_all);
       },
       UpdaterErrorCode::PreInstallFail,
       std::string(install_helper::kPackageRefusedText),
       {"kill_setup_tmp_process not exists!!!!"},
       false},
      {"a link in the package's place",
       {{"exit_code", 0}},
       [](PreInstallTest& t) {
         // The link leads to the very bytes that were recorded, so a comparison of digests alone
         // would pass. The refusal comes from the kind of file.
         const fs::path right = t.tmp_.root() / "right.exe";
         fs::rename(t.package_, right);
         fs::create_symlink(right, t.package_);
       },
       UpdaterErrorCode::PreInstallFail,
       std::string(install_helper::kPackageRefusedText) + "not a regular file",
       {"kill_setup_tmp_process not exists!!!!"},
       false},
      {"a package name without .exe",
       {{"exit_code", 3}},
       [](PreInstallTest& t) { t.put_package("PexaCloudDrive-3.2.0"); },
       UpdaterErrorCode::PreInstallFail,
       "异常退出，状态码[3]",
       {"需要传入安装包名称，curr: "}},
      {"the client's mutex cannot be created",
       {{"exit_code", 0}},
       [](PreInstallTest& t) {
         // A folder under the mutex's name makes its creation fail. The phase is still expected to
         // succeed, with the error in the log.
         fs::create_directories(*pexa::win::StandinSubfolder("Global") / "PexaCloudDriveAppMutex");
       },
       UpdaterErrorCode::Success,
       "子线程执行完成，status 无异常",
       {"开始预安装, app_mutex=Err("}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The double's start log would otherwise add up over the rows and spoil the count of 0 or 1
    // below.
    fs::remove(state_.path() / "vuder_peer_installer_argv.jsonl");
    put_package(std::string(kPackage));
    installer(row.script);
    if (row.prepare) row.prepare(*this);
    log_.clear();
    const RunOutcome outcome = pre_install();
    EXPECT_EQ(outcome_code(outcome), row.code) << extra_of(outcome);
    if (row.code == UpdaterErrorCode::Success) {
      EXPECT_EQ(outcome.value_or(""), "安装完成");
      EXPECT_EQ(updater_->get_stage(), UpdateStage::Complete);
    } else {
      EXPECT_TRUE(extra_of(outcome).starts_with(row.extra)) << extra_of(outcome);
    }
    EXPECT_EQ(logged("extra: " + row.extra), 1u);
    // A refusal names the digest it found.
    if (row.extra == install_helper::kPackageRefusedText)
      EXPECT_EQ(extra_of(outcome), row.extra + file_sha512(package_));
    for (const auto& line : row.lines) EXPECT_EQ(logged(line), 1u) << line;
    EXPECT_EQ(installer_starts(), row.started ? 1u : 0u);
    EXPECT_EQ(logged("kill_temp_setup_res >>> "), 0u);
    EXPECT_TRUE(out_.starts_with("[app_updater] do_pre_install！\n")) << out_;
    EXPECT_NE(out_.find("[InstallHelper] run >>> hash_map ??? {\"holding\": ("), std::string::npos)
        << out_;
    EXPECT_FALSE(fs::exists(tmp_.root() / "marker"));
    // Without this the blocking folder would stay for whichever row came next.
    fs::remove_all(*pexa::win::StandinSubfolder("Global") / "PexaCloudDriveAppMutex");
    // remove_all deletes a link itself and not its target. A link left here would make the next
    // copy write through it.
    fs::remove_all(package_);
  }
  // The mutex that could not be created is reported at the phase's end.
  EXPECT_EQ(tracked("create_mainapp_mutex_err", "error_text=Error"), 1u);
}

TEST_F(PreInstallTest, AFailureWhileTheClientRunsKillsTheSetupProcessAndReturnsWithinTheBound) {
  // The client would stay for 600 s, far longer than the test. At the scale of 0.01 the 300 s
  // bound for the mutex takes about 3 s.
  auto client = start_client("owned", 600);
  installer({{"states", kHolding}, {"hold_ms", 300}, {"tmp_seconds", 600}, {"exit_code", 2}});
  const RunOutcome outcome = pre_install();
  EXPECT_EQ(outcome_code(outcome), UpdaterErrorCode::PreInstallFail);
  EXPECT_EQ(extra_of(outcome), "异常退出，状态码[2]");
  EXPECT_EQ(logged("kill_temp_setup_res >>> Ok(())"), 1u);
  EXPECT_FALSE(utils::process_biz::get_process_ids_by_name(kSetupTmp));
  // The client still owns its mutex: the release gave up at its bound.
  EXPECT_EQ(logged("MainApp Mutex still owned by another process after 300 s"), 1u);
  EXPECT_EQ(tracked("update_check_mainapp", "&is_active=true"), 1u);
  EXPECT_EQ(tracked("wait_app_quit", ""), 1u);
  EXPECT_EQ(tracked("update_checked_mainapp", "&is_active=false"), 1u);
}

TEST_F(PreInstallTest, AClientThatQuitsEndsTheWaitAndItsRecordIsSent) {
  // The client's 3 s are real time, so the phase has to run at full speed too for the two to be
  // compared.
  utils::clock::set_time_scale(1);
  const fs::path calls = tmp_.root() / "calls.jsonl";
  // Set before the library is loaded and the core initialised, so that the calls made from then on
  // can be written to this file.
  testing::EnvVarScope log_env("PEXA_REPORTING_LOG", calls.string());
  auto lib = pexa::win::DynamicLibrary::LoadFromFolder(
      fs::path(TESSEL_VUDER_REPORTING_LIBRARY).parent_path(),
      fs::path(TESSEL_VUDER_REPORTING_LIBRARY).filename().string());
  ASSERT_TRUE(lib.has_value());
  auto core = utils::trelk::TrelkCore::with_library(std::optional(std::move(*lib)));
  ASSERT_TRUE(core->init());
  app::CmdArgs args;
  args.mode = "service";
  args.action = "update";
  // This replaces the fixture's updater, which was made without a core. The new one knows nothing
  // of the package, so put_package has to run again.
  updater_ = AppUpdater::create(args, core);
  put_package(std::string(kPackage));
  installer({{"states", kHolding}, {"wait_client_gone", true}, {"exit_code", 0}});

  const auto started = std::chrono::steady_clock::now();
  auto client = start_client("owned", 3);
  const RunOutcome outcome = pre_install();
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(outcome.has_value()) << extra_of(outcome);
  EXPECT_EQ(logged("extra: 等待主应用退出，完成更新~"), 1u);
  // The clock started before the client did. Its 3 s less half a second of slack give the lower
  // limit, which shows that the phase did wait; the upper one leaves 5 s for the rest.
  EXPECT_GE(took, 2500ms);
  EXPECT_LE(took, 8s);
  EXPECT_EQ(client->wait(), 0);
  EXPECT_EQ(logged("Release MainApp Mutex call result=Ok(())"), 1u);

  // The record sent while waiting, then the run's own.
  std::vector<std::string> messages;
  std::ifstream in(calls);
  for (std::string line; std::getline(in, line);) {
    const json call = json::parse(line);
    if (call["call"] == "JSONLog_SendRightNow" && call["fields"].contains("w_msg"))
      messages.push_back(call["fields"]["w_msg"]);
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"WAIT_APP_QUIT", "Success"}));
  EXPECT_EQ(tracked("update_check_mainapp", "&is_active=true"), 1u);
  EXPECT_EQ(tracked("wait_app_quit", ""), 1u);
  EXPECT_EQ(tracked("update_checked_mainapp", "&is_active=true"), 1u);
}

TEST_F(PreInstallTest, AClientKilledWhileOwningItsMutexLeavesItAbandonedAndThePhaseEnds) {
  auto client = start_client("owned", 600);
  installer({{"states", kHolding}, {"wait_client_gone", true}, {"exit_code", 0}});
  // The phase blocks its thread, so it runs on another one while this thread watches the log and
  // kills the client. The kill waits for the line that reports the client as running; an earlier
  // one would test a client that was already gone.
  auto done = std::async(std::launch::async, [&] { return pre_install(); });
  ASSERT_TRUE(
      testing::wait_until([&] { return logged("完成预安装，当前 app 运行中? true") == 1; }));
  client->signal(SIGKILL);
  client->wait();
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  const RunOutcome outcome = done.get();
  EXPECT_TRUE(outcome.has_value()) << extra_of(outcome);
  // 128 is WAIT_ABANDONED: the owner ended without releasing the mutex. This path logs no release
  // call, unlike the one where the client quits by itself.
  EXPECT_EQ(logged("WaitForSingleObject call result=WAIT_EVENT(128)"), 1u);
  EXPECT_EQ(logged("Release MainApp Mutex call result="), 0u);
}

TEST_F(PreInstallTest, AnInstallerThatHangsEndsThePhaseAtItsBoundAndRunsOn) {
  installer({{"hang", true}});
  RunOutcome outcome;
  {
    // The manual clock runs only for this block, so the 86400 s (24 hours) pass without a real
    // wait of that length.
    testing::RunningManualClock running;
    outcome = pre_install();
  }
  EXPECT_EQ(outcome_code(outcome), UpdaterErrorCode::PreInstallFail);
  EXPECT_EQ(extra_of(outcome), "installer still running after 86400 s");
  // The phase gave up waiting but left the installer alive, so the test finds it by its image name
  // and ends it.
  auto still = utils::process_biz::get_process_ids_by_name(std::string(kPackage));
  ASSERT_TRUE(still);
  EXPECT_TRUE(utils::process_biz::kill_process_if_found(*still));
}

}  // namespace
}  // namespace tessel_vuder::updater
