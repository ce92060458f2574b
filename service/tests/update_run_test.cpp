// Update runs in process against the local update server: one run at a time,
// the state a refused run leaves alone, a run after a failed one, the record
// of a reused package, the updater's owners after a download and a recorded
// cancel.

#include "app/update_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "app/app.h"
#include "net_fixture.h"
#include "pexa/win/registry.h"
#include "pexa/win/test_support/scoped_state_folder.h"
#include "service_harness.h"
#include "updater/app_updater.h"
#include "updater/download_info.h"
#include "utils/path_biz.h"
#include "utils/sorn.h"
#include "utils/version.h"

namespace tessel_vuder::updater {

// Reads the updater's private state for the checks below.
struct AppUpdaterTestAccess {
  static utils::trelk::Record record(AppUpdater& u) { return u.tracker_.record(); }
};

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kPackage = "PexaCloudDrive-3.2.0.exe";

class UpdateRunTest : public testing::NetTest {
 protected:
  // The order matters: the package is written and hashed before the manifest that quotes its hash,
  // and the version key and manifest are in place before the updater is created from the
  // arguments.
  void SetUp() override {
    NetTest::SetUp();
    // Exit reports go to a port that refuses at once.
    auto settings = utils::settings::get();
    settings.collect_host = "127.0.0.1:1";
    utils::settings::internal::set(settings);
    app::set_process_args({"tessel_vuder", "--mode", "normal"});
    utils::path_biz::get_tmp_dir();  // the private folder the packages live in
    // The installed version is 3.1.0, the same version as in the manifest's folder below. The
    // manifest offers 3.2.0, so a run finds something newer.
    auto key = pexa::win::RegKey::Create(pexa::win::RegRoot::CurrentUser,
                                         utils::version::install_key_path(false));
    ASSERT_TRUE(key.has_value());
    ASSERT_EQ(key->SetString(u"DisplayVersion", u"3.1.0"), 0u);
    fs::create_directories(root() / "pkg");
    // The manifest below states 20000 as the size in plain text, so a change of this length has to
    // be made there too. The hash is taken from the written file and follows by itself.
    tessel_vuder::testing::write_file(root() / "pkg" / kPackage, std::string(20000, 'p'));
    sha512_ = file_sha512(root() / "pkg" / kPackage);
    fs::create_directories(root() / "update/win32/3.1.0");
    tessel_vuder::testing::write_file(
        root() / "update/win32/3.1.0/latest.yml",
        "version: 3.2.0\nfiles:\n  - url: " + server().url("/pkg/" + std::string(kPackage)) +
            "\n    sha512: " + sha512_ + "\n    size: 20000\npath: " + std::string(kPackage) +
            "\nsha512: " + sha512_ + "\nreleaseDate: '2026-12-01T10:00:00.000Z'\n");
    app::CmdArgs args;
    args.mode = "service";
    args.action = "update";
    the_app_->cmd_args = args;
    the_app_->app_updater = AppUpdater::create(args);
    // The fixture becomes the second owner beside the app. The ownership test counts exactly these
    // two.
    updater_ = the_app_->app_updater;
  }
  // The handler is set through a free function and so does not belong to the fixture. It is
  // cleared here because a test's handler may hold references to that test's locals, which are
  // gone by now.
  void TearDown() override {
    set_pre_install({});
    NetTest::TearDown();
  }

  // Drives one run to its end on the calling thread. An empty outcome is reported as a test
  // failure and turned into an Abort error, so the caller always has a RunOutcome to examine.
  RunOutcome run_once(app::CmdArgs args = {}) {
    args.action = "update";
    auto outcome = run(app::update_run(the_app_, args, true));
    EXPECT_TRUE(outcome.has_value());
    return outcome.value_or(std::unexpected(UpdaterError::create(UpdaterErrorCode::Abort, "none")));
  }

  pexa::win::test_support::ScopedStateFolder state_;
  std::shared_ptr<app::App> the_app_ = std::make_shared<app::App>();
  std::shared_ptr<AppUpdater> updater_;
  std::string sha512_;
};

TEST_F(UpdateRunTest, OfRunsStartedTogetherOnlyOneGoesOn) {
  update_server::Plan silent;
  // With the manifest request left unanswered, the run that got through stays in its check while
  // the other seven arrive and are refused. A quick answer could let a late starter in after it.
  silent.never_answer = true;
  server().set_plan("/update/win32/3.1.0/latest.yml", silent);
  std::vector<UpdaterErrorCode> codes;
  std::mutex mutex;
  std::atomic<int> ended{0};
  // The coroutines use the mutex, the codes and the counter by reference, so those locals have to
  // outlive the eight runs.
  for (int i = 0; i < 8; ++i) {
    asio::co_spawn(
        runtime_.executor(),
        [&]() -> asio::awaitable<void> {
          app::CmdArgs args;
          args.action = "update";
          auto outcome = co_await app::update_run(the_app_, args, true);
          std::lock_guard lock(mutex);
          // An empty outcome is stored as Success, which neither count below includes, so it shows
          // up as a wrong total.
          codes.push_back(outcome ? outcome_code(*outcome) : UpdaterErrorCode::Success);
          // Counted only after the code is stored. Once the counter reads 8, the vector is
          // complete and the test may read it without the lock.
          ++ended;
        },
        asio::detached);
  }
  // The limit turns a run that hangs into a failed assertion instead of a test that does not end.
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (ended < 8 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(ended, 8);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), UpdaterErrorCode::Concurrency), 7);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), UpdaterErrorCode::CheckFail), 1);

  // The failed run lets the next one pass, which knows of the failure.
  server().clear_plans();
  // The handler takes the place of the pre-install step and ends the run with Success at that
  // point.
  set_pre_install([](std::shared_ptr<AppUpdater> u) -> asio::awaitable<RunOutcome> {
    co_return co_await AppUpdater::done(std::move(u), UpdaterErrorCode::Success);
  });
  const RunOutcome next = run_once();
  ASSERT_TRUE(next.has_value()) << debug_form(next.error());
  // The text still says that the last update failed although this run succeeded: it tells of the
  // run before it. The updater's own flag, checked next, is down again.
  EXPECT_NE(utils::sorn::collect("probe", {}).find("last_update_fail=true"), std::string::npos);
  EXPECT_FALSE(updater_->get_fail_exit_flag());
}

// The busy state is made by hand through the stage alone and no claim is taken. The refusal
// therefore comes from the stage, and the claim can be free at the end.
TEST_F(UpdateRunTest, ARefusedRunLeavesTheActiveRunsStateAlone) {
  // The state of a run under way at the download.
  updater_->set_stage(UpdateStage::DownloadProgress);
  updater_->tracker().set_custom(4, "AppElevate");
  updater_->tracker().set_msg("mine");
  const auto record = AppUpdaterTestAccess::record(*updater_);
  app::CmdArgs args;
  // This action differs from the AppElevate already in the record, so a run that wrote its own
  // action before being accepted would change the record compared below.
  args.uact = "app-trigger";
  const RunOutcome refused = run_once(args);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, UpdaterErrorCode::Concurrency);
  EXPECT_EQ(refused.error().extra, "当前任务状态[DownloadProgress]");
  EXPECT_EQ(AppUpdaterTestAccess::record(*updater_), record);
  EXPECT_FALSE(updater_->tracker().get_mark(1));
  EXPECT_EQ(updater_->get_stage(), UpdateStage::DownloadProgress);
  EXPECT_FALSE(updater_->get_fail_exit_flag());
  EXPECT_TRUE(updater_->try_claim_run().has_value()) << "a refused run holds no claim";
}

TEST_F(UpdateRunTest, AVerifiedPackageOnDiskIsReusedWithItsRecord) {
  fs::create_directories(program_tmp());
  // The copy lies under the name the manifest gives and has the same bytes, so its hash matches
  // and the run can take it without a download.
  fs::copy_file(root() / "pkg" / kPackage, program_tmp() / kPackage);
  std::optional<DownProgress> seen;
  set_pre_install([&](std::shared_ptr<AppUpdater> u) -> asio::awaitable<RunOutcome> {
    // The progress is copied out while the run is still at the pre-install step, and is examined
    // after the run has ended.
    seen = u->get_progress();
    co_return co_await AppUpdater::done(std::move(u), UpdaterErrorCode::Success);
  });
  const RunOutcome outcome = run_once();
  ASSERT_TRUE(outcome.has_value()) << debug_form(outcome.error());
  EXPECT_EQ(*outcome, "安装完成");
  ASSERT_TRUE(seen.has_value());
  EXPECT_TRUE(seen->from_cache);
  EXPECT_TRUE(seen->is_valided);
  const auto times = updater_->get_stage_times();
  EXPECT_TRUE(times.contains(UpdateStage::UpdateAvailable));
  EXPECT_FALSE(times.contains(UpdateStage::DownloadProgress));
  // The manifest may be requested, but the package may not. This confirms from the server's side
  // what the progress record and the stage times say.
  for (const auto& r : server().requests()) EXPECT_NE(r.target, "/pkg/" + std::string(kPackage));
}

TEST_F(UpdateRunTest, ARunThatDownloadsLeavesTheUpdatersOwnersAsTheyWere) {
  // The download's progress handler holds the updater while the package comes
  // in; once the run has ended, the fixture and the app are its only owners.
  set_pre_install([](std::shared_ptr<AppUpdater> u) -> asio::awaitable<RunOutcome> {
    EXPECT_TRUE(u->get_progress().has_value() && !u->get_progress()->from_cache);
    co_return co_await AppUpdater::done(std::move(u), UpdaterErrorCode::Success);
  });
  // The count is checked before the run as well, so an owner left over from the set-up is not
  // mistaken for one the run left behind.
  ASSERT_EQ(updater_.use_count(), 2);
  const RunOutcome outcome = run_once();
  ASSERT_TRUE(outcome.has_value()) << debug_form(outcome.error());
  EXPECT_EQ(updater_.use_count(), 2);
  EXPECT_EQ(the_app_->app_updater, updater_);
}

// The status is the numeric code of the run's ending: 0 for Success, 104 for PreInstallFail. An
// exception has no such code and gets a status of its own.
TEST_F(UpdateRunTest, TheNormalModeStatusIsTheRunsEndingOrThatOfAnAbnormalEnd) {
  const struct {
    const char* name;
    PreInstall pre_install;
    int status;
  } cases[] = {
      {"success",
       [](std::shared_ptr<AppUpdater> u) -> asio::awaitable<RunOutcome> {
         co_return co_await AppUpdater::done(std::move(u), UpdaterErrorCode::Success);
       },
       0},
      {"a failed pre-install",
       [](std::shared_ptr<AppUpdater> u) -> asio::awaitable<RunOutcome> {
         co_return co_await AppUpdater::done(std::move(u), UpdaterErrorCode::PreInstallFail);
       },
       104},
      {"an exception",
       [](std::shared_ptr<AppUpdater>) -> asio::awaitable<RunOutcome> {
         throw std::runtime_error("no memory left");
         // Never reached, but the co_return makes the lambda a coroutine. The exception is then
         // thrown when the run awaits it, not when the handler is called.
         co_return RunOutcome();
       },
       app::kRunEndedAbnormallyStatus},
  };
  ASSERT_NE(app::kRunEndedAbnormallyStatus, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh updater: a completed install refuses the next run.
    the_app_->app_updater = AppUpdater::create(the_app_->cmd_args);
    set_pre_install(c.pre_install);
    app::CmdArgs args;
    args.action = "update";
    EXPECT_EQ(run(app::normal_update_status(the_app_, args)), c.status);
  }
  // The throwing handler of the last case is still set, so a run that got as far as pre-install
  // could not give 0 here.
  app::CmdArgs other;
  other.action = "callapp";
  EXPECT_EQ(run(app::normal_update_status(the_app_, other)), 0);
}

TEST_F(UpdateRunTest, AHandOffRunsEndIsKeptWhileItRunsAndItsStatusStillReachesTheProcessEnd) {
  set_pre_install([](std::shared_ptr<AppUpdater> u) -> asio::awaitable<RunOutcome> {
    co_return co_await AppUpdater::done(std::move(u), UpdaterErrorCode::PreInstallFail);
  });
  app::CmdArgs args;
  args.action = "update";
  // Polls until no hand-off run is kept or 30 seconds have passed. It returns the count, so a
  // failed check shows how many were left.
  const auto wait_until_none_kept = [&] {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (app::kept_hand_off_runs(*the_app_) > 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(5ms);
    return app::kept_hand_off_runs(*the_app_);
  };
  // One hand-off run that runs to its end, then many that an active run
  // refuses: none of their ends is kept once they have ended.
  app::start_hand_off_run(runtime_.executor(), the_app_, args);
  ASSERT_EQ(wait_until_none_kept(), 0u);
  {
    // The claim lives to the end of this block, so the fifty hand-offs and the process's own run
    // below are refused.
    auto active = updater_->try_claim_run();
    ASSERT_TRUE(active);
    for (int i = 0; i < 50; ++i) app::start_hand_off_run(runtime_.executor(), the_app_, args);
    EXPECT_EQ(wait_until_none_kept(), 0u);

    // The process's own run, refused while the update is held, ends with the
    // status of the hand-off run that ran, though its end is no longer kept.
    EXPECT_EQ(run(app::normal_update_status(the_app_, args)), 104);
  }
  // Its run ended, the process takes no more hand-offs.
  bool delivered = false;
  EXPECT_FALSE(app::admit_hand_off(*the_app_, [&] { delivered = true; }));
  EXPECT_FALSE(delivered);
}

TEST_F(UpdateRunTest, ARunThatEndsByAnExceptionLeavesTheNextRunFreeToStart) {
  set_pre_install([](std::shared_ptr<AppUpdater>) -> asio::awaitable<RunOutcome> {
    throw std::runtime_error("a fault in the run");
    co_return RunOutcome();
  });
  app::CmdArgs args;
  args.action = "update";
  // The exception passes through update_run to the caller. The claim has to be released on that
  // way out, or the next run below would be refused.
  EXPECT_THROW(run(app::update_run(the_app_, args, true)), std::runtime_error);
  EXPECT_TRUE(updater_->get_fail_exit_flag()) << "left as a failed end leaves it";

  // Whoever starts the next run (the hourly loop, a client, a hand-off).
  set_pre_install([](std::shared_ptr<AppUpdater> u) -> asio::awaitable<RunOutcome> {
    co_return co_await AppUpdater::done(std::move(u), UpdaterErrorCode::Success);
  });
  const RunOutcome next = run_once();
  ASSERT_TRUE(next.has_value()) << debug_form(next.error());
  EXPECT_NE(utils::sorn::collect("probe", {}).find("last_update_fail=true"), std::string::npos);
}

TEST_F(UpdateRunTest, ARecordedCancelEndsTheRunAtTheNextStageChange) {
  // Changing to the cancelled stage succeeds in itself. The cancel takes effect at the change
  // after it, which fails with Abort, and that failure uses it up, so the third change passes.
  RunOutcome changed = run(AppUpdater::change_stage(updater_, UpdateStage::UpdateCancelled));
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(updater_->get_stage(), UpdateStage::UpdateCancelled);
  changed = run(AppUpdater::change_stage(updater_, UpdateStage::DownloadProgress));
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().code, UpdaterErrorCode::Abort);
  EXPECT_EQ(updater_->get_stage(), UpdateStage::UpdateCancelled) << "the stage is not changed";
  EXPECT_TRUE(updater_->get_fail_exit_flag());
  EXPECT_TRUE(run(AppUpdater::change_stage(updater_, UpdateStage::Init)).has_value())
      << "the cancel is spent";
}

}  // namespace
}  // namespace tessel_vuder::updater
