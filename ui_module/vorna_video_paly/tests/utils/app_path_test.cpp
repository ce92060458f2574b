// The application folders derived from the desktop application's answer, on
// each platform.
#include "vorna_video_paly/utils/app_path.h"

#include <gtest/gtest.h>

#include <QStandardPaths>
#include <memory>
#include <optional>
#include <string>

#include "bridge_test_base.h"
#include "fake_file_system_probe.h"
#include "tulo/platform.h"

namespace {

using app_test::FakeDesktopHost;
using vorna::Json;

// The folders live in one shared object behind vorna::appPath(), which each init() fills again, so
// a test can run several answers in a row and read the latest result.
class AppPathTest : public app_test::BridgeTestBase {
 protected:
  // Runs init against the answer `reply`.
  void init(const Json& reply) {
    // Set before init() starts, because init() asks the host for this path; spin() then lets the
    // exchange finish, which the done check confirms.
    host.autoReplies["sys.getAppPath"] = reply;
    auto outcome = std::make_shared<app_test::Outcome>();
    (void)app_test::record(vorna::appPath().init(), outcome);
    FakeDesktopHost::spin();
    ASSERT_TRUE(outcome->done);
    ASSERT_FALSE(outcome->error);
  }

  app_test::FileSystemProbeScope m_probe;
};

TEST_F(AppPathTest, FoldersOnEachPlatform) {
  struct Case {
    const char* name;
    tulo::Platform platform;
    bool driveD;
    std::string appData;
    std::string cache;
    std::string defaultPlayerCache;
    std::string playerCache;
  };
  // Only the player cache reacts to a D: folder, and only on Windows: with D: present it moves to
  // D:\ProgramData\pexa-cloud-drive\videoCache while the general cache stays under appData. On
  // macOS the default player cache is a fixed folder in /private/tmp, independent of appData.
  const Case cases[] = {
      {"linux", tulo::Platform::Linux, false, "/home/u/.local/share/pexa",
       "/home/u/.local/share/pexa/pexa-cloud-drive/Cache",
       "/home/u/.local/share/pexa/com.pexa/caspen/caspenCache",
       "/home/u/.local/share/pexa/pexa-cloud-drive/Cache/videoCache"},
      {"linux ignores a D: folder", tulo::Platform::Linux, true, "/data",
       "/data/pexa-cloud-drive/Cache", "/data/com.pexa/caspen/caspenCache",
       "/data/pexa-cloud-drive/Cache/videoCache"},
      {"windows with D:", tulo::Platform::Windows, true, "C:\\Users\\u\\AppData\\Roaming\\pexa",
       "C:\\Users\\u\\AppData\\Roaming\\pexa\\pexa-cloud-drive\\Cache",
       "C:\\Users\\u\\AppData\\Roaming\\pexa\\com.pexa\\caspen\\caspenCache",
       "D:\\ProgramData\\pexa-cloud-drive\\videoCache"},
      {"windows without D:", tulo::Platform::Windows, false, "C:\\A",
       "C:\\A\\pexa-cloud-drive\\Cache", "C:\\A\\com.pexa\\caspen\\caspenCache",
       "C:\\A\\pexa-cloud-drive\\Cache\\videoCache"},
      {"macos", tulo::Platform::MacOS, false, "/Users/u/Library/pexa",
       "/Users/u/Library/pexa/pexa-cloud-drive/Cache", "/private/tmp/caspenCache",
       "/Users/u/Library/pexa/pexa-cloud-drive/Cache/videoCache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tulo::ScopedPlatformOverride platform(c.platform);
    // The probe is shared by all rows, so without this the D: folder of one row would still be
    // there for "windows without D:".
    m_probe->folders.clear();
    if (c.driveD) m_probe->folders.insert("D:\\");
    init({{"path", c.appData}});
    const auto& paths = vorna::appPath();
    EXPECT_EQ(paths.appDataPath, c.appData);
    EXPECT_EQ(paths.cachePath, c.cache);
    EXPECT_EQ(paths.caspenDefCachePath, c.defaultPlayerCache);
    EXPECT_EQ(paths.caspenCachePath, c.playerCache);
  }
  // The scripted reply is chosen by event name alone, so the argument init() sends needs its own
  // check.
  const auto request = host.waitForRequest("sys.getAppPath");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->data(), Json({{"dirName", "appData"}}));
}

TEST_F(AppPathTest, AnAnswerWithoutAPathTextFallsBackToTheUserDataFolder) {
  const std::string userData =
      QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString();
  // Three ways to lack a path text: no key, a number instead of a string, and a null answer
  // instead of an object.
  for (const Json& reply : {Json::object(), Json({{"path", 3}}), Json(nullptr)}) {
    SCOPED_TRACE(reply.dump());
    init(reply);
    EXPECT_EQ(vorna::appPath().appDataPath, userData);
    // No platform override is set in this test; the expected path has the same form as in the
    // linux and macos rows above, with the user data folder in place of appData.
    EXPECT_EQ(vorna::appPath().caspenCachePath, userData + "/pexa-cloud-drive/Cache/videoCache");
  }
}

}  // namespace
