/*
 * Checks which calls for a progress report lead the video manager to send one to the cloud, and
 * what it then contains. The fixture installs player readings that the test sets by hand and
 * scripts the fake cloud's answers. A case puts a file into the store, sets the readings and the
 * media source, and calls the manager. The refused cases run first and the accepted one last
 * against the same cloud, so finding exactly one request at the end also proves that the earlier
 * calls sent nothing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "cloud_test_base.h"
#include "vorna_video_paly/store/effects/manager/video_manager_player.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/store/video_manager.h"

namespace {

using namespace std::chrono_literals;

constexpr char kReportPath[] = "/1/clouddrive/behavior/event/report";

fake_cloud::Answer ok() {
  fake_cloud::Answer answer;
  answer.status = 200;
  answer.body = R"({"code":0})";
  return answer;
}

class ScriptedReadings final : public vorna::PlayerReadings {
 public:
  std::int64_t positionMs() const override { return position; }
  std::int64_t durationMs() const override { return duration; }
  std::int64_t position = 0;
  std::int64_t duration = 0;
};

// The manager's progress reports as fake_cloud receives them.
class VideoManagerReportTest : public app_test::CloudTestBase {
 protected:
  void SetUp() override {
    CloudTestBase::SetUp();
    vorna::Store::setFactory(nullptr);
    vorna::PlayerReadings::setInstance(readings);
    // One more answer than the test expects to use, so a surplus report would also be answered
    // normally and then appear in the list.
    cloud().script(fake_cloud::Route{"POST", kReportPath, std::nullopt}, {ok(), ok()});
  }
  // The readings and the store factory are global, so they are put back before the next test.
  void TearDown() override {
    vorna::PlayerReadings::setInstance(nullptr);
    vorna::Store::setFactory(nullptr);
    CloudTestBase::TearDown();
  }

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

  std::shared_ptr<ScriptedReadings> readings = std::make_shared<ScriptedReadings>();
  vorna::VideoManager manager;
};

TEST_F(VideoManagerReportTest, ProgressIsReportedOnlyForACloudFileWithinItsDuration) {
  struct Case {
    const char* name;
    const char* fid;
    const char* fileSource;
    std::int64_t duration;
    // In whole seconds, while the duration is in milliseconds: 30 lies past the end of a 20'000 ms
    // file. When unset, the player's own position is used.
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
    readings->duration = c.duration;
    readings->position = 5'000;
    auto source = manager.mediaSource();
    // Written in both directions, because the manager is shared and would otherwise carry the flag
    // into the next case.
    source.isSharePreview = c.sharePreview;
    manager.setMediaSource(source);
    manager.reportPlayProgress(c.pos);
  }
  playing("f1", "");
  readings->duration = 20'000;
  // 12'900 ms is reported as 12: the fraction is cut off, not rounded up to 13.
  readings->position = 12'900;
  auto source = manager.mediaSource();
  source.isSharePreview = false;
  manager.setMediaSource(source);
  manager.reportPlayProgress();
  ASSERT_TRUE(pumpUntil([&] { return !reports().empty(); }));
  // Leaves time for an unwanted further report to arrive before the list is compared.
  pumpBriefly();
  EXPECT_THAT(reports(), testing::ElementsAre(
                             R"({"source":"PLAY","targets":["f1"],"extra":{"play_progress":12}})"));
}

}  // namespace
