// The player factory with the real native player (real time, a few
// seconds): what reaches the local cloud-drive service, and a saved frame.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <memory>

#include "real_player_test.h"
#include "vexo_video_plugin/api/player_controller.h"
#include "vorna_video_paly/utils/app_path.h"

namespace app_test {
namespace {

using namespace std::chrono_literals;

using CaspenRealTest = RealPlayerTest;

// Both bases lead to the same request log, so one list shows what arrived under the service's own
// host and what arrived under a foreign one. The cookie may appear only under the first, while the
// referer has to arrive under both.
TEST_F(CaspenRealTest, TheCookieReachesServiceHostsOnly) {
  struct Case {
    std::string base;
    bool hadCookie;
  };
  for (const Case& c :
       {Case{CloudTestBase::cloud().baseUrl(), true}, Case{CloudTestBase::foreignBase(), false}}) {
    SCOPED_TRACE(c.base);
    // Starts each base from a reset service, so the requests examined below belong to this case
    // alone.
    CloudTestBase::cloud().reset();
    finish(caspen->create(c.base + "/media/sample.mp4", false, false,
                          {{"cookie", "session=1"}, {"referer", "https://drive.test"}}, {},
                          std::nullopt));
    auto mediaRequests = [] {
      std::vector<fake_cloud::ReceivedRequest> found;
      for (auto& request : CloudTestBase::cloud().requests()) {
        if (request.path == "/media/sample.mp4") found.push_back(std::move(request));
      }
      return found;
    };
    ASSERT_TRUE(waitFor([&] { return !mediaRequests().empty(); }))
        << CloudTestBase::cloud().requestCount() << " prepared " << caspen->isPrepared();
    // The player may fetch the file in several requests, so the rule is checked on each of them.
    for (const auto& request : mediaRequests()) {
      EXPECT_EQ(request.hadCookie, c.hadCookie);
      EXPECT_EQ(request.header("referer"), "https://drive.test");
    }
    finish(caspen->destroy());
  }
}

TEST_F(CaspenRealTest, AFrameOfTheClipIsSavedInsideTheCache) {
  auto created = finish(caspen->create(VORNA_TEST_CLIP, true, false, {}, {}, std::nullopt));
  // Two conditions: the task ended with a value, and that value is a non-null player.
  ASSERT_TRUE(created->value && *created->value);
  auto player = *created->value;
  ASSERT_TRUE(waitFor([&] { return player->isPrepared(); }));
  const std::string cache = *vorna::appPath().cachePath;
  std::filesystem::create_directories(cache + "/course");
  const std::string path = cache + "/course/frame.jpg";
  // A prepared player may not have a picture yet, so the call is repeated until it answers true
  // and the file exists.
  ASSERT_TRUE(waitFor([&] {
    auto saved = finish(caspen->getCurrentVideoFrame(path));
    return saved->value == true && std::filesystem::exists(path);
  }));
  EXPECT_FALSE(QImage(QString::fromStdString(path)).isNull());
  // A path outside the cache is refused with false, not with an error.
  EXPECT_EQ(finish(caspen->getCurrentVideoFrame("/tmp/x.jpg"))->value, false);
}

}  // namespace
}  // namespace app_test
