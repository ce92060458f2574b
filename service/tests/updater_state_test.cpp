// The updater's shared state: stages and the stage gate, stage changes on the
// wire, install-mode decisions, tracking parameters and reporting slots, broken
// locks, the run claim and the updater errors.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "app/runtime.h"
#include "https_collector.h"
#include "log_capture.h"
#include "pexa/win/registry.h"
#include "pexa/win/test_support/scoped_state_folder.h"
#include "pexa/win/token.h"
#include "updater/app_updater.h"
#include "updater/updater_error.h"
#include "utils/settings.h"
#include "utils/sorn.h"

namespace tessel_vuder::updater {

// Reaches the updater's fields, to store install information directly and to
// break a lock the way a failing holder does.
struct AppUpdaterTestAccess {
  // Stores the information under the field's own lock without looking at the registry. The result
  // of lock() is dereferenced unchecked, so this must not be used after the lock has been broken.
  static void set_install_info(AppUpdater& u, utils::version::InstallInfo info) {
    **u.install_info_.lock() = std::move(info);
  }
  // Leaves a lock broken by throwing while the access is held: unwinding destroys the access
  // during an exception, which marks the lock. The exception itself goes no further than this
  // function.
  template <typename G>
  static void break_lock(G& guarded) {
    try {
      auto access = guarded.lock_or_throw("test");
      throw std::runtime_error("a holder failed");
    } catch (const std::runtime_error&) {
    }
  }
  // The fields have separate locks, so they are broken one by one. A guarded field added to the
  // updater has to be added here too, or the broken-lock test leaves it working.
  static void break_all(AppUpdater& u) {
    break_lock(u.stage_times_);
    break_lock(u.progress_);
    break_lock(u.stage_);
    break_lock(u.cancel_flag_);
    break_lock(u.fail_exit_flag_);
    break_lock(u.update_action_);
    break_lock(u.install_info_);
    break_lock(u.update_info_);
    break_lock(u.ipc_);
    break_lock(u.exe_run_res_);
  }
  static void break_stage(AppUpdater& u) { break_lock(u.stage_); }
};

namespace {

namespace win = pexa::win;
using namespace std::chrono_literals;
using testing::decode_query;
using testing::HttpsCollector;
using utils::version::InstallInfo;
using utils::version::InstallMode;

// Describes an installed program. A test for the case that nothing is installed has to clear both
// the installed flag and the version, as the decision table below does.
InstallInfo installed(InstallMode mode, std::string version = "3.1.0") {
  InstallInfo info;
  info.version = std::move(version);
  info.mode = mode;
  info.installed = true;
  info.app_ch = "pexapan@other_ch";
  return info;
}

app::CmdArgs args_with_stage(std::string stage) {
  app::CmdArgs args;
  args.stage = std::move(stage);
  return args;
}

// The numbers are fixed, not just the names, because the stage gate compares stages by their
// order. A stage inserted in the middle would shift what the gate lets through.
TEST(UpdateStageTest, ValuesNamesAndEventNames) {
  const struct {
    int value;
    const char* name;
    const char* event;
  } rows[] = {{0, "Init", "init"},
              {1, "CheckingForUpdate", "checking-for-update"},
              {2, "UpdateNotAvailable", "update-not-available"},
              {3, "UpdateAvailable", "update-available"},
              {4, "UpdateCancelled", "update-cancelled"},
              {5, "DownloadProgress", "download-progress"},
              {6, "UpdateDownloaded", "update-downloaded"},
              {7, "AskForElevate", "ask-for-elevate"},
              {8, "PreInstall", "pre-install"},
              {9, "PreInstallReady", "pre-install-ready"},
              {10, "Complete", "complete"},
              {11, "Error", "error"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto stage = static_cast<UpdateStage>(row.value);
    EXPECT_EQ(variant_name(stage), row.name);
    EXPECT_EQ(event_name(stage), row.event);
    EXPECT_EQ(stage_from_event_name(row.event), stage);
  }
  // The lookup needs the exact text, including case and hyphens. Anything else gives Init, the
  // same answer as the valid name "init", so a caller cannot tell a misspelt name from it.
  for (const char* text : {"Update-Downloaded", "", "update_downloaded", "nope"})
    EXPECT_EQ(stage_from_event_name(text), UpdateStage::Init) << text;
}

// The gate passes stages strictly above the given one: "update-downloaded" is 6, so 7 is the first
// sent, and above "error", 11, there is nothing. Init is the exception: as the given stage it
// holds nothing back, so 0 is sent too. An empty or unknown name ends up as Init and behaves the
// same.
TEST(UpdateStageTest, GateSendsOnlyStagesAfterTheOneGiven) {
  const struct {
    const char* stage_arg;
    int first_sent;  // the lowest stage value sent; 12: none
  } rows[] = {{"", 0}, {"init", 0}, {"no-such-stage", 0}, {"update-downloaded", 7}, {"error", 12}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stage_arg);
    auto updater = AppUpdater::create(args_with_stage(row.stage_arg));
    for (int value = 0; value <= 11; ++value) {
      const auto stage = static_cast<UpdateStage>(value);
      ::testing::internal::CaptureStdout();
      const bool sent = updater->check_args_stage(stage);
      const std::string out = ::testing::internal::GetCapturedStdout();
      EXPECT_EQ(sent, value >= row.first_sent) << value;
      // A stage that passes prints nothing. The exact line for a held stage is compared for one
      // row only, where the name of the given stage is known.
      if (sent) {
        EXPECT_EQ(out, "");
      } else if (std::string(row.stage_arg) == "update-downloaded") {
        EXPECT_EQ(out, "args入参阶段为 UpdateDownloaded, 超过才能发送，当前" +
                           std::string(variant_name(stage)) + " \n");
      }
    }
  }
}

// An updater whose tracking events go to a loopback collector, in a private
// registry, with token facts and the UAC policy set per test.
class UpdaterStateTest : public ::testing::Test {
 protected:
  // The certificate has to exist before the first fixture object is made, because the collector
  // member takes it in its initialiser. Both are made once for the suite and shared by its tests.
  static void SetUpTestSuite() {
    ca_ = new testing::TestCa("updater");
    cert_ = new testing::ServerCert(ca_->server());
  }
  static void TearDownTestSuite() {
    delete cert_;
    delete ca_;
  }

  // The reporting state, the main runtime and the settings belong to the process, not to the
  // fixture. They are set afresh here and put back in TearDown so that no test sees those of
  // another.
  void SetUp() override {
    utils::sorn::internal::reset();
    utils::sorn::internal::init(false, {});
    app::Runtime::set_main(&runtime_);
    utils::settings::Settings s = utils::settings::defaults();
    // Sends the events to the loopback collector and names the test authority's file as the CA
    // bundle, so that the collector's certificate is accepted.
    s.collect_host = collector_.host();
    s.ca_bundle = ca_->ca_file().string();
    utils::settings::internal::set(s);
  }
  void TearDown() override {
    // The runtime is a member and is destroyed after this, so the process-wide pointer to it has
    // to be cleared first.
    app::Runtime::set_main(nullptr);
    win::SetTokenFactsProvider({});
    utils::sorn::internal::reset();
    utils::settings::internal::set(utils::settings::defaults());
  }

  // The provider is called later, after this function has returned, so it holds the two values by
  // copy.
  static void facts(bool elevated, bool admin) {
    win::SetTokenFactsProvider([=] { return win::TokenFacts{elevated, admin}; });
  }
  // Writes the two UAC values into the test's private registry. ConsentPromptBehaviorUser 0 makes
  // Windows deny a standard user's elevation request outright, and 1 asks for credentials. The
  // assertions leave only this helper, not the calling test.
  static void policy_allows_elevation(bool allows) {
    auto key =
        win::RegKey::Create(win::RegRoot::LocalMachine,
                            u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System");
    ASSERT_TRUE(key);
    ASSERT_EQ(key->SetDword(u"EnableLUA", 1), 0u);
    ASSERT_EQ(key->SetDword(u"ConsentPromptBehaviorUser", allows ? 1 : 0), 0u);
  }

  // The query of each request with the event name `name`, in arrival order.
  std::vector<std::multimap<std::string, std::string>> events_named(const std::string& name) const {
    std::vector<std::multimap<std::string, std::string>> out;
    for (const auto& target : collector_.targets()) {
      // The event name travels in the parameter "arg1". Requests without it, or with another name,
      // are passed over.
      auto q = decode_query(target);
      if (auto it = q.find("arg1"); it != q.end() && it->second == name) out.push_back(q);
    }
    return out;
  }

  static testing::TestCa* ca_;
  static testing::ServerCert* cert_;
  win::test_support::ScopedStateFolder state_;
  testing::LogCapture log_;
  HttpsCollector collector_{cert_};
  // Declared last and so destroyed first, while the collector, the log capture and the state
  // folder that its tasks may use still exist.
  app::Runtime runtime_;
};

testing::TestCa* UpdaterStateTest::ca_ = nullptr;
testing::ServerCert* UpdaterStateTest::cert_ = nullptr;

// A missing key gives a marker text, so a failed comparison shows whether the parameter was absent
// or merely empty.
std::string value_of(const std::multimap<std::string, std::string>& q, const std::string& key) {
  auto it = q.find(key);
  return it == q.end() ? "<absent>" : it->second;
}

TEST_F(UpdaterStateTest, AStageChangeIsMarkedAndReportedOnceAndTheSameStageIsNot) {
  auto updater = AppUpdater::create();
  // A new updater is already at Init, so this is no change: the answer is true, but no time is
  // marked and nothing is sent.
  EXPECT_TRUE(updater->set_stage(UpdateStage::Init));
  EXPECT_TRUE(updater->get_stage_times().empty());

  // No mark for Init: the used time is 0.
  EXPECT_TRUE(updater->set_stage(UpdateStage::CheckingForUpdate));
  // Moves the mark of the current stage back by 1500 ms. The used time of a change runs from the
  // mark of the stage being left, so the next change reports at least 1500 without the test having
  // to wait.
  updater->mark_stage_time(UpdateStage::CheckingForUpdate,
                           utils::clock::system_now() - std::chrono::milliseconds(1500));
  EXPECT_TRUE(updater->set_stage(UpdateStage::CheckingForUpdate));  // unchanged: nothing
  EXPECT_TRUE(updater->set_stage(UpdateStage::UpdateAvailable));
  // A previous mark in the future counts as 0.
  updater->mark_stage_time(UpdateStage::UpdateAvailable, utils::clock::system_now() + 1h);
  EXPECT_TRUE(updater->set_stage(UpdateStage::DownloadProgress));

  ASSERT_TRUE(collector_.wait_for(3, 10s));
  // Leaves time for a fourth request to arrive, should the unchanged stage have been reported
  // after all.
  std::this_thread::sleep_for(100ms);
  // Each request goes out on its own: take them by their next stage.
  std::map<std::string, std::multimap<std::string, std::string>> changes;
  for (auto& q : events_named("update_stage_change")) changes[value_of(q, "next_stage")] = q;
  ASSERT_EQ(changes.size(), 3u);
  // The map keeps one entry for a stage and would hide a change reported twice, so the plain
  // number of events is checked as well.
  EXPECT_EQ(events_named("update_stage_change").size(), 3u);
  const auto& checking = changes["CheckingForUpdate"];
  EXPECT_EQ(value_of(checking, "prev_stage"), "Init");
  EXPECT_EQ(value_of(checking, "used_time"), "0");
  EXPECT_EQ(value_of(checking, "stage"), "CheckingForUpdate");  // the common parameters too
  const auto& available = changes["UpdateAvailable"];
  const int used = std::stoi(value_of(available, "used_time"));
  EXPECT_GE(used, 1500);
  // The upper limit leaves 5 seconds beyond the 1500 ms for a slow machine.
  EXPECT_LT(used, 6500);
  EXPECT_EQ(value_of(available, "prev_stage"), "CheckingForUpdate");
  EXPECT_EQ(value_of(changes["DownloadProgress"], "used_time"), "0");
  EXPECT_EQ(
      log_.matching("[appUpdater] stage-change [Init] >> [CheckingForUpdate] used: 0ms").size(),
      1u);
  const auto times = updater->get_stage_times();
  EXPECT_EQ(times.size(), 3u);
  EXPECT_FALSE(times.contains(UpdateStage::Init));
}

// The scope comes first: none if nothing is installed, HKLM for an admin, HKCU for a user's own
// install, and HKLM for a user with a machine install only if the UAC policy allows it.
// Pre-install is then possible at once for HKCU, but for HKLM only when already elevated. The last
// two rows differ in elevation alone.
TEST_F(UpdaterStateTest, InstallModeDecisions) {
  const struct {
    const char* name;
    bool installed;
    InstallMode mode;
    bool admin;
    bool elevated;
    bool policy_allows;
    std::optional<InstallMode> appmode;
    bool can_pre_install;
  } rows[] = {
      {"not installed", false, InstallMode::HKCU, true, true, true, std::nullopt, false},
      {"admin, per-user install", true, InstallMode::HKCU, true, false, false, InstallMode::HKLM,
       false},
      {"admin elevated", true, InstallMode::HKCU, true, true, false, InstallMode::HKLM, true},
      {"user, per-user install", true, InstallMode::HKCU, false, false, false, InstallMode::HKCU,
       true},
      {"user, machine install, no way up", true, InstallMode::HKLM, false, false, false,
       std::nullopt, false},
      {"user, machine install, UAC allows", true, InstallMode::HKLM, false, false, true,
       InstallMode::HKLM, false},
      {"user elevated, machine install, UAC allows", true, InstallMode::HKLM, false, true, true,
       InstallMode::HKLM, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto updater = AppUpdater::create();
    InstallInfo info = installed(row.mode);
    info.installed = row.installed;
    // An absent installation has neither the flag nor a version, so the row does not mix the two
    // states.
    if (!row.installed) info.version.clear();
    AppUpdaterTestAccess::set_install_info(*updater, info);
    // The token facts and the policy are set after the updater exists and still decide the
    // answers, so they must be read when asked for and not kept from creation.
    facts(row.elevated, row.admin);
    policy_allows_elevation(row.policy_allows);
    EXPECT_EQ(updater->get_install_appmode(), row.appmode);
    EXPECT_EQ(updater->can_pre_install(), row.can_pre_install);
  }
}

// Both conditions are needed: the AppElevate action and the exact stage name. "Update-Downloaded"
// in the second row is not recognised and counts as Init, so that run starts from the beginning.
TEST_F(UpdaterStateTest, ResumedAfterDownloadOnlyForTheElevatedRestart) {
  const struct {
    app::UpdateActionType action;
    const char* stage;
    bool resumed;
  } rows[] = {{app::UpdateActionType::AppElevate, "update-downloaded", true},
              {app::UpdateActionType::AppElevate, "Update-Downloaded", false},
              {app::UpdateActionType::AppElevate, "", false},
              {app::UpdateActionType::AppTrigger, "update-downloaded", false},
              {app::UpdateActionType::Service, "update-downloaded", false}};
  for (const auto& row : rows) {
    auto updater = AppUpdater::create(args_with_stage(row.stage));
    updater->set_update_action(row.action);
    EXPECT_EQ(updater->resumed_after_download(), row.resumed)
        << app::variant_name(row.action) << " " << row.stage;
  }
}

TEST_F(UpdaterStateTest, CommonParametersComeFirstAndACallerPairWins) {
  auto updater = AppUpdater::create();
  AppUpdaterTestAccess::set_install_info(*updater, installed(InstallMode::HKCU));
  updater->set_update_action(app::UpdateActionType::AppTrigger);
  using P = utils::sorn::EventParams;
  // The comparison includes the order. The target version is missing until update information has
  // been stored, and is then added at the end as the fourth pair.
  EXPECT_EQ(updater->common_params(),
            (P{{"stage", "Init"}, {"update_action", "AppTrigger"}, {"curr_version", "3.1.0"}}));
  UpdateInfo release;
  release.version = "3.2.0";
  updater->set_update_info(release);
  EXPECT_EQ(updater->common_params().size(), 4u);
  EXPECT_EQ(updater->common_params().back(),
            (std::pair<std::string, std::string>{"target_version", "3.2.0"}));

  // The caller's "stage" collides with the common one, which is Init at this point. The event must
  // carry "mine", while the other common parameters stay.
  updater->track_event("probe_event", {{"stage", "mine"}, {"k", "v"}});
  ASSERT_TRUE(collector_.wait_for(1, 10s));
  // Uses at(), so an event that arrived under another name ends the test with an exception instead
  // of a read past the end.
  const auto q = events_named("probe_event").at(0);
  EXPECT_EQ(value_of(q, "stage"), "mine");
  EXPECT_EQ(value_of(q, "update_action"), "AppTrigger");
  EXPECT_EQ(value_of(q, "target_version"), "3.2.0");
  EXPECT_EQ(value_of(q, "k"), "v");
}

TEST_F(UpdaterStateTest, FillTrackerCommonSetsItsSlotsAndLeavesTheOthers) {
  app::CmdArgs args;
  args.mode = "normal";
  args.ver = "3.1.0";
  auto updater = AppUpdater::create(args);
  facts(false, false);
  policy_allows_elevation(true);
  // A machine install with a user who is not elevated and a policy that allows elevation gives
  // HKLM as the scope. Slot c6 joins the installed and the chosen scope, hence "HKLM:HKLM".
  AppUpdaterTestAccess::set_install_info(*updater, installed(InstallMode::HKLM));
  // Slots 4 and 5 are filled beforehand to show that the common fill does not touch them.
  updater->tracker().set_custom(4, "kept4");
  updater->tracker().set_custom(5, "kept5");
  // Fixed times are used so that the slot can be compared exactly: 1000 and 2500 ms after the
  // epoch appear as the texts "1000" and "2500".
  updater->mark_stage_time(UpdateStage::Init,
                           utils::clock::SystemTime(std::chrono::milliseconds(1000)));
  updater->mark_stage_time(UpdateStage::UpdateAvailable,
                           utils::clock::SystemTime(std::chrono::milliseconds(2500)));

  ::testing::internal::CaptureStdout();
  updater->fill_tracker_common();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "设置 c6, HKLM:HKLM\n");
  auto rec = updater->tracker().record();
  EXPECT_EQ(rec["w_rel"], "3.1.0");
  EXPECT_EQ(rec["w_succ3"], "0");
  EXPECT_EQ(rec["w_succ4"], "0");
  EXPECT_EQ(rec["c1"], "Init");
  EXPECT_EQ(rec["c2"], "normal");
  EXPECT_FALSE(rec.contains("c3"));  // no release description: the empty text is left out
  EXPECT_EQ(rec["c4"], "kept4");
  EXPECT_EQ(rec["c5"], "kept5");
  EXPECT_EQ(rec["c6"], "HKLM:HKLM");
  // Compared as text, which also fixes the order of the fields. The test sets only the mode and
  // the version; the action "update" and the uact "service" are the defaults of the arguments.
  EXPECT_EQ(rec["w_bl2"],
            R"({"mode":"normal","action":"update","ver":"3.1.0","debug":false,"mock_app":false,)"
            R"("uact":"service","uenv":"","stage":"","cact":"","capp":""})");
  // Parsed before comparing, so the order of the stages in the text does not matter, while the
  // values still have to be strings.
  EXPECT_EQ(nlohmann::json::parse(rec["w_bl3"]),
            nlohmann::json({{"init", "1000"}, {"update-available", "2500"}}));

  // A machine install without a way up: "None"; not installed: the empty text.
  policy_allows_elevation(false);
  UpdateInfo release;
  release.version = "3.2.0";
  updater->set_update_info(release);
  ::testing::internal::CaptureStdout();
  updater->fill_tracker_common();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "设置 c6, HKLM:None\n");
  // Only the version of the release is set, and c3 then shows it. The slot was absent before the
  // update information was stored.
  EXPECT_EQ(updater->tracker().record()["c3"], "3.2.0");
  AppUpdaterTestAccess::set_install_info(*updater, InstallInfo{});
  ::testing::internal::CaptureStdout();
  updater->fill_tracker_common();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  rec = updater->tracker().record();
  // The previous fill had put "HKLM:None" here. An empty text removes the slot, so no value from
  // an earlier fill stays behind.
  EXPECT_FALSE(rec.contains("c6"));
  // Unlike c3 and c6, the version slot stays in the record when its text is empty.
  EXPECT_EQ(rec["w_rel"], "");
}

// Two kinds of answer are told apart: these first calls log the broken lock and return a fixed
// value, while the fatal ones further down throw BrokenLock to their caller.
TEST_F(UpdaterStateTest, BrokenLocksGiveTheirFixedAnswersOrEndTheCaller) {
  auto updater = AppUpdater::create();
  AppUpdaterTestAccess::break_all(*updater);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(updater->get_stage(), UpdateStage::Error);
  EXPECT_FALSE(updater->set_stage(UpdateStage::CheckingForUpdate));
  updater->mark_stage_time(UpdateStage::Init);
  EXPECT_FALSE(updater->get_fail_exit_flag());
  EXPECT_EQ(updater->get_ipc(), nullptr);
  EXPECT_EQ(updater->get_install_info(), InstallInfo{});
  // With the lock broken the install information reads as the default, that is as not installed,
  // and so there is no scope to install to.
  EXPECT_EQ(updater->get_install_appmode(), std::nullopt);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[appUpdate] set_stage get lock() Dead!!\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[appUpdater] mark_stage_time lock() Dead!!! reason>? "), std::string::npos);
  EXPECT_NE(out.find("[appUpdater] lock() Dead!!! key[fail_exit_flag] reason>? "),
            std::string::npos);
  EXPECT_NE(out.find("[appUpdater] lock() Dead!!! key[ipc] reason>? "), std::string::npos);
  // Exactly one such line is expected: set_stage meets the same broken lock but reports it in its
  // own words.
  EXPECT_EQ(
      log_.matching("ERROR][tessel_vuder::updater::app_updater] [appUpdater] get_stage lock() "
                    "Dead!!! reason>? ")
          .size(),
      1u);
  // Both the direct read and the scope decision need the install information, so the warning may
  // appear more than once.
  EXPECT_GE(log_.matching("WARN][tessel_vuder::updater::app_updater] 获取安装信息异常！！死锁了！")
                .size(),
            1u);

  // Fatal ones throw, which ends only the task that called them.
  EXPECT_THROW(updater->set_cancel_flag(true), utils::BrokenLock);
  EXPECT_THROW(updater->get_update_info(), utils::BrokenLock);
  EXPECT_THROW(updater->set_exe_run_res(std::nullopt), utils::BrokenLock);
  EXPECT_THROW(updater->resumed_after_download(), utils::BrokenLock);
  EXPECT_THROW(updater->init_version_info(), utils::BrokenLock);
  std::atomic<bool> after{false};
  // The lambda captures nothing and takes the updater as a parameter. Parameters are kept in the
  // coroutine's frame, so they are still there when the task is resumed later.
  auto fatal = [](std::shared_ptr<AppUpdater> u) -> asio::awaitable<void> {
    (void)u->get_progress();
    co_return;
  };
  auto survivor = [](std::atomic<bool>* flag) -> asio::awaitable<void> {
    *flag = true;
    co_return;
  };
  // A detached task has its exception dropped by the completion token. It does not reach the
  // thread that runs the loop, so the task started next must still complete.
  asio::co_spawn(runtime_.io(), fatal(updater), asio::detached);
  runtime_.block_on(survivor(&after));
  EXPECT_TRUE(after);

  // Only the broken field is affected.
  auto other = AppUpdater::create();
  AppUpdaterTestAccess::break_stage(*other);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(other->get_stage(), UpdateStage::Error);
  other->mark_stage_time(UpdateStage::Init);
  ::testing::internal::GetCapturedStdout();
  // The mark is stored although the stage's lock is broken, because the times are kept under a
  // lock of their own.
  EXPECT_EQ(other->get_stage_times().size(), 1u);
}

TEST(RunClaimTest, OneOfManyClaimsAndItIsFreeAgainAfterTheOwnerGoes) {
  auto updater = AppUpdater::create();
  std::atomic<int> owners{0};
  // The threads wait for this flag, so that they try for the claim at nearly the same moment and
  // not one after another as they are created.
  std::atomic<bool> go{false};
  // Sized in advance with one place per thread. A thread writes only its own place, so the vector
  // needs no lock.
  std::vector<std::optional<AppUpdater::RunClaim>> claims(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      if (auto claim = updater->try_claim_run()) {
        // The claim is moved out to the vector so that it outlives the thread's attempt. Released
        // at the end of this block, it could be taken by a second thread and the count would
        // exceed 1.
        claims[i].emplace(std::move(*claim));
        ++owners;
      }
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(owners.load(), 1);
  EXPECT_FALSE(updater->try_claim_run());
  // Destroying the stored claim is what frees the run; there is no separate call for it.
  claims.clear();
  EXPECT_TRUE(updater->try_claim_run());  // a temporary, gone at once

  // The claim is a local in the block that throws, so unwinding alone has to release it. The last
  // check would fail if only a normal end did.
  try {
    auto claim = updater->try_claim_run();
    ASSERT_TRUE(claim);
    throw std::runtime_error("the run failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(updater->try_claim_run());
}

// The numbers matter beyond this table: the normal mode returns them as its status, for example
// 104 for a failed pre-install.
TEST(UpdaterErrorTest, CodesTextsNamesAndForms) {
  const struct {
    UpdaterErrorCode code;
    int number;
    const char* name;
    const char* text;
  } rows[] = {{UpdaterErrorCode::Success, 0, "Success", "安装完成"},
              {UpdaterErrorCode::CheckFail, 101, "CheckFail", "检查更新失败"},
              {UpdaterErrorCode::DownloadFail, 102, "DownloadFail", "下载更新包失败"},
              {UpdaterErrorCode::CheckSignFail, 103, "CheckSignFail", "校验更新包签名失败"},
              {UpdaterErrorCode::PreInstallFail, 104, "PreInstallFail", "静默更新失败"},
              {UpdaterErrorCode::ReadRegFail, 105, "ReadRegFail", "读取注册表失败"},
              {UpdaterErrorCode::Concurrency, 106, "Concurrency", "更新程序进行中"},
              {UpdaterErrorCode::Abort, 107, "Abort", "更新程序已取消"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(numeric_code(row.code), row.number);
    EXPECT_EQ(variant_name(row.code), row.name);
    EXPECT_EQ(error_code_text(row.code), row.text);
    // Success is an ending and not an error, so no error object is built for it.
    if (row.code == UpdaterErrorCode::Success) continue;
    const UpdaterError e = UpdaterError::create(row.code);
    // The message is a fixed beginning, the text of the code and a closing comma. The comma stays
    // when the extra text is empty.
    EXPECT_EQ(e.message, std::string("更新程序异常，原因: ") + row.text + ",");
    EXPECT_EQ(e.extra, "");
  }
  // Compared as raw text, which fixes the field order, shows the code as a number and requires the
  // Chinese text to be written without escapes.
  EXPECT_EQ(pipe_json(UpdaterError::create(UpdaterErrorCode::ReadRegFail)),
            R"({"code":105,"message":"更新程序异常，原因: 读取注册表失败,","extra":""})");
  const UpdaterError busy =
      UpdaterError::create(UpdaterErrorCode::Concurrency, "当前任务状态[DownloadProgress]");
  // The debug form shows the code by its name and not by its number, unlike the JSON form above.
  EXPECT_EQ(debug_form(busy),
            "UpdaterError { code: Concurrency, message: \"更新程序异常，原因: 更新程序进行中,\", "
            "extra: \"当前任务状态[DownloadProgress]\" }");
  EXPECT_EQ(nlohmann::json::parse(pipe_json(busy))["extra"], "当前任务状态[DownloadProgress]");
}

}  // namespace
}  // namespace tessel_vuder::updater
