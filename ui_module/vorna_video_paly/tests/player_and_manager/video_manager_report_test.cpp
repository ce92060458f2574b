/*
 * Drives the video and audio managers with scripted player readings and checks the progress
 * reports that arrive at a local fake of the cloud service. The store supplies the file, the
 * readings supply position, duration and play state, and the test clock fires the timers. Both
 * managers post to the same path, so the bodies tell them apart. A fake desktop application
 * receives the play-time statistics.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "cloud_test_base.h"
#include "fake_desktop_host.h"
#include "tulo/message_hub.h"
#include "tulo/ui/binding.h"
#include "vorna_video_paly/bridge/bridge.h"
#include "vorna_video_paly/store/effects/manager/audio_manager.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/store/effects/manager/video_manager_player.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/event_bus.h"
#include "vorna_video_paly/utils/idle.h"

namespace {

using namespace std::chrono_literals;

constexpr char kReportPath[] = "/1/clouddrive/behavior/event/report";

fake_cloud::Answer ok() {
  fake_cloud::Answer answer;
  answer.status = 200;
  answer.body = R"({"code":0})";
  return answer;
}

// Position and duration are in milliseconds, while the reports carry whole seconds. The values
// change only when a test sets them; advancing the clock does not move the position.
class ScriptedReadings final : public vorna::PlayerReadings {
 public:
  std::int64_t positionMs() const override { return position; }
  std::int64_t durationMs() const override { return duration; }
  bool isPlaying() const override { return playing; }
  std::int64_t position = 0;
  std::int64_t duration = 0;
  bool playing = false;
};

// The manager's progress reports as fake_cloud receives them, with a fake
// desktop application for its statistics.
class VideoManagerReportTest : public app_test::CloudTestBase {
 protected:
  void SetUp() override {
    CloudTestBase::SetUp();
    vorna::Store::setFactory(nullptr);
    vorna::Bridge::setInstance(bridge);
    vorna::PlayerReadings::setInstance(readings);
    // Two answers are scripted, which is the largest number of reports a test here expects.
    cloud().script(fake_cloud::Route{"POST", kReportPath, std::nullopt}, {ok(), ok()});
  }
  void TearDown() override {
    // The idle tracker lives for the process; its hide timer must not outlive
    // this test's engine clock.
    vorna::useIdle().holdOn();
    vorna::Bridge::setInstance(nullptr);
    vorna::PlayerReadings::setInstance(nullptr);
    vorna::Store::setFactory(nullptr);
    CloudTestBase::TearDown();
  }

  // Makes a file current by way of the store, where the manager takes the file id and the file
  // source from.
  void playing(std::string fid, std::string fileSource) {
    vorna::UpdateFileInfoAction action;
    action.fid = std::move(fid);
    action.fileName = "a.mp4";
    action.fileSource = std::move(fileSource);
    vorna::store().dispatch(action);
  }
  std::vector<std::string> reports() const {
    std::vector<std::string> bodies;
    for (const auto& request : cloud().requests()) {
      if (request.path == kReportPath) bodies.push_back(request.body);
    }
    return bodies;
  }

  // Lets the reports that are due reach fake_cloud, then checks that exactly
  // `count` arrived in all.
  void expectReports(std::size_t count) {
    // Waiting for the count alone would miss a report too many, so the loop is pumped once more
    // before the exact comparison. With a count of 0 the wait ends at once and only the second
    // step tests anything.
    EXPECT_TRUE(pumpUntil([&] { return reports().size() >= count; })) << reports().size();
    pumpBriefly();
    EXPECT_EQ(reports().size(), count);
  }

  // Declared first because the binding, the host and the bridge below are built from its two sides
  // and must not outlive it.
  tulo::MessageHub hub;
  tulo::ui::ScopedBinding binding{tulo::ui::Binding{&hub.uiModuleSide(), nullptr, nullptr}};
  app_test::FakeDesktopHost host{hub.nativeSide()};
  std::shared_ptr<vorna::Bridge> bridge = std::make_shared<vorna::Bridge>(&hub.uiModuleSide());
  std::shared_ptr<ScriptedReadings> readings = std::make_shared<ScriptedReadings>();
  vorna::VideoManager manager;
};

TEST_F(VideoManagerReportTest, ProgressIsReportedOnlyForACloudFileWithinItsDuration) {
  struct Case {
    const char* name;
    const char* fid;
    const char* fileSource;
    std::int64_t duration;
    std::optional<int> pos;
    bool sharePreview;
  };
  for (const Case& c : {
           Case{"no file id", "", "", 20'000, std::nullopt, false},
           Case{"no duration", "f1", "", 0, std::nullopt, false},
           Case{"beyond the end", "f1", "", 20'000, 30, false},
           Case{"share preview", "f1", "", 20'000, std::nullopt, true},
           Case{"local file", "f1", "LOCAL", 20'000, std::nullopt, false},
           Case{"backup", "f1", "backup", 20'000, std::nullopt, false},
       }) {
    SCOPED_TRACE(c.name);
    playing(c.fid, c.fileSource);
    // The position of 5 s would be reportable, so each case is held back only by the reason in its
    // name. In "beyond the end" the explicit 30 s exceeds the 20 s duration.
    readings->duration = c.duration;
    readings->position = 5'000;
    auto source = manager.mediaSource();
    source.isSharePreview = c.sharePreview;
    vorna::internal::setMediaSource(manager, source);
    manager.reportPlayProgress(c.pos);
  }
  // One report that is due follows the refused ones. A single body in the list at the end proves
  // that none of the earlier calls sent anything.
  playing("f1", "");
  readings->duration = 20'000;
  // Cut down to whole seconds: 12'900 ms is reported as 12.
  readings->position = 12'900;
  auto source = manager.mediaSource();
  source.isSharePreview = false;
  vorna::internal::setMediaSource(manager, source);
  manager.reportPlayProgress();
  ASSERT_TRUE(pumpUntil([&] { return !reports().empty(); }));
  pumpBriefly();
  EXPECT_THAT(reports(), testing::ElementsAre(
                             R"({"source":"PLAY","targets":["f1"],"extra":{"play_progress":12}})"));
}

TEST_F(VideoManagerReportTest, PreparedReportsAtOnceAndAgain200MsLater) {
  playing("f1", "");
  readings->duration = 20'000;
  readings->position = 7'000;
  manager.onPlayerPreread(vorna::caspenController());
  expectReports(1);
  // One millisecond short of the second report, so the count must still be 1.
  clock.advance(199ms);
  expectReports(1);
  // Still second 7 after the cut to whole seconds, so both bodies carry the same progress.
  readings->position = 7'200;
  clock.advance(1ms);
  expectReports(2);
  EXPECT_THAT(reports(), testing::Each(testing::HasSubstr(R"("play_progress":7)")));
}

TEST_F(VideoManagerReportTest, TheThreeMinuteTickReportsOnlyWhilePlaying) {
  playing("f1", "");
  readings->duration = 600'000;
  readings->position = 180'000;
  vorna::internal::setPlayerCreated(manager, true);
  // Installs the event listeners without creating a player; the "onInit" below needs them to start
  // the timer.
  manager.bindVideoEvent();
  vorna::eventBus().emit("onInit", vorna::Json::object());
  pumpBriefly();
  // Starting the timer reports nothing by itself; the first report waits for a full period.
  expectReports(0);

  readings->playing = true;
  clock.advance(180s);
  expectReports(1);
  EXPECT_EQ(reports().at(0), R"({"source":"PLAY","targets":["f1"],"extra":{"play_progress":180}})");
  // Lets the messages already sent reach the fake desktop application before they are read.
  app_test::FakeDesktopHost::spin();
  std::vector<std::string> playTimes;
  for (const auto& message : host.messagesOf("base_req")) {
    if (message.event() == "fact.event") playTimes.push_back(message.data()["data"]["real_time"]);
  }
  EXPECT_THAT(playTimes, testing::ElementsAre("0:03:00.000000"));

  // A tick while paused is skipped but does not end the timer: the tick after it, playing again,
  // makes the second report.
  readings->playing = false;
  clock.advance(180s);
  expectReports(1);
  readings->playing = true;
  readings->position = 360'000;
  clock.advance(180s);
  expectReports(2);
}

// The audio manager's 7 s timer, started by "onInit", reports the audio
// file's progress while it plays.
TEST_F(VideoManagerReportTest, TheAudioTimerReportsPlayAudioOnlyWhilePlaying) {
  playing("fid-a", "");
  // No duration is set. The audio report goes out without one, where the video manager's report is
  // held back. The position 21'500 ms becomes 21.
  readings->position = 21'500;
  vorna::AudioManager audio;
  audio._onPlayerEvent("onInit", vorna::Json::object());
  readings->playing = true;
  clock.advance(7s);
  expectReports(1);
  EXPECT_EQ(reports().at(0),
            R"({"source":"PLAY_AUDIO","targets":["fid-a"],"extra":{"play_progress":21}})");
  readings->playing = false;
  clock.advance(7s);
  expectReports(1);
  // Ends the repeating timer before the audio manager goes out of scope.
  vorna::internal::cancelReportTimer(audio);
}

}  // namespace
