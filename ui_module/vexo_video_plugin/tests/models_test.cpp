// The player models and media utilities: time labels, the texture fit, the
// value's copy rules, the statistics record and the event data views.

#include <gmock/gmock.h>

#include <limits>

#include "vexo_video_plugin/api/media_util.h"
#include "vexo_video_plugin/api/player_models.h"
#include "vexo_video_plugin/api/video_player_value.h"
#include "vexo_video_plugin/api/video_state_event.h"

namespace vexo {
namespace {

using namespace std::chrono_literals;

// The hour field appears only once a full hour is reached and is not padded, while minutes and
// seconds keep two digits: 59min + 5s gives "59:05" and 3600s gives "1:00:00". Hours do not roll
// over into days, so 25h stays "25:00:00".
TEST(MediaUtilTest, TimeLabels) {
  const struct {
    std::chrono::milliseconds duration;
    const char* label;
  } cases[] = {{0ms, "00:00"},       {59min + 5s, "59:05"},
               {3600s, "1:00:00"},   {1h + 2min + 3s, "1:02:03"},
               {-1ms, "-: negtive"}, {25h, "25:00:00"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(duration2String(c.duration), c.label);
  }
}

TEST(MediaUtilTest, TextureFitIntoItsBox) {
  const BoxConstraints box{0, 1000, 0, 1000};
  // The wide case fills the width: 1000 / (1920 / 1080) = 562.5, rounded up to 563. The offset
  // then centres the rest, (1000 - 563) / 2 = 218.5. The tall case is the same with the axes
  // swapped, and a missing size gives the full square.
  const struct {
    const char* name;
    std::optional<VideoSize> video;
    VideoSize size;
    Offset offset;
  } cases[] = {
      {"wide video", VideoSize{1920, 1080}, {1000, 563}, {0, 218.5}},
      {"no size", std::nullopt, {1000, 1000}, {0, 0}},
      {"tall video", VideoSize{1080, 1920}, {563, 1000}, {218.5, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VideoPlayerValue value;
    value.size = c.video;
    const VideoSize size = getTxSize(box, {value.aspectRatio()}, c.video);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(getTxOffset(box, size), c.offset);
  }
  // An infinite ratio takes the box's; none takes the video's.
  EXPECT_DOUBLE_EQ(
      getAspectRatio({0, 400, 0, 200}, std::numeric_limits<double>::infinity(), std::nullopt), 2.0);
  EXPECT_DOUBLE_EQ(getAspectRatio(box, std::nullopt, VideoSize{300, 100}), 3.0);
  // A negative ratio is not used, and a video of width 0 has no usable ratio either, so the result
  // ends at 1.0.
  EXPECT_DOUBLE_EQ(getAspectRatio(box, -1.0, VideoSize{0, 100}), 1.0);
  // An unbounded width follows the height.
  EXPECT_EQ(applyAspectRatio({0, std::numeric_limits<double>::infinity(), 0, 100}, 2.0),
            (VideoSize{200, 100}));
}

TEST(PlayerValueTest, CopyKeepsTheErrorAndNeverLoops) {
  VideoPlayerValue value = VideoPlayerValue::erroneous("bad");
  // Looping is switched on only to show that the copy drops it, whereas the error text set by
  // erroneous() is carried over.
  value.isLooping = true;
  const VideoPlayerValue next = value.copyWith({.isPlaying = true, .volume = 0.5});
  EXPECT_EQ(next.errorDescription, "bad");
  EXPECT_FALSE(next.isLooping);
  EXPECT_TRUE(next.isPlaying);
  EXPECT_EQ(next.volume, 0.5);
  EXPECT_FALSE(next.initialized());
  EXPECT_EQ(next.aspectRatio(), 1.0);
  EXPECT_THAT(next.toString(), ::testing::HasSubstr("errorDescription: bad"));
}

TEST(PlayerModelsTest, SpeedTextHasAFractionalDigit) {
  EXPECT_EQ(speedText(1.0), "1.0");
  // Two decimals survive, so the text is not cut to one digit; only whole numbers gain ".0".
  EXPECT_EQ(speedText(1.25), "1.25");
  EXPECT_EQ(speedText(2), "2.0");
  EXPECT_EQ(speedText(0.5), "0.5");
}

TEST(PlayerModelsTest, StatInfoCopyWidth) {
  StatInfo info;
  info.playTime = 40;
  info.currentScene = "full";
  info.playTimeSceneMap = {{"default", 40}};
  // The position and the extra count are left behind by the copy: 900 and 3 both come back as 0,
  // even with no overrides given.
  info.currentPos = 900;
  info.extraCount = 3;
  info.width = "1920.0";
  const StatInfo same = info.copyWidth();
  EXPECT_EQ(same.playTime, 40);
  EXPECT_EQ(same.width, "1920.0");
  EXPECT_EQ(same.currentScene, "full");
  EXPECT_EQ(same.playTimeSceneMap, info.playTimeSceneMap);
  EXPECT_EQ(same.currentPos, 0);
  EXPECT_EQ(same.extraCount, 0);
  // An override of 0 has to count as given, so playTime goes from 40 to 0 instead of keeping the
  // old value.
  const StatInfo changed = info.copyWidth({.complete = Json("2"), .loop = 1, .playTime = 0});
  EXPECT_EQ(changed.playTime, 0);
  EXPECT_EQ(changed.complete, "2");
  EXPECT_EQ(changed.width, "1920.0");
}

TEST(EventDataTest, KeepsInsertionOrderAndWritesRecordsAsJson) {
  VideoPlayerValue value;
  value.duration = 1500ms;
  EventData data{{"z", Json(1)}, {"a", Json("x")}};
  data.set("value", value);
  data.set("error", ErrorInfo{ErrorType::player, -3});
  // A null pointer still takes up its key and is written as JSON null.
  data.set("statObserver", std::shared_ptr<VideoStatObserver>());
  // Setting an existing key replaces the value in place: "z" becomes 2 but stays first. A JSON
  // object sorted by key would put "a" ahead of it.
  data.set("z", Json(2));
  const Json json = data.toJson();
  std::vector<std::string> keys;
  for (const auto& [key, item] : json.items()) keys.push_back(key);
  EXPECT_THAT(keys, ::testing::ElementsAre("z", "a", "value", "error", "statObserver"));
  EXPECT_EQ(json["z"], 2);
  EXPECT_EQ(json["value"]["duration"], 1500);
  EXPECT_EQ(json["error"], Json({{"type", "player"}, {"code", -3}}));
  EXPECT_TRUE(json["statObserver"].is_null());
  // The record stays available in its own type after toJson(), not just as JSON.
  EXPECT_EQ(data.get<ErrorInfo>("error")->code, -3);
}

}  // namespace
}  // namespace vexo
