/*
 * Exercises the named-mutex helpers through their return values and through the exact log lines
 * they write, with a separate peer process playing the desktop client where a mutex must belong to
 * somebody else. The fixture gives each test its own state folder, log capture, runtime and
 * tracking collector, so line counts cover the whole test unless it clears the log midway. Polling
 * is driven by a manual clock, which is installed before the wait and taken out again before the
 * results are checked; the bounded wait for a stubborn owner uses a scaled clock instead.
 */
#include "utils/mutex.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/runtime.h"
#include "log_capture.h"
#include "peer_process.h"
#include "pexa/win/test_support/scoped_state_folder.h"
#include "tmpdir_scope.h"
#include "tracking_scope.h"
#include "updater/app_updater.h"
#include "utils/clock.h"

namespace tessel_vuder::utils::mutex {
namespace {

namespace fs = std::filesystem;
using testing::PeerProcess;

const fs::path kPeer = VUDER_PEER;

// Mutexes in a private state folder, the blocking pool of a runtime of the
// test's own, and tracking events to a loopback collector.
class MutexTest : public ::testing::Test {
 protected:
  // The scale is set through a free function and outlives the fixture, so without this reset a
  // test that shortens time would also shorten it for the tests after it.
  void TearDown() override { clock::set_time_scale(1); }

  // A desktop client double holding the client's mutex ("owned" or "open").
  std::unique_ptr<PeerProcess> start_client(const std::string& mutex_mode) {
    // The peer is given this test's state folder; sharing it is what lets both processes meet on
    // the same mutex names.
    return testing::start_client_double(kPeer, tmp_.root() / "client", state_.path(), mutex_mode,
                                        600);
  }

  void release(MainAppMutexGuard& guard) { runtime_.block_on(guard.release()); }

  pexa::win::test_support::ScopedStateFolder state_;
  testing::TmpdirScope tmp_;
  testing::LogCapture log_;
  app::Runtime runtime_;
  // Built from runtime_, so it must stay declared after it: members are destroyed in reverse
  // order, and the scope then ends while the runtime still exists.
  testing::TrackingScope tracking_{runtime_};
};

TEST_F(MutexTest, ASecondCreationLogsAlreadyExistsAndTheMutexEndsWithItsLastHandle) {
  auto first = pro_get("tessel_vuder-update");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->last_error, 0u);
  auto second = pro_get("tessel_vuder-update");
  ASSERT_TRUE(second);
  // An existing name still counts as success: the second call gets a handle of its own, and
  // last_error is what tells the two cases apart.
  EXPECT_EQ(second->last_error, pexa::win::error::kAlreadyExists);

  EXPECT_EQ(log_.matching("[mutex.pro_get] mutex_name?? [Global\\tessel_vuder-update]").size(), 2u);
  EXPECT_EQ(log_.matching("SetSecurityDescriptorDacl call res=Ok(())").size(), 2u);
  EXPECT_EQ(log_.matching("创建mutex, mutex_name: Global\\tessel_vuder-update code=0x00000000, "
                          "res=Ok(HANDLE(")
                .size(),
            1u);
  // Win32 error 183 (0xB7, already exists) written as an HRESULT: 0x80070000 + 0xB7. The handle
  // part of the line is Ok all the same.
  EXPECT_EQ(log_.matching("创建mutex, mutex_name: Global\\tessel_vuder-update code=0x800700B7, "
                          "res=Ok(HANDLE(")
                .size(),
            1u);

  EXPECT_TRUE(open_existing("tessel_vuder-update"));
  log_.clear();
  // Read before the handle is moved into close_handle, which logs this number.
  const int id = first->handle.value();
  close_handle(std::move(first->handle));
  EXPECT_EQ(log_.matching("[mutex.close_handle] id: " + std::to_string(id) + " 关闭成功").size(),
            1u);
  close_handle(std::move(second->handle));
  // One handle was still open after the first close; the name disappears with the second. This
  // also shows that the successful probe above left no handle behind.
  EXPECT_FALSE(open_existing("tessel_vuder-update"));
  EXPECT_EQ(log_.matching("OpenMutexW === Global\\tessel_vuder-update res=Err(").size(), 1u);
}

TEST_F(MutexTest, AMutexOfAProcessThatIsKilledIsGone) {
  auto client = start_client("open");
  EXPECT_TRUE(open_existing(kMainAppMutexName));
  // SIGKILL gives the client no chance to close anything, and wait() makes sure the process has
  // ended before the name is probed again.
  client->signal(SIGKILL);
  client->wait();
  EXPECT_FALSE(open_existing(kMainAppMutexName));
}

TEST_F(MutexTest, WaitCreateWithOneTryAndNoMutexDoesNotSleep) {
  clock::ManualClock manual;
  // Nothing advances this clock, so a sleep inside wait_create would hang the test instead of
  // merely slowing it down.
  clock::install_manual_clock(&manual);
  ::testing::internal::CaptureStdout();
  const WaitCreateRes res = runtime_.block_on(wait_create("start", 1, nullptr));
  const std::string out = ::testing::internal::GetCapturedStdout();
  clock::install_manual_clock(nullptr);
  // The last field is 0 although one open was tried: it agrees with the number of sleeps, not of
  // tries.
  EXPECT_EQ(res, (WaitCreateRes{"start", false, 0}));
  EXPECT_EQ(log_.matching("OpenMutexW === ").size(), 1u);
  EXPECT_EQ(out,
            "等待 SETUP_APP_MUTEX 创建 start, times: 1 \n"
            "[mutex.wait_create] [PexaCloudDriveSetupMutex-start]，最大等待[1]次\n");
}

TEST_F(MutexTest, WaitCreateSeesAMutexMadeDuringTheThirdSleepAtTheFourthTry) {
  clock::ManualClock manual;
  clock::install_manual_clock(&manual);
  ::testing::internal::CaptureStdout();
  // The wait blocks its caller, so it runs on a second thread while this one moves the clock.
  auto waited = std::async(std::launch::async,
                           [&] { return runtime_.block_on(wait_create("holding", 10, nullptr)); });
  std::optional<ProGetRes> installer;
  for (int sleep = 1; sleep <= 3; ++sleep) {
    // The sleep must be registered before time moves on; an advance that came too early would not
    // wake it, and the loop would fall out of step.
    ASSERT_TRUE(testing::wait_until([&] { return manual.pending_waits() == 1; }));
    // Tries 1 to 3 have failed by now, so try 4 is the first that can succeed. The handle is kept
    // outside the loop because the mutex would vanish with it before that try.
    if (sleep == 3) installer = std::move(*pro_get("PexaCloudDriveSetupMutex-holding"));
    manual.advance(std::chrono::seconds(1));
  }
  const WaitCreateRes res = waited.get();
  const std::string out = ::testing::internal::GetCapturedStdout();
  clock::install_manual_clock(nullptr);
  EXPECT_EQ(res, (WaitCreateRes{"holding", true, 3}));
  EXPECT_NE(out.find("[wait_create] 已创建 [PexaCloudDriveSetupMutex-holding]，轮询次数4，返回\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(log_.matching("OpenMutexW === ").size(), 4u);
}

TEST_F(MutexTest, WaitCreateStopsOnceTheInstallerHasEnded) {
  clock::ManualClock manual;
  clock::install_manual_clock(&manual);
  auto updater = updater::AppUpdater::create();
  // The ended installer is recorded before the wait begins, so one open is made and the other 59
  // tries are given up without a sleep.
  updater->set_exe_run_res(process_biz::ExeRunRes{"异常退出，状态码[3]", 3, false, true, false});
  const WaitCreateRes res = runtime_.block_on(wait_create("recall", 60, updater));
  clock::install_manual_clock(nullptr);
  EXPECT_EQ(res, (WaitCreateRes{"recall", false, 0}));
  EXPECT_EQ(log_.matching("OpenMutexW === ").size(), 1u);
  EXPECT_EQ(manual.pending_waits(), 0u);
}

TEST_F(MutexTest, AGuardWhoseCreationFailedReportsItOnceAndOpensNothing) {
  // A state folder below a plain file cannot be made.
  const fs::path blocker = tmp_.root() / "file";
  std::ofstream(blocker) << "";
  ::setenv(pexa::win::kStandinRootEnv, (blocker / "state").c_str(), 1);
  auto updater = updater::AppUpdater::create();
  // Only the creation sees the unusable root. The good one is back before the release, so a
  // release that did try to open the mutex would have a working folder and would show up in the
  // log.
  MainAppMutexGuard guard = create_mainapp_mutex(updater);
  ::setenv(pexa::win::kStandinRootEnv, state_.path().c_str(), 1);
  log_.clear();
  release(guard);
  // The repeated release must add nothing: exactly one event is expected below.
  release(guard);
  ASSERT_TRUE(tracking_.collector().wait_for(1, std::chrono::seconds(20)));
  const auto events = tracking_.events_named("create_mainapp_mutex_err");
  ASSERT_EQ(events.size(), 1u);
  auto text = events[0].find("error_text");
  ASSERT_NE(text, events[0].end());
  // Win32 error 3 (path not found) as an HRESULT, caused by the plain file in the middle of the
  // path.
  EXPECT_NE(text->second.find("0x80070003"), std::string::npos) << text->second;
  EXPECT_TRUE(log_.matching("OpenMutexW").empty());
  EXPECT_TRUE(log_.matching("close_handle").empty());
}

TEST_F(MutexTest, TheGuardTakesTheMutexOnceItsOwnerReleasesIt) {
  auto client = start_client("owned");
  MainAppMutexGuard guard = create_mainapp_mutex(updater::AppUpdater::create());
  // Runs on another thread because it cannot finish while the client owns the mutex. The checks
  // hold whether the wait or the signal comes first.
  auto released = std::async(std::launch::async, [&] { release(guard); });
  client->signal(SIGTERM);
  EXPECT_EQ(client->wait(), 0);
  released.get();
  EXPECT_FALSE(guard.holds());
  EXPECT_EQ(log_.matching("Release MainApp Mutex call result=Ok(())").size(), 1u);
  EXPECT_EQ(log_.matching("WaitForSingleObject call result=WAIT_EVENT(0)").size(), 1u);
  // Two handles are closed: the guard's own and the one opened during the release. A guard that is
  // merely dropped closes one, as the last test shows.
  EXPECT_EQ(log_.matching(" 关闭成功").size(), 2u);
  EXPECT_FALSE(open_existing(kMainAppMutexName)) << "every handle of ours is closed";
}

TEST_F(MutexTest, AnOwnerThatDiedLeavesTheMutexAbandoned) {
  auto client = start_client("owned");
  MainAppMutexGuard guard = create_mainapp_mutex(updater::AppUpdater::create());
  client->signal(SIGKILL);
  client->wait();
  release(guard);
  EXPECT_TRUE(log_.matching("Release MainApp Mutex").empty());
  // 128 is WAIT_ABANDONED (0x80), where a normal acquisition gives 0. No release is logged in this
  // case, yet both handles are closed.
  EXPECT_EQ(log_.matching("WaitForSingleObject call result=WAIT_EVENT(128)").size(), 1u);
  EXPECT_EQ(log_.matching(" 关闭成功").size(), 2u);
}

TEST_F(MutexTest, TheGuardGivesUpOnAnOwnerThatNeverReleasesAfterItsBound) {
  auto client = start_client("owned");
  clock::set_time_scale(0.0005);  // five minutes: 150 ms
  MainAppMutexGuard guard = create_mainapp_mutex(updater::AppUpdater::create());
  release(guard);
  // The message gives the nominal bound of 300 s, not the scaled time that really passed.
  EXPECT_EQ(log_.matching("WARN][tessel_vuder::utils::mutex] MainApp Mutex still owned by another "
                          "process after 300 s")
                .size(),
            1u);
  EXPECT_TRUE(log_.matching("WaitForSingleObject").empty());
  EXPECT_TRUE(log_.matching("Release MainApp Mutex").empty());
  EXPECT_EQ(log_.matching(" 关闭成功").size(), 2u);
}

TEST_F(MutexTest, DroppingAGuardOnlyClosesItsHandle) {
  auto client = start_client("owned");
  {
    MainAppMutexGuard guard = create_mainapp_mutex(updater::AppUpdater::create());
    // Drops the lines of the creation, so what is counted below comes from the destructor.
    log_.clear();
  }
  EXPECT_TRUE(log_.matching("OpenMutexW").empty());
  EXPECT_EQ(log_.matching(" 关闭成功").size(), 1u);
}

}  // namespace
}  // namespace tessel_vuder::utils::mutex
