// The audio manager's 7 s progress report on the real player factory over
// the scripted native player, with the reports sent to the local cloud-drive
// service, on the manual clock: the report timer of a track ends when its
// player is closed or switched to another track.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "caspen_test_base.h"
#include "launched_video_manager.h"
#include "vorna_video_paly/store/actions.h"
#include "vorna_video_paly/store/effects/manager/audio_manager.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/store/store.h"

namespace {

using namespace std::chrono_literals;
using vorna::Json;

constexpr char kReport[] = "/1/clouddrive/behavior/event/report";

std::string trackUrl(const std::string& fid) {
  return "http://127.0.0.1/" + fid + ".mp3";
}

// The manager with the audio information of each track given here.
class TrackAudioManager final : public vorna::AudioManager {
 protected:
  QCoro::Task<std::optional<vorna::AudioRequestData>> _loadAudioInfo(std::string fid) override {
    vorna::AudioRequestData data;
    data.fid = fid;
    data.audioUrl = trackUrl(fid);
    co_return data;
  }
};

class AudioProgressTimerTest : public app_test::CaspenTest {
 protected:
  void SetUp() override {
    CaspenTest::SetUp();
    cloud().reset();
    app_test::installLaunchedVideoManager(videoManager, m_dir, host);
    vorna::AudioManager::setInstance(audio);
    std::vector<vorna::AudioRequestDataList> list;
    for (const char* fid : {"a0", "a1"}) {
      vorna::AudioRequestDataList item;
      item.fid = fid;
      list.push_back(item);
    }
    vorna::UpdateAudioListAction listAction;
    listAction.playList = list;
    vorna::store().dispatch(listAction);
    vorna::store().dispatch(vorna::UpdateCurAudioIndexAction(0));
    vorna::UpdateFileInfoAction file;
    file.fid = "a0";
    vorna::store().dispatch(file);
    advance(5s);  // out of the track-switch throttle's window
  }
  void TearDown() override {
    vorna::internal::cancelReportTimer(*audio);
    vorna::AudioManager::setInstance(nullptr);
    app_test::removeLaunchedVideoManager();
    CaspenTest::TearDown();
  }

  void settle() { waitFor([] { return false; }, 30ms); }
  // The audio progress reports the service received.
  static std::size_t audioReports() {
    std::size_t count = 0;
    for (const auto& request : cloud().requests()) {
      if (request.path == kReport && request.body.find("PLAY_AUDIO") != std::string::npos) {
        ++count;
      }
    }
    return count;
  }
  // The first track plays through the factory's player, which has reported
  // "onInit"; its report timer has sent one report.
  void playFirstTrack() {
    player = create(trackUrl("a0"));
    ASSERT_TRUE(player);
    audio->observer();
    initialize(player);
    run(player->controller()->play());
    ASSERT_TRUE(audio->_timer().isActive());
    advance(7s);
    ASSERT_TRUE(waitFor([] { return audioReports() == 1; }));
  }
  // No report timer runs, and none reports in the next three periods.
  void expectNoMoreReports() {
    EXPECT_FALSE(audio->_timer().isActive());
    const std::size_t before = audioReports();
    for (int period = 0; period < 3; ++period) {
      advance(7s);
      settle();
    }
    EXPECT_EQ(audioReports(), before);
  }

  std::shared_ptr<vorna::VideoManager> videoManager = std::make_shared<vorna::VideoManager>();
  std::shared_ptr<TrackAudioManager> audio = std::make_shared<TrackAudioManager>();
  std::shared_ptr<vexo::LumbraPlayerController> player;
};

// The audio window's close destroys the player through the factory.
TEST_F(AudioProgressTimerTest, AClosedPlayerReportsNoMoreProgress) {
  playFirstTrack();
  auto destroyed = start(caspen->destroy());
  ASSERT_TRUE(waitFor([&] { return destroyed->done; }));
  EXPECT_EQ(destroyed->error, "");
  expectNoMoreReports();
}

// A track switch keeps the player and ends the old track's timer; the new
// track's "onInit" starts one timer of its own.
TEST_F(AudioProgressTimerTest, ASwitchedTrackEndsItsTimerAndTheNewTrackStartsOne) {
  playFirstTrack();
  audio->handleToggleDataSource(1);
  // The switch waits for the new track's start.
  ASSERT_TRUE(waitFor([&] { return player->videoSource().url == trackUrl("a1"); }));
  EXPECT_EQ(caspen->player(), player);
  expectNoMoreReports();

  initialize(player);
  ASSERT_TRUE(waitFor([&] { return vorna::store().state().audio.idx == 1; }));
  run(player->controller()->play());
  EXPECT_TRUE(audio->_timer().isActive());
  advance(7s);
  EXPECT_TRUE(waitFor([&] { return audioReports() == 2; }));
}

}  // namespace
