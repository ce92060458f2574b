// The video manager end to end with the real native player (real time, a
// few seconds): the launched cloud file is loaded from the local cloud-drive
// service, its player is created and started, and its events reach the
// desktop application and the observers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "launched_video_manager.h"
#include "real_player_test.h"
#include "recording_bridge_services.h"
#include "recording_startup.h"
#include "recording_ui_state.h"
#include "vexo_video_plugin/api/player_controller.h"
#include "vorna_video_paly/args.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/store/effects/manager/video_user_inherit_manager.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/event_bus.h"
#include "vorna_video_paly/utils/idle.h"
#include "vorna_video_paly/utils/request.h"
#include "vorna_video_paly/utils/shared_preferences.h"

namespace app_test {
namespace {

using namespace std::chrono_literals;
using vorna::Json;

class PlaybackObserver final : public vorna::VideoManagerEventObserver {
 public:
  void onPlayerCreate(vorna::VideoManager&) override { ++created; }
  void onPrepread() override { ++prepared; }
  void onDidUpdateProgress(std::chrono::milliseconds position,
                           std::chrono::milliseconds duration) override {
    positions.push_back(position.count());
    durations.push_back(duration.count());
  }
  int created = 0;
  int prepared = 0;
  std::vector<std::int64_t> positions;
  std::vector<std::int64_t> durations;
};

class VideoManagerRealTest : public RealPlayerTest {
 protected:
  void SetUp() override {
    RealPlayerTest::SetUp();
    installLaunchedVideoManager(manager, m_dir, host);
  }
  void TearDown() override {
    RealPlayerTest::TearDown();
    removeLaunchedVideoManager();
    EXPECT_TRUE(m_escaped.empty()) << m_escaped.front();
  }

  // The "player." events the desktop application received, in order.
  std::vector<std::string> playerEvents() const {
    std::vector<std::string> names;
    for (const auto& message : host.messagesOf("base_req")) {
      if (message.event().starts_with("player.")) names.push_back(message.event());
    }
    return names;
  }
  bool received(const std::string& event) const {
    const auto names = playerEvents();
    return std::find(names.begin(), names.end(), event) != names.end();
  }
  // The bodies of the progress reports the cloud-drive service received.
  static std::vector<Json> progressReports() {
    std::vector<Json> reports;
    for (const auto& request : CloudTestBase::cloud().requests()) {
      if (request.path == "/1/clouddrive/behavior/event/report") {
        reports.push_back(Json::parse(request.body));
      }
    }
    return reports;
  }

  std::vector<std::string> m_escaped;
  tulo::ErrorZone m_zone{
      [this](std::exception_ptr e) { m_escaped.push_back(tulo::describeException(e)); }};
  tulo::ErrorZone::Scope m_zoneScope{m_zone};
  FakeWindowServiceScope window;
  SornReportScope sorn;
  UiStateScope uiState;
  std::shared_ptr<vorna::VideoManager> manager = std::make_shared<vorna::VideoManager>();
};

TEST_F(VideoManagerRealTest, ALaunchedCloudFilePlaysAndItsEventsReachTheHostAndTheObservers) {
  PlaybackObserver observer;
  manager->addObserver(&observer);
  // The bus lives for the process: its listeners hold the record weakly.
  auto busRecord = std::make_shared<std::vector<std::string>>();
  for (const char* event : {"onStartLoading", "onStart"}) {
    std::weak_ptr<std::vector<std::string>> weak = busRecord;
    vorna::eventBus().on(event, [weak, event](const std::any&) {
      if (auto record = weak.lock()) record->push_back(event);
    });
  }
  const std::vector<std::string>& busEvents = *busRecord;

  finish(manager->createPlayer());
  ASSERT_EQ(observer.created, 1);
  auto player = caspen->player();
  ASSERT_TRUE(player);
  EXPECT_EQ(player->videoSource().url, CloudTestBase::cloud().baseUrl() + "/media/sample.mp4");
  EXPECT_FALSE(player->videoSource().autoPlay);

  ASSERT_TRUE(waitFor([&] { return received("player.onStart"); }, 15s))
      << ::testing::PrintToString(playerEvents());
  ASSERT_TRUE(waitFor([&] {
    return observer.positions.size() >= 2 && observer.positions.back() > observer.positions.front();
  })) << ::testing::PrintToString(observer.positions);

  // Created without auto-play, the player starts on its start-loading event.
  EXPECT_THAT(busEvents, ::testing::IsSupersetOf({"onStartLoading", "onStart"}));
  const auto firstOf = [&busEvents](const std::string& name) {
    return std::find(busEvents.begin(), busEvents.end(), name) - busEvents.begin();
  };
  EXPECT_LT(firstOf("onStartLoading"), firstOf("onStart"));
  EXPECT_EQ(vorna::store().state().video.isStartLoading, false);

  // "onInit" may follow the start: the initialisation ends before the
  // player's own settings are applied.
  ASSERT_TRUE(waitFor([&] { return received("player.onPrepared"); }))
      << ::testing::PrintToString(playerEvents());
  EXPECT_EQ(observer.prepared, 1);
  EXPECT_THAT(window->calls, ::testing::Contains("adpateVideoFrameSize(160,90)"));
  EXPECT_TRUE(std::is_sorted(observer.positions.begin(), observer.positions.end()));
  EXPECT_NEAR(static_cast<double>(observer.durations.back()), 1000.0, 100.0);

  // The prepared handler reports the position at once and again 200 ms later.
  ASSERT_TRUE(waitFor([&] { return progressReports().size() >= 2; }))
      << ::testing::PrintToString(progressReports());
  for (const Json& report : progressReports()) {
    EXPECT_EQ(report["source"], "PLAY");
    EXPECT_EQ(report["targets"], Json::array({"fid-video"}));
  }
}

}  // namespace
}  // namespace app_test
