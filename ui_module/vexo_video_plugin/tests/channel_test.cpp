// The player channel: the create map per source, the decoding of both event
// channels, the channel values as JSON, and the calls that send nothing.

#include <gmock/gmock.h>

#include "player_fixture.h"
#include "tulo/platform.h"
#include "vexo_video_plugin/channel/method_channel_video_player.h"

namespace vexo_test {
namespace {

using namespace std::chrono_literals;
using vexo::Json;
using vexo::VideoEventType;
using vexo::VideoPlayerController;

// Key order does not cross the channel (maps are sorted there).
nlohmann::json unordered(const Json& value) {
  // Writing the value out and parsing it as plain nlohmann::json gives objects with sorted keys,
  // so two maps with the same entries compare equal whatever order they were written in. Both
  // sides of a comparison have to go through here.
  return nlohmann::json::parse(value.dump());
}

class ChannelTest : public PlayerFixture {};

TEST_F(ChannelTest, CreateMapsFollowTheSourceType) {
  vexo::VideoSource source;
  source.option = {{"rw.instance.cache_key", "k1"}};
  // Each expected map is complete, so an extra or missing key fails as well. "formatHint" is there
  // for network and video parse sources but absent for files and assets. Without a video source
  // "isSystemPlayer" stays null and "option" is an empty object; updateConfig() fills both and
  // turns "multiPlayer" on.
  const struct {
    const char* name;
    std::shared_ptr<VideoPlayerController> controller;
    bool withSource;
    Json expected;
  } cases[] = {
      {"file without a video source",
       VideoPlayerController::file("/media/a b.mp4"),
       false,
       {{"uri", "file:///media/a b.mp4"},
        {"headers", nullptr},
        {"mute", false},
        {"isSystemPlayer", nullptr},
        {"multiPlayer", false},
        {"option", Json::object()}}},
      {"network with a video source",
       VideoPlayerController::network("http://127.0.0.1/v.m3u8",
                                      VideoPlayerController::Headers{{"Cookie", "c=1"}}),
       true,
       {{"uri", "http://127.0.0.1/v.m3u8"},
        {"formatHint", nullptr},
        {"headers", {{"Cookie", "c=1"}}},
        {"mute", false},
        {"isSystemPlayer", false},
        {"multiPlayer", true},
        {"option", {{"rw.instance.cache_key", "k1"}}}}},
      {"video parse",
       VideoPlayerController::vps(),
       false,
       {{"uri", nullptr},
        {"formatHint", nullptr},
        {"headers", nullptr},
        {"mute", false},
        {"isSystemPlayer", nullptr},
        {"multiPlayer", false},
        {"option", Json::object()}}},
      {"asset",
       VideoPlayerController::asset("intro.mp4"),
       false,
       {{"asset", "intro.mp4"},
        {"package", nullptr},
        {"headers", nullptr},
        {"mute", false},
        {"isSystemPlayer", nullptr},
        {"multiPlayer", false},
        {"option", Json::object()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The script records calls across all cases, so it is emptied first; otherwise the count of
    // one "create" would hold for the first case only.
    m_script->clearCalls();
    // The video source must be set before initialize(), because the create map is built and sent
    // there.
    if (c.withSource) run(c.controller->updateConfig(source));
    // Only started, not run to its end: no "initialized" event is sent here, and the create call
    // is already recorded by the time it is checked.
    start(c.controller->initialize());
    const auto creates = m_script->callsOf("create");
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(unordered(creates[0].arguments), unordered(c.expected));
    run(c.controller->dispose());
  }
}

// Decoding is a plain function of the map, so these tests need no player fixture.
TEST(EventDecodingTest, MainAndExtendedTables) {
  // Three outcomes are kept apart. A malformed map, such as a duration of 2.5 or a range of three
  // numbers, gives no event at all. A well-formed map with a missing or foreign name gives an
  // event of type unknown. The rest give their own type.
  const struct {
    const char* name;
    bool extended;
    Json map;
    bool decodes;
    // For maps that don't decode, the type and size are never compared; the loop moves on before
    // it reaches them.
    VideoEventType type;
    // A missing side reads as zero, so a height of 36 alone gives 0 × 36. Events that carry no
    // size have none, which is different from 0 × 0.
    std::optional<vexo::VideoSize> size;
  } cases[] = {
      {"initialized",
       false,
       {{"event", "initialized"}, {"duration", 2000}, {"width", 64}, {"height", 36}},
       true,
       VideoEventType::initialized,
       vexo::VideoSize{64.0, 36.0}},
      {"initialized without width",
       false,
       {{"event", "initialized"}, {"duration", 2000}, {"height", 36}},
       true,
       VideoEventType::initialized,
       vexo::VideoSize{0.0, 36.0}},
      {"initialized with a real duration",
       false,
       {{"event", "initialized"}, {"duration", 2.5}},
       false,
       VideoEventType::unknown,
       std::nullopt},
      {"initialized without duration",
       false,
       {{"event", "initialized"}},
       false,
       VideoEventType::unknown,
       std::nullopt},
      {"buffered ranges",
       false,
       {{"event", "bufferingUpdate"}, {"values", {{0, 500}, {900, 1200}}}},
       true,
       VideoEventType::bufferingUpdate,
       std::nullopt},
      {"buffered ranges of three",
       false,
       {{"event", "bufferingUpdate"}, {"values", {{0, 500, 7}}}},
       false,
       VideoEventType::unknown,
       std::nullopt},
      {"first frame",
       false,
       {{"event", "firstFrame"}, {"width", 1.5}},
       true,
       VideoEventType::firstFrame,
       vexo::VideoSize{1.5, 0.0}},
      {"onDestroy on main",
       false,
       {{"event", "onDestroy"}},
       true,
       VideoEventType::unknown,
       std::nullopt},
      {"no event name", false, {{"duration", 1}}, true, VideoEventType::unknown, std::nullopt},
      {"download speed",
       false,
       {{"event", "onDownloadSpeed"}, {"speed", 9}},
       true,
       VideoEventType::onDownloadSpeed,
       std::nullopt},
      {"onDestroy on extended",
       true,
       {{"event", "onDestroy"}},
       true,
       VideoEventType::onDestroy,
       std::nullopt},
      {"onStat on extended",
       true,
       {{"event", "onStat"}, {"values", Json::object()}},
       true,
       VideoEventType::onStat,
       std::nullopt},
      {"initialized on extended",
       true,
       {{"event", "initialized"}, {"duration", 1}},
       true,
       VideoEventType::unknown,
       std::nullopt},
      {"not a map", false, Json::array(), false, VideoEventType::unknown, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each channel has its own table of names: "onDestroy" is known only on the extended channel
    // and "initialized" only on the main one, and each comes out as unknown on the other.
    const auto event = c.extended ? vexo::decodeExtendEvent(c.map) : vexo::decodeVideoEvent(c.map);
    ASSERT_EQ(event.has_value(), c.decodes);
    if (!event) continue;
    EXPECT_EQ(event->eventType, c.type);
    EXPECT_EQ(event->size, c.size);
  }
  // The table above checks only the type and size, so the content of a range is checked here: the
  // pair 0, 500 becomes a range from 0 ms to 500 ms.
  const auto buffered =
      vexo::decodeVideoEvent({{"event", "bufferingUpdate"}, {"values", {{0, 500}}}});
  ASSERT_TRUE(buffered);
  EXPECT_EQ(*buffered->buffered, (std::vector<vexo::DurationRange>{{0ms, 500ms}}));
}

TEST(EventDecodingTest, RawMapTakesNoPartInEquality) {
  // The two maps differ only in "extra", which the decoder does not turn into a field but which
  // remains in the raw map.
  auto a =
      vexo::decodeVideoEvent({{"event", "firstFrame"}, {"width", 4}, {"height", 3}, {"extra", 1}});
  auto b = vexo::decodeVideoEvent({{"event", "firstFrame"}, {"width", 4}, {"height", 3}});
  auto c = vexo::decodeVideoEvent({{"event", "firstFrame"}, {"width", 5}, {"height", 3}});
  EXPECT_EQ(*a, *b);
  // Equal events must have equal hashes, or hashed containers would treat them as different keys.
  EXPECT_EQ(a->hash(), b->hash());
  // A different width guards against a comparison that calls every pair of events equal.
  EXPECT_NE(*a, *c);
}

TEST(ChannelValuesTest, CodecValuesBecomeJson) {
  using tulo::EncodableValue;
  // The value 1 << 40 does not fit into 32 bits, so it comes through intact only if the 64-bit
  // type is handled separately from the 32-bit one.
  const EncodableValue map = tulo::EncodableMap{
      {"i32", std::int32_t{7}},
      {"i64", std::int64_t{1} << 40},
      {"real", 2.0},
      {"bytes", std::vector<std::uint8_t>{1, 2}},
      {"reals", std::vector<double>{0.5}},
      {"list", tulo::EncodableList{EncodableValue(), true}},
  };
  const Json json = vexo::toJson(map);
  EXPECT_TRUE(json["i32"].is_number_integer());
  EXPECT_EQ(json["i64"].get<std::int64_t>(), std::int64_t{1} << 40);
  // A whole-numbered real such as 2.0 has to stay a real; turned into an integer it would reach
  // the other side as a different codec type.
  EXPECT_TRUE(json["real"].is_number_float());
  // Byte and real vectors become ordinary JSON arrays of numbers, and an empty codec value inside
  // a list becomes null.
  EXPECT_EQ(json["bytes"], Json({1, 2}));
  EXPECT_EQ(json["reals"], Json({0.5}));
  EXPECT_EQ(json["list"], Json({nullptr, true}));
  // Back again: small integers go as int32, large ones as int64.
  EXPECT_TRUE(vexo::toEncodable(Json(7)).holds<std::int32_t>());
  // The width is chosen by the number's size and not by the C++ type it came from: 7 fits into 32
  // bits, 1 << 40 does not.
  EXPECT_TRUE(vexo::toEncodable(Json(std::int64_t{1} << 40)).holds<std::int64_t>());
}

TEST_F(ChannelTest, CallsThatSendNothing) {
  auto& platform = vexo::VideoPlayerPlatform::instance();
  // Without a texture id there is no player to ask, so the answer is zero at once.
  EXPECT_EQ(run(platform.getPosition(std::nullopt))->value, std::chrono::milliseconds(0));
  for (const auto os : {tulo::Platform::Linux, tulo::Platform::Windows}) {
    // The override lasts for one pass of the loop and is undone when it goes out of scope, before
    // the next platform is set.
    tulo::ScopedPlatformOverride override(os);
    EXPECT_EQ(run(platform.setOrientationLandscape(3))->value, false);
    const auto portrait = run(platform.setOrientationPortrait(3));
    ASSERT_TRUE(portrait->done);
    // The outer optional says that the call has finished, the inner one that it brought no answer.
    // Landscape differs: it answers with a definite false.
    EXPECT_EQ(portrait->value, std::optional<std::optional<bool>>(std::optional<bool>()));
    run(platform.setSystemBar(true));
  }
  // Checked once at the end, this covers the position call and all the calls made under both
  // platforms.
  EXPECT_THAT(callNames(), ::testing::IsEmpty());
}

TEST_F(ChannelTest, ControllerWithoutTextureIdReadsPositionZero) {
  // The controller is never initialized, so it has no texture id, and its calls have to be
  // answered without using the channel.
  auto controller = VideoPlayerController::network("http://127.0.0.1/v");
  EXPECT_EQ(run(controller->position())->value, std::optional<std::chrono::milliseconds>(0ms));
  EXPECT_EQ(run(controller->setOrientationLandscape())->value, false);
  EXPECT_THAT(callNames(), ::testing::IsEmpty());
}

TEST_F(ChannelTest, FileControllerSourcePerPlatform) {
  EXPECT_EQ(VideoPlayerController::file("/m/a%20b.mp4")->dataSource(), "file:///m/a%20b.mp4");
  EXPECT_EQ(VideoPlayerController::file("")->dataSource(), "");
  // The override stays in force until the test ends, so the controller is built, initialized and
  // disposed of as on Windows, where the path goes out with its drive letter and backslashes and
  // without a scheme.
  tulo::ScopedPlatformOverride windows(tulo::Platform::Windows);
  auto controller = VideoPlayerController::file("C:\\m\\a.mp4");
  start(controller->initialize());
  EXPECT_EQ(m_script->callsOf("create").at(0).arguments["uri"], "C:\\m\\a.mp4");
  run(controller->dispose());
}

TEST_F(ChannelTest, StandInAnswersUnknownMethodsAndTextureIds) {
  auto& platform = vexo::VideoPlayerPlatform::instance();
  // No player was created under this id. The failure arrives as text in the finished result, where
  // a successful call leaves an empty string.
  EXPECT_THAT(run(platform.play(12345))->error,
              ::testing::HasSubstr("no player with texture id 12345"));
  // init may come again and again.
  run(platform.init());
  EXPECT_EQ(run(platform.init())->error, "");
  // Stored system values, not the machine's.
  run(platform.setSystemVolume(0.25));
  // The volume comes back as the same fraction, 0.25 and not 25, despite the getter's name. Both
  // test values are exact in binary, so comparing with equality is sound.
  EXPECT_EQ(run(platform.getCurrentVolumePercent())->value, 0.25);
  run(platform.setBrightness(0.75));
  EXPECT_EQ(run(platform.getWinCurrentBrightness())->value, 0.75);
}

}  // namespace
}  // namespace vexo_test
