// The cleaning of the player's cache folders and the close tasks that run
// it, in a temporary tree whose times follow the manual clock.
#include "vorna_video_paly/store/effects/caspen_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bridge_test_base.h"
#include "recording_bridge_services.h"
#include "recording_ui_state.h"
#include "tulo/clock.h"
#include "tulo/error_zone.h"
#include "tulo/manual_clock.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/app_path.h"
#include "vorna_video_paly/utils/cms.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using vorna::Json;

// Wraps a value in the nesting the configuration lookup reads: a list of one object whose "items"
// list holds one object with a "value". So 60 becomes [{"items": [{"value": 60}]}].
Json configValue(const Json& value) {
  return Json::array({{{"items", Json::array({{{"value", value}}})}}});
}

class CaspenCacheTest : public ::testing::Test {
 protected:
  CaspenCacheTest() {
    // The process id and the test name keep test runs in parallel processes from sharing a tree,
    // and remove_all below clears what an aborted run with the same id may have left.
    root = fs::temp_directory_path() /
           ("vorna_cache_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "def");
    fs::create_directories(root / "cache");
    fs::create_directories(root / "outside");
    // cleanCaspenCache() takes no folder, so these process-wide paths decide what it cleans.
    // "outside" is deliberately not registered here.
    vorna::appPath().caspenDefCachePath = (root / "def").string();
    vorna::appPath().caspenCachePath = (root / "cache").string();
    vorna::Store::setFactory(nullptr);
  }
  // The paths, the configuration and the store outlive the fixture, so they are reset for the next
  // test. The error_code overload keeps a failed removal from throwing out of the destructor,
  // which would end the process.
  ~CaspenCacheTest() override {
    vorna::Store::setFactory(nullptr);
    vorna::CMSServiceShared().setConfigData(vorna::JsonMap());
    vorna::appPath().caspenDefCachePath.reset();
    vorna::appPath().caspenCachePath.reset();
    std::error_code error;
    fs::remove_all(root, error);
  }

  void setMinutes(int minutes) {
    vorna::CMSServiceShared().setConfigData(
        vorna::JsonMap{{"caspen_cache_force_clean_min", configValue(minutes)}});
  }
  // Makes a file (and its folders) modified `age` before the clock's now.
  fs::path file(const fs::path& path, std::chrono::minutes age) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
    // Must come after the write, because writing stamps the file with the system's time rather
    // than the manual clock's.
    setAge(path, age);
    return path;
  }
  void setAge(const fs::path& path, std::chrono::minutes age) {
    // The manual clock yields system time while file times use their own clock, hence from_sys and
    // the cast to the file clock's duration.
    const auto when = fs::file_time_type::clock::from_sys(clock.wallNow() - age);
    fs::last_write_time(path, std::chrono::time_point_cast<fs::file_time_type::duration>(when));
  }
  // Runs a task to its end without letting time pass: advance(0ms) only lets ready work proceed.
  // The outcome is shared with the recording coroutine, so it stays valid even if the task is
  // still pending when the assertion returns. That assertion leaves run() only, not the calling
  // test.
  void run(QCoro::Task<> task) {
    auto outcome = std::make_shared<app_test::Outcome>();
    tulo::spawn(app_test::record(std::move(task), outcome));
    clock.advance(0ms);
    ASSERT_TRUE(outcome->done);
    EXPECT_FALSE(outcome->error) << *outcome->error;
  }
  void clean(const fs::path& folder) { run(vorna::cleanCaspenCacheDir(folder.string())); }

  // Must be declared before clockScope, which refers to it; members are destroyed in reverse, so
  // the scope ends first.
  tulo::ManualClock clock;
  tulo::ScopedClock clockScope{clock};
  fs::path root;
};

TEST_F(CaspenCacheTest, KeepsTheLastHourAndOlderFoldersThatStillHoldNewFiles) {
  setMinutes(60);
  const fs::path cache = root / "cache";
  const auto fresh = file(cache / "fresh.bin", 30min);
  const auto stale = file(cache / "stale.bin", 120min);
  file(cache / "old" / "a.bin", 120min);
  file(cache / "old" / "deep" / "b.bin", 90min);
  const auto kept = file(cache / "mixed" / "new.bin", 10min);
  file(cache / "mixed" / "old.bin", 200min);
  // "young" is missing from the ageing loop below, so it keeps the time it got when its file was
  // written.
  file(cache / "young" / "old.bin", 200min);
  // Folders are aged last, because creating an entry inside a folder renews that folder's time.
  for (const auto* folder : {"old/deep", "old", "mixed"}) setAge(cache / folder, 120min);

  clean(cache);
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(cache / "old"));
  // "mixed" itself is 120 minutes old, past the limit of 60, but must survive because new.bin is
  // only 10 minutes old.
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(cache / "mixed" / "old.bin"));
  // A folder newer than the limit stays, emptied of its old files.
  EXPECT_TRUE(fs::exists(cache / "young"));
  EXPECT_TRUE(fs::is_empty(cache / "young"));
  EXPECT_TRUE(fs::exists(cache));
}

// No limit is configured, so the default of five minutes applies: 6 minutes old goes, 4 minutes
// old stays.
TEST_F(CaspenCacheTest, FiveMinutesWithoutConfigurationAndBothFoldersOnClose) {
  const auto defOld = file(root / "def" / "a.bin", 6min);
  const auto defNew = file(root / "def" / "b.bin", 4min);
  const auto cacheOld = file(root / "cache" / "c.bin", 6min);
  run(vorna::cleanCaspenCache());
  EXPECT_FALSE(fs::exists(defOld));
  EXPECT_TRUE(fs::exists(defNew));
  EXPECT_FALSE(fs::exists(cacheOld));
}

// run() also checks that the task ends without an error; the folder must not be created as a side
// effect.
TEST_F(CaspenCacheTest, AMissingFolderDoesNothing) {
  fs::remove_all(root / "cache");
  clean(root / "cache");
  EXPECT_FALSE(fs::exists(root / "cache"));
}

TEST_F(CaspenCacheTest, OnlyTheDerivedFoldersAreCleanedAndLinksAreNeverFollowed) {
  // With a limit of one minute and everything outside aged 600 minutes, age alone would condemn
  // these files. Whatever survives was spared because of its location.
  setMinutes(1);
  const auto outsideFile = file(root / "outside" / "keep.bin", 600min);
  const auto outsideDeep = file(root / "outside" / "sub" / "keep.bin", 600min);
  setAge(root / "outside" / "sub", 600min);
  setAge(root / "outside", 600min);

  const fs::path cwd = fs::current_path();
  // Makes the relative name "outside" resolve to the real folder; from another directory that case
  // would pass without testing anything.
  fs::current_path(root);
  // The last entry begins with the cache path but climbs out through "..", so comparing the text
  // of the prefixes would not be enough to refuse it.
  for (const std::string folder :
       {std::string(), std::string("/"), std::string("outside"), (root / "outside").string(),
        (root / "cache" / ".." / "outside").string()}) {
    SCOPED_TRACE(folder);
    run(vorna::cleanCaspenCacheDir(folder));
    EXPECT_TRUE(fs::exists(outsideFile));
  }
  // The working directory belongs to the whole process, and the destructor removes root.
  fs::current_path(cwd);

  // A link inside the cache goes as a link; what it names is not touched.
  fs::create_directory_symlink(root / "outside", root / "cache" / "folder-link");
  fs::create_symlink(outsideFile, root / "cache" / "file-link");
  clean(root / "cache");
  // symlink_status looks at the link itself; exists() on the plain path would follow it and answer
  // for the target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "cache" / "folder-link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "cache" / "file-link")));

  // A cache folder that is itself a link is refused.
  fs::remove_all(root / "cache");
  fs::create_directory_symlink(root / "outside", root / "cache");
  clean(root / "cache");
  EXPECT_TRUE(fs::exists(outsideFile));
  EXPECT_TRUE(fs::exists(outsideDeep));
}

// The close tasks of the window service, with the real store.
class CloseTasksTest : public app_test::BridgeTestBase {
 protected:
  CloseTasksTest() {
    vorna::Store::setFactory(nullptr);
    // Both paths name the same folder here, as these tests look at one file only.
    vorna::appPath().caspenDefCachePath = root.string();
    vorna::appPath().caspenCachePath = root.string();
    fs::create_directories(root);
  }
  ~CloseTasksTest() override {
    vorna::Store::setFactory(nullptr);
    vorna::CMSServiceShared().setConfigData(vorna::JsonMap());
    vorna::appPath().caspenDefCachePath.reset();
    vorna::appPath().caspenCachePath.reset();
    fs::remove_all(root);
  }
  void run(vorna::Thunk thunk) {
    auto outcome = std::make_shared<app_test::Outcome>();
    tulo::spawn(app_test::record(vorna::store().dispatch(std::move(thunk)), outcome));
    m_clock.advance(0ms);
    ASSERT_TRUE(outcome->done);
    EXPECT_FALSE(outcome->error) << *outcome->error;
  }
  // 60 minutes is well past the default limit of five, so this file goes whenever cleaning runs.
  fs::path oldFile() {
    const fs::path path = root / "old.bin";
    std::ofstream(path) << "x";
    const auto when = fs::file_time_type::clock::from_sys(m_clock.wallNow() - 60min);
    fs::last_write_time(path, std::chrono::time_point_cast<fs::file_time_type::duration>(when));
    return path;
  }

  // Named by process only, so the tests of this fixture use the same path one after another and
  // rely on the destructor to empty it.
  fs::path root = fs::temp_directory_path() / ("vorna_close_" + std::to_string(::getpid()));
  app_test::FakeWindowServiceScope window;
  app_test::UiStateScope uiState;
};

TEST_F(CloseTasksTest, CleanCacheAndCloseCleansUnlessConfiguredOff) {
  const auto path = oldFile();
  run(vorna::cleanCacheAndClose());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_THAT(window->calls, ElementsAre("close"));

  // Switching the cleaning off must not stop the window from closing: the file stays, yet a second
  // "close" is recorded after the first.
  vorna::CMSServiceShared().setConfigData(
      vorna::JsonMap{{"video_player_cache_auto_clean", configValue(false)}});
  const auto kept = oldFile();
  run(vorna::cleanCacheAndClose());
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_THAT(window->calls, ElementsAre("close", "close"));
}

// This task only prepares for closing, so the window service must receive no call.
TEST_F(CloseTasksTest, HandleBeforeCloseClosesTheNotePanel) {
  run(vorna::handleBeforeClose());
  EXPECT_EQ(uiState.notePanelCloses, 1);
  EXPECT_TRUE(window->calls.empty());
}

}  // namespace
