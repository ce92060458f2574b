// The play-information tasks and the initialise actions against the local
// cloud-drive service, with the real store, a recording video manager and a
// fake desktop application.
#include "sent_statistics.h"
#include "vorna_video_paly/store/effects/play_info_tasks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bridge_test_base.h"
#include "cloud_test_base.h"
#include "recording_bridge_services.h"
#include "recording_startup.h"
#include "recording_ui_state.h"
#include "tulo/message_hub.h"
#include "tulo/platform.h"
#include "tulo/ui/binding.h"
#include "vorna_video_paly/apis/index.h"
#include "vorna_video_paly/biz/courseware/course_actions.h"
#include "vorna_video_paly/biz/episode/episode_list_state.h"
#include "vorna_video_paly/biz/note/note_state.h"
#include "vorna_video_paly/bridge/bridge.h"
#include "vorna_video_paly/config/config.h"
#include "vorna_video_paly/desktop_channel.h"
#include "vorna_video_paly/store/effects/initialize_actions.h"
#include "vorna_video_paly/store/effects/manager/video_user_inherit_manager.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/cms.h"
#include "vorna_video_paly/utils/shared_preferences.h"

namespace vorna {
namespace {

// A shared file's preview, and a local file, as the window is launched on them.
MediaSource sharePreviewSource() {
  // isSharePreview decides the path of the load: with it set, initializeVideoPlayInfo asks the
  // share page's preview address alone and skips the file information.
  MediaSource source;
  source.fid = "fid-share";
  source.isSharePreview = true;
  return source;
}
MediaSource localFileSource() {
  MediaSource source;
  source.fid = "";
  // The path is what such a source is played from. The load takes the file's name from its last
  // part and sends no request to the cloud service.
  source.filePath = "/videos/b.mkv";
  return source;
}

using app_test::CloudTestBase;
using fake_cloud::Answer;
using fake_cloud::Route;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

// These paths serve twice: tests script answers for them, and requestedPaths() is compared with
// them to check which requests were made and in what order.
constexpr const char* kPlayInfoPlay = "/1/clouddrive/file/v2/play";
constexpr const char* kFileInfo = "/1/clouddrive/file/info";
constexpr const char* kPreview = "/1/clouddrive/share/sharepage/video_preview";
constexpr const char* kAudioPlay = "/1/clouddrive/file/audioplay";
constexpr const char* kAudioList = "/1/clouddrive/file/advanced_preview";
// Categories of the performance records, as recordsNamed() takes them. One category holds both the
// success and the failure records of a task, so the message must be matched too.
constexpr std::int64_t kVideoInfo = 100;
constexpr std::int64_t kFileInfoCode = 101;
constexpr std::int64_t kUserSelectOptions = 119;

// Wraps a value in the nesting a configuration entry has here: switchValue(false) gives
// [{"items":[{"value":false}]}].
Json switchValue(const Json& value) {
  return Json::array({{{"items", Json::array({{{"value", value}}})}}});
}

// A play answer with the given entries and last position.
Json playBody(Json videoList, std::int64_t lastTime = 0, std::string defaultResolution = "normal") {
  // A tq_gap of 0 lets the load finish with this one answer. The poll test overwrites it with 10,
  // and the load then asks again after 10 s waits until it gives up. lastTime is a position in
  // seconds, weighed against the duration of the entries.
  return {{"status", 200},
          {"code", 0},
          {"data",
           {{"default_resolution", defaultResolution},
            {"video_list", std::move(videoList)},
            {"file_name", "v.mp4"},
            {"last_play_info", {{"time", lastTime}}}}},
          {"metadata", {{"tq_gap", 0}}}};
}

// The defaults make an entry that can be played, so a test changes just the argument it is about.
// With the default duration of 1200 the resume threshold is 30: position 1100 is kept and 1180
// starts over.
Json entry(std::string resolution, std::string url = "http://127.0.0.1/v.mp4",
           bool accessable = true, std::string transStatus = "success", Json duration = 1200) {
  return {{"resolution", resolution},
          {"video_info", {{"url", url}, {"duration", duration}}},
          {"trans_status", transStatus},
          {"accessable", accessable},
          {"supports_format", "fmp4"}};
}

// Runs the real tasks and store between two fakes: the cloud service answers the requests, and the
// host at the native end of the hub answers bridge calls and collects statistics. Tests dispatch a
// task with run(), or with start() when they must step in while it is under way, and then compare
// the store, the requests, the statistics and the performance records.
class EffectsTest : public CloudTestBase {
 protected:
  void SetUp() override {
    // The base is set up first and torn down last, so the scopes created below live entirely
    // within its lifetime.
    CloudTestBase::SetUp();
    cloud().loadRoutes(std::string(FAKE_CLOUD_FIXTURES) + "/routes.json", FAKE_CLOUD_FIXTURES);
    Store::setFactory(nullptr);
    // The inheritance switches are read once and then kept, so without this reset a test would run
    // with the switches of the test before it.
    internal::resetVideoUserInherit();
    Bridge::setInstance(m_bridge);
    // The load asks the desktop for its cookies and waits for the reply. This automatic answer is
    // the "a=1" at the front of the expected cookie strings; a test that erases it holds the load
    // at that point.
    host.autoReplies["sys.cookies"] = {{"str", "a=1"}};
    manager.emplace();
    window.emplace();
    sorn.emplace();
    uiState.emplace();
    // The process id keeps test processes running side by side from sharing one preferences file.
    // The file is removed both before and after a test, so choices left by an interrupted run
    // cannot be loaded.
    prefsFile = std::filesystem::temp_directory_path() /
                ("vorna_effects_prefs_" + std::to_string(::getpid()) + ".json");
    std::filesystem::remove(prefsFile);
    SharedPreferencesHelper::setInstance(std::make_shared<SharedPreferencesHelper>(prefsFile));
  }
  void TearDown() override {
    // A support check still under way holds the store that is about to go.
    EXPECT_TRUE(pumpUntil([] { return course::courseSupportChecksInFlight() == 0; }));
    // The scopes go in the reverse order of their creation in SetUp.
    uiState.reset();
    sorn.reset();
    window.reset();
    manager.reset();
    internal::resetVideoUserInherit();
    SharedPreferencesHelper::setInstance(nullptr);
    std::filesystem::remove(prefsFile);
    Store::setFactory(nullptr);
    Bridge::setInstance(nullptr);
    CloudTestBase::TearDown();
  }

  Store& theStore() { return store(); }
  // Looks the state up again at each call, so an expectation sees the state after the latest
  // dispatch. To compare with an earlier value, copy that value first, as the poll test does with
  // the cookie.
  const VideoState& video() { return store().state().video; }
  // The video stands playing, as a video does before its load.
  void playing() {
    // Failure tests call this first: isPlaying being false afterwards then shows that the failure
    // paused the video, and not merely that it never played.
    UpdateVideoStateAction state;
    state.isPlaying = true;
    store().dispatch(state);
  }

  void configure(JsonMap config) {
    // The order of the two steps and the reset itself matter: the switches are read once, so a new
    // configuration has no effect on them until the kept values are dropped.
    CMSServiceShared().setConfigData(std::move(config));
    internal::resetVideoUserInherit();
  }
  void scriptPlay(std::vector<Answer> answers) {
    // The missing query condition makes the script match a play request for whatever file, in
    // place of the routes loaded from the fixture.
    cloud().script(Route{"POST", kPlayInfoPlay, std::nullopt}, std::move(answers));
  }
  void scriptPlayBody(const Json& body) { scriptPlay({Answer::reply(body.dump())}); }

  // The data of the statistics sent as `event` with `arg1`.
  std::vector<Json> sent(const std::string& event, const std::string& arg1 = "") {
    // Statistics travel over the hub as messages, so the queue is run before they are read. The
    // result reaches back to the start of the test or to the last host.received.clear(); tests
    // with several loads therefore clear it or look at back().
    app_test::FakeDesktopHost::spin();
    return app_test::sentData(host, event, arg1);
  }
  std::vector<std::string> exposures() {
    // The queue has to be run here as well, or an exposure sent just before would be missed. The
    // names come in the order of sending, which the tests compare exactly.
    app_test::FakeDesktopHost::spin();
    return app_test::sentArgs(host, "fact.exposure");
  }
  std::vector<perfwatch::CustomEvent> recordsNamed(std::int64_t category, const std::string& msg) {
    std::vector<perfwatch::CustomEvent> found;
    // Message and category must both match exactly. The records gather over the whole test, so a
    // test that counts them for several cases calls performance.emplace() first to begin with a
    // fresh recorder.
    for (const auto& record : recordsOf(category)) {
      if (record.message == msg) found.push_back(record);
    }
    return found;
  }
  std::vector<std::string> requestedPaths() const {
    std::vector<std::string> paths;
    // Holds the requests of the whole test in order of arrival, so an ElementsAre on the result
    // also proves that nothing else was asked for.
    for (const auto& request : cloud().requests()) paths.push_back(request.path);
    return paths;
  }

  // Must stay the first member: the binding, the host and the bridge below keep pointers or
  // references to its two sides, and members are destroyed in reverse order, so the hub outlives
  // them.
  tulo::MessageHub hub;
  tulo::ui::ScopedBinding binding{tulo::ui::Binding{&hub.uiModuleSide(), nullptr, nullptr}};
  app_test::FakeDesktopHost host{hub.nativeSide()};
  std::shared_ptr<Bridge> m_bridge = std::make_shared<Bridge>(&hub.uiModuleSide());
  // Optional so that SetUp and TearDown, and not the fixture's constructor and destructor, decide
  // when these scopes begin and end. Tests reach the recording object behind the scope with
  // (*manager)->.
  std::optional<app_test::VideoManagerScope> manager;
  std::optional<app_test::FakeWindowServiceScope> window;
  std::optional<app_test::SornReportScope> sorn;
  std::optional<app_test::UiStateScope> uiState;
  std::filesystem::path prefsFile;
};

// ---- Resume position and resolution choice ----

TEST(ResumeThresholdTest, StartsFromTheBeginningNearTheEnd) {
  struct Case {
    std::int64_t duration;
    std::int64_t position;
    std::int64_t resumed;
  };
  // A position is kept when the time left is at least the threshold. For 600 the threshold is 10:
  // 590 leaves 10 and stays, 591 leaves 9 and gives 0. For 3601 it is 60: 3541 leaves 60 and
  // stays, 3542 leaves 59 and gives 0. The 59 second video starts over although 49 seconds are
  // left, because videos shorter than a minute are not resumed.
  const Case cases[] = {{1200, 1180, 0}, {1200, 1100, 1100}, {59, 10, 0},   {600, 591, 0},
                        {600, 590, 590}, {500, 495, 495},    {501, 495, 0}, {3601, 3541, 3541},
                        {3601, 3542, 0}, {1200, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.duration) + "/" + std::to_string(c.position));
    ClarityData answer;
    // The first entry has no video_info, so the duration has to be found in a later entry.
    answer.data = V2PlayData::fromJson(playBody(
        Json::array({{{"resolution", "low"}}, entry("normal", "u", true, "success", c.duration)}),
        c.position)["data"]);
    EXPECT_EQ(updateLastPlayInfo(answer), c.resumed);
  }
  // Both sides of each step: up to 500 the threshold is 5, up to 1000 it is 10, up to 3600 it is
  // 30, and above that 60. The upper bounds belong to the lower step.
  const std::pair<std::int64_t, std::int64_t> thresholds[] = {{500, 5},   {501, 10},  {1000, 10},
                                                              {1001, 30}, {3600, 30}, {3601, 60}};
  for (const auto& [duration, threshold] : thresholds)
    EXPECT_EQ(resumeThreshold(duration), threshold);
}

// The saved level is taken if it can be played, otherwise the nearest playable one below it.
// inherit_type tells the outcome: "0" for the saved level itself, "1" for a lower one, "2" for
// none. When nothing fits, or nothing usable is saved, the answer's default_resolution "normal" is
// used.
TEST_F(EffectsTest, ResolutionChoiceWalksDownFromTheSavedLevel) {
  struct Case {
    const char* name;
    std::optional<std::string> saved;
    Json videoList;
    std::optional<std::string> chosen;
    std::optional<Json> stat;  // the entries of "quality_inherit" checked
  };
  // The 4k and 2k entries are listed but cannot be chosen, 2k because it is marked as not
  // accessible. A saved "4k" therefore passes both and ends at "super", although a plain search by
  // id would find a 4k entry.
  const Json highSuper =
      Json::array({entry("high"), entry("super"), entry("4k", "", true), entry("2k", "u", false)});
  // The last two cases expect no statistic at all: with no saved level, or one that is not a known
  // level, there is no inheritance to report, which differs from one that was tried and failed.
  const Case cases[] = {
      {"lower level", "4k", highSuper, "super",
       Json{{"inherited_quality", "super"}, {"target_quality", "4k"}, {"inherit_type", "1"}}},
      {"ai to 4k", "ai", Json::array({entry("normal"), entry("4k")}), "4k",
       Json{{"inherited_quality", "4k"}, {"target_quality", "ai"}, {"inherit_type", "1"}}},
      {"same level", "high", highSuper, "high",
       Json{{"inherited_quality", "high"}, {"inherit_type", "0"}}},
      {"nothing available", "4k", Json::array({entry("high", "", true)}), "normal",
       Json{{"inherited_quality", ""}, {"inherit_type", "2"}, {"failure_reason", "0"}}},
      {"nothing saved", std::nullopt, highSuper, "normal", std::nullopt},
      {"unknown id", "8k", highSuper, "normal", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without clearing, the statistics of earlier cases would be counted again and the size check
    // below would fail from the second reported case on.
    host.received.clear();
    (*manager)->scriptedOptionsKey = "S1_S1";
    (*manager)->scriptedOptions =
        c.saved ? std::optional(VideoUserInheritOptions{c.saved}) : std::nullopt;
    const auto data = V2PlayData::fromJson(playBody(c.videoList)["data"]);
    EXPECT_EQ(findCurrentResolution(data), c.chosen);
    const auto stats = sent("fact.event", "quality_inherit");
    if (!c.stat) {
      EXPECT_TRUE(stats.empty());
      continue;
    }
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0].at("c"), "quality");
    EXPECT_EQ(stats[0].at("d"), "inherit");
    // Just the listed entries are compared, so further entries in the statistic do not fail the
    // case.
    for (const auto& [key, value] : c.stat->items()) EXPECT_EQ(stats[0].at(key), value) << key;
  }
  const auto events = recordsNamed(kUserSelectOptions, "自动使用画质");
  // One record for each of the four cases that send a statistic, in their order. Index 0 is the
  // step down from 4k to super; index 3 is "nothing available", the one that is recorded as not
  // successful.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_TRUE(events[0].success);
  EXPECT_EQ(events[0].dimension1, "S1_S1");
  EXPECT_EQ(events[0].dimension2, "target_quality:4k, inherited_quality:super");
  EXPECT_FALSE(events[3].success);
}

TEST_F(EffectsTest, ResolutionInheritanceOffAndTheManagersStatisticParameters) {
  (*manager)->scriptedOptions = VideoUserInheritOptions{"high"};
  (*manager)->bizArgs.emplace(JsonMap{{"c", "biz"}, {"file_id", "f1"}, {"inherit_type", "9"}});
  // The saved "high" is in the list, so the task's own inherit_type would be "0". The "9" expected
  // below shows that the manager's parameters win over the task's, while "d", which the manager
  // does not set, keeps the task's value.
  const auto data = V2PlayData::fromJson(playBody(Json::array({entry("high")}))["data"]);
  EXPECT_EQ(findCurrentResolution(data), "high");
  const auto stats = sent("fact.event", "quality_inherit");
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0].at("c"), "biz");
  EXPECT_EQ(stats[0].at("d"), "inherit");
  EXPECT_EQ(stats[0].at("file_id"), "f1");
  EXPECT_EQ(stats[0].at("inherit_type"), "9");

  // The statistic of the first choice must go, since the check after the switch is turned off
  // expects none at all.
  host.received.clear();
  configure({{"tulo_inherit_resolution_enable", switchValue(false)}});
  // "high" is still saved and still playable. With the switch off the saved choice is not looked
  // at, so the answer's default is used and nothing is reported.
  EXPECT_EQ(findCurrentResolution(data), "normal");
  EXPECT_TRUE(sent("fact.event", "quality_inherit").empty());
}

TEST_F(EffectsTest, PlayCookiesAppendOnlyTheAnswersCookies) {
  // The separator is added just when the first string lacks it, so "a=1;" and "a=1" give the same
  // result. The answer's string is cut at the semicolons, spaces are trimmed, and cookie
  // attributes are dropped whatever their case, with or without a value; the comma and spaces
  // inside the Expires date do no harm. If only attributes are left, the desktop's cookies come
  // back unchanged.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"a=1;", "b=2", "a=1;b=2"},
      {"a=1", "b=2", "a=1;b=2"},
      {"a=1", "b=2; Path=/; HttpOnly; c=3; Expires=Wed, 21 Oct 2026 07:28:00 GMT", "a=1;b=2;c=3"},
      {"a=1", "x=1; path=/; SECURE; y=2; Domain=d; Max-Age=9; SameSite=Lax; Partitioned",
       "a=1;x=1;y=2"},
      {"a=1", "", "a=1"},
      {"a=1", "Path=/; HttpOnly", "a=1"},
  };
  for (const auto& [cookies, setCookie, merged] : cases) {
    SCOPED_TRACE(setCookie);
    EXPECT_EQ(mergePlayCookies(cookies, setCookie), merged);
  }
  configure({{"cloud_video_set_cookie_enable", switchValue(false)}});
  // With the switch off the answer's cookies are ignored and the desktop's text is passed through
  // as it is.
  EXPECT_EQ(mergePlayCookies("a=1", "b=2"), "a=1");
}

// ---- playInfo ----

TEST_F(EffectsTest, PlayInfoPutsTheResolutionsPositionAndCookiesIntoTheStore) {
  // No play answer is scripted, so the fixture's routes reply. The option is present but not
  // cancelled, and the load runs to its end.
  const bool loaded = run(theStore().dispatch(
      playInfo("fid-video", VideoFromType::main, std::make_shared<VideoSwitchOption>())));
  EXPECT_TRUE(loaded);
  ASSERT_TRUE(video().data);
  // The fixture offers low, normal and high in this order, as the resolution_panel statistic in
  // CloudFileGivesThePlayInfo shows. The store keeps the chosen one as an index into this list,
  // not as an id.
  EXPECT_EQ(video().data->size(), 3u);
  EXPECT_EQ(video().defaultIdx, 1);  // "normal"
  EXPECT_EQ(video().lastPlayTime, 0);
  // The answer's "play_token=p1; Path=/" gives its cookie, not its path.
  EXPECT_EQ(video().playCookies, "a=1;play_token=p1");
  EXPECT_FALSE(video().error);
  const auto success = recordsNamed(kVideoInfo, "播放信息加载成功");
  ASSERT_EQ(success.size(), 1u);
  EXPECT_TRUE(success[0].success);
  EXPECT_TRUE(host.waitForRequest("sys.cookies"));
}

TEST_F(EffectsTest, ThePlayDataOfTheAnswerLivesInTheStore) {
  // The store starts without play data, so what is found after the load must come from this
  // answer.
  EXPECT_FALSE(video().playData);
  EXPECT_TRUE(run(theStore().dispatch(
      playInfo("fid-video", VideoFromType::main, std::make_shared<VideoSwitchOption>()))));
  ASSERT_TRUE(video().playData);
  EXPECT_EQ(video().playData->setCookie, "play_token=p1; Path=/");
  ASSERT_TRUE(video().playData->seekPreviewData);
  EXPECT_EQ(video().playData->seekPreviewData->totalFrameCount, 2);
  // The manager's play data is the store's.
  EXPECT_EQ(&videoManager().playData(), &video().playData);

  // A share preview's play information has none: the store keeps what it
  // holds.
  MediaSource source;
  source.fid = "fid-share";
  source.isSharePreview = true;
  EXPECT_TRUE(run(theStore().dispatch(previewPlayInfo(source))));
  ASSERT_TRUE(video().playData);
  EXPECT_EQ(video().playData->setCookie, "play_token=p1; Path=/");

  // An error envelope has none: the earlier video's seek previews go.
  EXPECT_FALSE(run(theStore().dispatch(
      playInfo("fid-missing", VideoFromType::main, std::make_shared<VideoSwitchOption>()))));
  EXPECT_FALSE(video().playData);
  // Follows from the shared object checked above: once the store drops its play data, the manager
  // must not show the old video's either.
  EXPECT_FALSE(videoManager().playData());
}

// A poll that gives up while the service still transcodes brings the
// resolutions it has and leaves the play data from before.
TEST_F(EffectsTest, APollThatTimesOutTakesTheResolutionsAndLeavesThePlayData) {
  EXPECT_TRUE(run(theStore().dispatch(
      playInfo("fid-video", VideoFromType::main, std::make_shared<VideoSwitchOption>()))));
  ASSERT_TRUE(video().playData);
  // A copy, because the next load may replace the object in the store that the text belongs to.
  const std::optional<std::string> before = video().playData->setCookie;

  Json transcoding = playBody(Json::array({entry("low"), entry("high")}));
  // A gap above 0 marks the answer as unfinished, so the load waits and asks again and does not
  // settle for the first list.
  transcoding["metadata"]["tq_gap"] = 10;
  scriptPlayBody(transcoding);
  auto pending = start(theStore().dispatch(
      playInfo("fid-video", VideoFromType::main, std::make_shared<VideoSwitchOption>())));
  // The clock is moved only once a 10 s timer is the next one due. An advance made while a request
  // is still under way would pass before the timer exists, and the load would then wait on a clock
  // that has already moved. The loop ends when the task gives up.
  while (!pending->done) {
    ASSERT_TRUE(pumpUntil([&] { return pending->done || clock.timeToNextTimer() == 10000ms; }));
    if (!pending->done) clock.advance(10s);
  }
  ASSERT_TRUE(video().data);
  // The first load left three entries, so a size of two shows that the unfinished answer's list
  // was taken over.
  EXPECT_EQ(video().data->size(), 2u);
  ASSERT_TRUE(video().playData);
  EXPECT_EQ(video().playData->setCookie, before);
}

TEST_F(EffectsTest, PlayInfoResumesAndPicksTheChosenResolution) {
  // The answer's default is "high", but the saved "super" goes before it and gives index 2.
  // Position 1100 of 1200 leaves 100 seconds, more than the threshold of 30, and is kept.
  scriptPlayBody(
      playBody(Json::array({entry("normal"), entry("high"), entry("super")}), 1100, "high"));
  (*manager)->scriptedOptions = VideoUserInheritOptions{"super"};
  EXPECT_TRUE(run(theStore().dispatch(playInfo("f", VideoFromType::main, nullptr))));
  EXPECT_EQ(video().defaultIdx, 2);
  EXPECT_EQ(video().lastPlayTime, 1100);

  // A chosen id that no entry has gives the first entry.
  scriptPlayBody(playBody(Json::array({entry("normal"), entry("high")}), 1180, "4k"));
  (*manager)->scriptedOptions.reset();
  EXPECT_TRUE(run(theStore().dispatch(playInfo("f", VideoFromType::main, nullptr))));
  EXPECT_EQ(video().defaultIdx, 0);
  // 1200 - 1180 leaves 20 seconds, less than the threshold of 30, so the video starts over.
  EXPECT_EQ(video().lastPlayTime, 0);
}

TEST_F(EffectsTest, PlayInfoFailures) {
  struct Case {
    const char* name;
    std::string fid;
    std::vector<Answer> answers;  // none: the fixture's routes
    int code;
    // Whether a failure record is expected. An error envelope that could be read fails the load
    // without one; a body that is not JSON writes one.
    bool failureRecord;
  };
  // The error code is taken from the envelope whether the HTTP status is 200 or 500, and even when
  // the envelope's own status is 200. Where the answer carries no code, -1 stands in.
  const Case cases[] = {
      {"error envelope", "fid-missing", {}, 31001, false},
      {"envelope without code",
       "f",
       {Answer::reply(R"({"status":400,"message":"bad"})", 400)},
       -1,
       false},
      {"HTML error body", "f", {Answer::reply("<html>oops</html>", 500, "text/html")}, -1, true},
      // Error envelopes whose "data" is an empty object fail as well.
      {"code 12345 and an empty data, HTTP 500",
       "f",
       {Answer::reply(R"({"code":12345,"message":"failed","data":{}})", 500)},
       12345,
       false},
      {"status 500 and an empty data, HTTP 200",
       "f",
       {Answer::reply(R"({"status":500,"code":12345,"message":"failed","data":{}})")},
       12345,
       false},
      {"status 200, code 12345 and an empty data",
       "f",
       {Answer::reply(R"({"status":200,"code":12345,"message":"failed","data":{}})")},
       12345,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh recorder for each case, so that the count of failure records below belongs to this
    // case alone.
    performance.emplace();
    if (!c.answers.empty()) scriptPlay(c.answers);
    playing();
    EXPECT_FALSE(run(theStore().dispatch(playInfo(c.fid, VideoFromType::main, nullptr))));
    ASSERT_TRUE(video().error);
    EXPECT_EQ(video().error->code, c.code);
    if (c.code == 12345) {
      // The user sees the general text and not the "failed" the service sent.
      EXPECT_EQ(video().error->showMsg(), "播放失败");
    }
    // An empty list that is present, not an absent one: the load has finished and found nothing.
    EXPECT_EQ(video().data, std::vector<VideoList>());
    EXPECT_FALSE(video().isLoading);
    // A failed video stands paused, as after a player error.
    EXPECT_FALSE(video().isPlaying);
    const auto failures = recordsNamed(kVideoInfo, "播放信息加载失败");
    ASSERT_EQ(failures.size(), c.failureRecord ? 1u : 0u);
    if (c.failureRecord) {
      EXPECT_FALSE(failures[0].success);
      EXPECT_EQ(failures[0].dimension1, "-1");
      EXPECT_EQ(failures[0].dimension2, c.fid);
      EXPECT_FALSE(failures[0].data->at("b1").empty());
      // The record keeps the type of the error under "b2" and its text under "b1". The text is
      // only checked for being there, since its wording belongs to the JSON error.
      EXPECT_EQ(failures[0].data->at("b2"), "vorna::JsonTypeError");
    }
  }
}

TEST_F(EffectsTest, PlayInfoWithoutAnAnswerFails) {
  scriptPlay({Answer::dropped()});
  auto pending = start(theStore().dispatch(playInfo("f", VideoFromType::main, nullptr)));
  // The dropped request is tried again after waits on the test's clock, so the load is started
  // with start() and helped through its retries here. The second argument is the number of
  // requests made before the load, 0 in this test and `before` in PreviewPlayInfo.
  passRetries(cloud(), 0);
  ASSERT_TRUE(pumpUntil([&] { return pending->done; }));
  EXPECT_FALSE(*pending->value);
  EXPECT_EQ(video().error->code, -1);
  const auto failures = recordsNamed(kVideoInfo, "播放信息加载失败");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].dimension1, "-1");
  // A connection without any answer writes a failure record, like the HTML body above, but with
  // the HTTP client's exception as its type.
  EXPECT_EQ(failures[0].data->at("b2"), "vorna::dio::DioException");
}

// ---- previewPlayInfo ----

TEST_F(EffectsTest, PreviewPlayInfo) {
  // The preview's cookie string begins with this text, and the share_token of the answer is
  // appended to it.
  setDesktopCookieText("a=1");
  MediaSource source;
  source.fid = "fid-share";
  source.isSharePreview = true;
  EXPECT_TRUE(run(theStore().dispatch(previewPlayInfo(source))));
  ASSERT_EQ(video().data->size(), 1u);
  EXPECT_EQ(video().data->at(0).videoInfo->url, cloud().baseUrl() + "/media/sample.mp4");
  EXPECT_EQ(video().playCookies, "a=1;share_token=s1");
  EXPECT_EQ(recordsNamed(kVideoInfo, "客态预览-播放信息加载成功").size(), 1u);

  struct Case {
    const char* name;
    Answer answer;
    int code;
  };
  // A code in the body is used even with HTTP 400. An HTTP error without one becomes 40200. A
  // successful answer that lacks play information becomes -1, the same code as for a connection
  // without an answer.
  const Case cases[] = {
      {"HTTP error with code", Answer::reply(R"({"status":400,"code":31001})", 400), 31001},
      {"HTTP error without code", Answer::reply(R"({"status":400})", 400), 40200},
      {"no play information", Answer::reply(R"({"status":200,"code":0,"data":{"duration":1}})"),
       -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    performance.emplace();
    cloud().script(Route{"GET", kPreview, std::nullopt}, {c.answer});
    EXPECT_FALSE(run(theStore().dispatch(previewPlayInfo(source))));
    EXPECT_EQ(video().error->code, c.code);
    EXPECT_EQ(video().data, std::vector<VideoList>());
    const auto failures = recordsNamed(kVideoInfo, "客态预览-播放信息加载失败");
    ASSERT_EQ(failures.size(), 1u);
    // Unlike playInfo, the preview writes a failure record for error envelopes too, with the code
    // as its first dimension.
    EXPECT_EQ(failures[0].dimension1, std::to_string(c.code));
    EXPECT_EQ(failures[0].dimension2, "fid-share");
  }
  // The recorder was renewed for each case, so it now holds just the last one, "no play
  // information", and index 0 is that case's record.
  EXPECT_EQ(recordsNamed(kVideoInfo, "客态预览-播放信息加载失败")[0].data->at("b1"),
            "share preview without play information");

  performance.emplace();
  cloud().script(Route{"GET", kPreview, std::nullopt}, {Answer::dropped()});
  // Earlier parts of this test have made requests already; passRetries needs the count to tell the
  // new ones from them.
  const std::size_t before = cloud().requestCount();
  auto pending = start(theStore().dispatch(previewPlayInfo(source)));
  passRetries(cloud(), before);
  ASSERT_TRUE(pumpUntil([&] { return pending->done; }));
  EXPECT_FALSE(*pending->value);
  EXPECT_EQ(video().error->code, -1);
  EXPECT_EQ(recordsNamed(kVideoInfo, "客态预览-播放信息加载失败").size(), 1u);
}

// ---- fileInfo ----

TEST_F(EffectsTest, FileInfoFillsTheManagerAndTheStore) {
  run(theStore().dispatch(fileInfo("fid-video")));
  // The folder "fid-folder" is asked for too.
  ASSERT_EQ(cloud().requestCount(), 2u);
  EXPECT_EQ(cloud().requests()[1].queryValue("fid"), "fid-folder");
  ASSERT_TRUE((*manager)->fileInfo());
  EXPECT_EQ((*manager)->fileInfo()->fid, "fid-video");
  ASSERT_TRUE((*manager)->parentFileInfo());
  // The manager was told once, after the load, and not separately for the file and its folder.
  ASSERT_EQ((*manager)->fileInfoUpdates.size(), 1u);
  EXPECT_TRUE((*manager)->fileInfoUpdates[0]);
  EXPECT_EQ(video().fid, "fid-video");
  EXPECT_EQ(video().pdirFid, "fid-folder");
  EXPECT_EQ(video().fileName, "sample.mp4");
  EXPECT_EQ(video().fileSource, "USER");
  const auto params = sent("fact.baseParams");
  ASSERT_EQ(params.size(), 1u);
  // The whole object is compared, so a parameter added to or dropped from the task's statistics
  // shows up here.
  EXPECT_EQ(params[0], Json::parse(R"({"v_mode":"page","v_title":"sample.mp4","v_size":13736,
      "file_id":"fid-video","file_source":"USER","v_time":1})"));
  EXPECT_EQ(recordsNamed(kFileInfoCode, "视频信息加载成功").size(), 1u);
}

TEST_F(EffectsTest, FileInfoInTheRootFolderAndFailures) {
  Json file = Json::parse(R"({"status":200,"code":0,"data":{"fid":"f1","file_name":"a.mp4",
      "pdir_fid":"0","file_source":"USER"}})");
  cloud().script(Route{"GET", kFileInfo, std::nullopt}, {Answer::reply(file.dump())});
  (*manager)->setParentFileInfo(FileInfo());
  run(theStore().dispatch(fileInfo("f1")));
  // Folder "0" is the root and is not asked for. The parent information set beforehand must be
  // gone, or the file would appear to lie in the folder of an earlier one.
  EXPECT_EQ(cloud().requestCount(), 1u);
  EXPECT_FALSE((*manager)->parentFileInfo());
  EXPECT_EQ(video().pdirFid, "0");

  cloud().script(Route{"GET", kFileInfo, std::nullopt},
                 {Answer::reply(R"({"status":200,"code":1,"message":"no such file"})")});
  run(theStore().dispatch(fileInfo("f2")));
  // An error envelope with HTTP 200 still counts as an answer: the manager is told and loses its
  // file information, while the store keeps the values of "f1".
  EXPECT_FALSE((*manager)->fileInfo());
  EXPECT_EQ((*manager)->fileInfoUpdates.size(), 2u);
  EXPECT_EQ(video().fid, "f1");
  auto failures = recordsNamed(kFileInfoCode, "视频信息加载失败");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].dimension1, "1");
  EXPECT_EQ(failures[0].dimension2, "f2");
  EXPECT_EQ(failures[0].data->at("b1"), "no such file");
  EXPECT_EQ(failures[0].data->at("b2"), "");

  cloud().script(Route{"GET", kFileInfo, std::nullopt},
                 {Answer::reply(R"({"status":400,"code":31001,"message":"expired"})", 400)});
  run(theStore().dispatch(fileInfo("f3")));
  failures = recordsNamed(kFileInfoCode, "视频信息加载失败");
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[1].dimension1, "31001");
  // For an HTTP error the record holds the whole body as its text, where the envelope case above
  // holds just the message. Both take the code from the body.
  EXPECT_EQ(failures[1].data->at("b1"), R"({"status":400,"code":31001,"message":"expired"})");
  // Still 2: an HTTP error leaves the manager alone, unlike the envelope error before it.
  EXPECT_EQ((*manager)->fileInfoUpdates.size(), 2u);
}

// ---- audio ----

Json audioEntry(const std::string& fid) {
  return {{"fid", fid}, {"file_name", fid + ".m4a"}, {"last_play_info", {{"time", 0}}}};
}

Answer audioList(std::vector<std::string> fids) {
  // Builds the answer for one half of the playlist. The entries keep the given order, and _count
  // follows the list.
  Json list = Json::array();
  for (const auto& fid : fids) list.push_back(audioEntry(fid));
  Json body = {{"status", 200},
               {"code", 0},
               {"data", list},
               {"metadata", {{"_size", 100}, {"_count", list.size()}}}};
  return Answer::reply(body.dump());
}

std::vector<std::string> fidsOf(const std::vector<AudioRequestDataList>& list) {
  // Reduces the entries to their ids so that ElementsAre can check the order and show it readably
  // on failure.
  std::vector<std::string> fids;
  for (const auto& item : list) fids.push_back(item.fid.value_or(""));
  return fids;
}

// Audio uses the same distance to the end as videos, but short files are resumed as well. With
// duration 300 the threshold is 5, and position 296 leaves 4, so it becomes 0.
TEST_F(EffectsTest, AudioInfoResumesWithoutTheMinuteFloor) {
  Json body = Json::parse(R"({"status":200,"code":0,"data":{"fid":"c","file_name":"c.m4a",
      "pdir_fid":"dir","audio_url":"http://127.0.0.1/c.m4a","duration":300,
      "last_play_info":{"time":296},"event_extra":{"play_progress":0},"file_source":"USER"}})");
  cloud().script(Route{"GET", kAudioPlay, std::nullopt}, {Answer::reply(body.dump())});
  const auto data = run(theStore().dispatch(audioInfo("c")));
  ASSERT_TRUE(data);
  EXPECT_EQ(data->lastPlayInfo->time, 0);
  EXPECT_EQ(video().fid, "c");
  EXPECT_EQ(video().pdirFid, "dir");

  body["data"]["last_play_info"]["time"] = 295;
  body["data"]["duration"] = 30;
  body["data"]["last_play_info"]["time"] = 20;
  cloud().script(Route{"GET", kAudioPlay, std::nullopt}, {Answer::reply(body.dump())});
  // 30 - 20 leaves 10 seconds, above the threshold of 5, so the position stays. A video this short
  // would start from the beginning.
  EXPECT_EQ(run(theStore().dispatch(audioInfo("c")))->lastPlayInfo->time, 20);

  body["data"].erase("audio_url");
  cloud().script(Route{"GET", kAudioPlay, std::nullopt}, {Answer::reply(body.dump())});
  EXPECT_FALSE(run(theStore().dispatch(audioInfo("c"))));
  cloud().script(Route{"GET", kAudioPlay, std::nullopt}, {Answer::reply(R"({"code":1})", 404)});
  EXPECT_FALSE(run(theStore().dispatch(audioInfo("c"))));
  // The two failed loads each report one event, in order: the answer without an address first,
  // then the HTTP error. Both give the caller no data and do not throw.
  const auto errors = (*performance)->exceptionEvents();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].type, "unknow");
  EXPECT_EQ(errors[1].type, "HTTPError");
}

TEST_F(EffectsTest, AudioPlaylistJoinsBothHalvesAroundTheCurrentAudio) {
  AudioRequestData current = AudioRequestData::fromJson(
      Json::parse(R"({"fid":"C","file_name":"C.m4a","pdir_fid":"dir","audio_url":"u",
      "last_play_info":{"time":0},"event_extra":{"play_progress":0}})"));
  // The two halves go to the same path and differ in the direction parameter. Scripting by that
  // parameter gives each half its answer whichever request arrives first.
  cloud().script(
      Route{"GET", kAudioList, std::pair{std::string("direction"), std::string("before")}},
      {audioList({"C", "X"})});
  cloud().script(
      Route{"GET", kAudioList, std::pair{std::string("direction"), std::string("after")}},
      {audioList({"C", "Z"})});
  run(theStore().dispatch(audioPlayList(current, true)));
  // Both halves contain the current audio C, and the joined list keeps it once, between X from
  // before and Z from after. That makes its index 1.
  EXPECT_THAT(fidsOf(theStore().state().audio.playList), ElementsAre("X", "C", "Z"));
  EXPECT_EQ(theStore().state().audio.idx, 1);
  const auto shown = sent("fact.exposure", "audio_playlist");
  ASSERT_EQ(shown.size(), 1u);
  // The number is that of the joined list, 3, and not the four entries received.
  EXPECT_EQ(shown[0], Json::parse(R"({"c":"function","d":"playlist","num":3})"));

  // An HTTP error in a half leaves the current audio alone.
  cloud().script(
      Route{"GET", kAudioList, std::pair{std::string("direction"), std::string("after")}},
      {Answer::reply(R"({"code":500})", 500)});
  run(theStore().dispatch(audioPlayList(current, true)));
  // One failed half is enough to give up the join: the single exception event below shows that
  // just one request failed, yet X is not kept either.
  EXPECT_THAT(fidsOf(theStore().state().audio.playList), ElementsAre("C"));
  EXPECT_EQ(theStore().state().audio.idx, 0);
  ASSERT_EQ((*performance)->exceptionEvents().size(), 1u);
  EXPECT_EQ((*performance)->exceptionEvents()[0].type, "HTTPError");

  // Without the playlist nothing is asked for.
  const std::size_t requests = cloud().requestCount();
  run(theStore().dispatch(audioPlayList(current, false)));
  EXPECT_EQ(cloud().requestCount(), requests);
  EXPECT_THAT(fidsOf(theStore().state().audio.playList), ElementsAre("C"));
  EXPECT_EQ(theStore().state().audio.idx, 0);

  // A current audio missing from the halves: index 0, nothing removed.
  cloud().script(
      Route{"GET", kAudioList, std::pair{std::string("direction"), std::string("before")}},
      {audioList({"X"})});
  cloud().script(
      Route{"GET", kAudioList, std::pair{std::string("direction"), std::string("after")}},
      {audioList({"Z"})});
  run(theStore().dispatch(audioPlayList(current, true)));
  // C is not added when neither half has it, and the index falls back to 0, which here is X.
  EXPECT_THAT(fidsOf(theStore().state().audio.playList), ElementsAre("X", "Z"));
  EXPECT_EQ(theStore().state().audio.idx, 0);
}

TEST_F(EffectsTest, InitializeAudioInfoLoadsThePlaylist) {
  MediaSource source;
  source.fid = "fid-audio-2";
  source.isAudio = true;
  const auto data = run(theStore().dispatch(initializeAudioInfo(source)));
  ASSERT_TRUE(data);
  EXPECT_EQ(data->fid, "fid-audio-2");
  // The audio itself is asked for first, then the two halves of the playlist, which need the
  // loaded audio as their centre.
  EXPECT_THAT(requestedPaths(), ElementsAre(kAudioPlay, kAudioList, kAudioList));
  EXPECT_FALSE(theStore().state().audio.playList.empty());
  EXPECT_THAT((*sorn)->actions, ElementsAre("api_init"));

  source.fid = std::nullopt;
  // A missing id throws and does not give an empty result, so a caller has to check the source
  // before it starts the load.
  EXPECT_THROW(run(theStore().dispatch(initializeAudioInfo(source))), std::invalid_argument);
}

// ---- initializeVideoPlayInfo ----

std::vector<std::string> windowCalls(app_test::FakeWindowServiceScope& window) {
  return window->calls;
}

TEST_F(EffectsTest, CloudFileGivesThePlayInfo) {
  // The load writes position and file name back into this object, so it must stay alive until the
  // task is done.
  MediaSource source;
  source.fid = "fid-video";
  auto options = std::make_shared<VideoSwitchOption>();
  const auto info = run(theStore().dispatch(initializeVideoPlayInfo(source, options)));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->url, cloud().baseUrl() + "/media/sample.mp4");
  EXPECT_EQ(info->position, 0);
  EXPECT_EQ(info->title, "sample.mp4");
  // The desktop's cookies and the one from the play answer reach the player as a single header;
  // without it the player would send neither.
  EXPECT_EQ(info->headers.at("cookie"), "a=1;play_token=p1");
  EXPECT_EQ(info->headers.at("referer"), Config::vornaUrl());
  EXPECT_EQ(info->supportsFormat, "fmp4");
  // The source holds the position as text, while the returned information has it as a number.
  EXPECT_EQ(source.position, "0");
  EXPECT_EQ(source.fileName, "sample.mp4");
  // The first two requests are the file and its folder; the play information comes after both.
  EXPECT_THAT(requestedPaths(), ElementsAre(kFileInfo, kFileInfo, kPlayInfoPlay));
  EXPECT_THAT((*manager)->seriesDataRequests, ElementsAre("fid-video"));
  EXPECT_THAT(windowCalls(*window), ElementsAre("setTitle(sample.mp4)"));
  EXPECT_THAT(exposures(), ElementsAre("resolution_panel", "top", "picture"));
  const auto panel = sent("fact.exposure", "resolution_panel").at(0);
  EXPECT_EQ(panel, Json::parse(R"({"c":"function","d":"resolution_panel",
      "resolution_list":"low|normal|high","resolution_num":3,"resolution_name":"normal",
      "position":"side"})"));
  // "1" goes with an answer that has seek previews. AVideoAfterACloudOneHasNoneOfItsPlayData shows
  // the "0" for videos without them.
  EXPECT_EQ(sent("fact.others", "play_preview").at(0), Json::parse(R"({"preview_result":"1"})"));
  EXPECT_THAT((*sorn)->actions, ElementsAre("api_init"));
}

TEST_F(EffectsTest, SharePreviewTakesThePreviewPath) {
  setDesktopCookieText("a=1");
  MediaSource source;
  source.fid = "fid-share";
  source.isSharePreview = true;
  const auto info = run(theStore().dispatch(initializeVideoPlayInfo(source, nullptr)));
  ASSERT_TRUE(info);
  // One request is all: no file information is fetched for a share preview, so the store's file id
  // checked below comes from the source itself.
  EXPECT_THAT(requestedPaths(), ElementsAre(kPreview));
  EXPECT_EQ(video().fid, "fid-share");
  EXPECT_EQ(video().pdirFid, "");
  EXPECT_EQ(theStore().state().episodeList->curFid, "fid-share");
  EXPECT_EQ(info->headers.at("cookie"), "a=1;share_token=s1");
}

TEST_F(EffectsTest, LocalFileGivesOneRawEntry) {
  // The path below is split by the rules of the platform. Forcing Windows makes "b.mkv" the last
  // part on whatever system the test runs.
  tulo::ScopedPlatformOverride windows(tulo::Platform::Windows);
  MediaSource source;
  source.fid = "";
  source.filePath = "C:\\a\\b.mkv";
  const auto info = run(theStore().dispatch(initializeVideoPlayInfo(source, nullptr)));
  ASSERT_TRUE(info);
  EXPECT_EQ(cloud().requestCount(), 0u);
  EXPECT_EQ(video().fileName, "b.mkv");
  // The values "-1" and "LOCAL" mark a file without a cloud folder, different from "0", the root
  // folder of the drive.
  EXPECT_EQ(video().pdirFid, "-1");
  EXPECT_EQ(video().fileSource, "LOCAL");
  ASSERT_EQ(video().data->size(), 1u);
  EXPECT_EQ(video().data->at(0).transStatus, "raw");
  EXPECT_EQ(video().data->at(0).accessable, true);
  EXPECT_EQ(info->url, "C:\\a\\b.mkv");
  EXPECT_EQ(info->position, 0);
  EXPECT_EQ(info->title, "b.mkv");
  const auto params = sent("fact.baseParams");
  // The parameters are sent in more than one message, so the test looks for each expected one
  // among them and leaves their order open.
  EXPECT_THAT(params, ::testing::Contains(Json::parse(R"({"v_mode":"page","v_title":"b.mkv"})")));
  EXPECT_THAT(params,
              ::testing::Contains(Json::parse(R"({"quality":"unknown","quality_status":"raw"})")));
}

// Only a cloud file's own answer brings play data: a share preview or a
// local file opened after a cloud video shows none of its preview frames.
TEST_F(EffectsTest, AVideoAfterACloudOneHasNoneOfItsPlayData) {
  const MediaSource preview = sharePreviewSource();
  const MediaSource local = localFileSource();
  for (const auto& [name, next] : {std::pair{"share preview", preview}, {"local file", local}}) {
    SCOPED_TRACE(name);
    // The cloud video is loaded anew in each round. The first round ends without play data, and
    // without this load the second would start with none and prove nothing.
    MediaSource cloudFile;
    cloudFile.fid = "fid-video";
    ASSERT_TRUE(run(theStore().dispatch(initializeVideoPlayInfo(cloudFile, nullptr))));
    ASSERT_TRUE(video().playData);
    ASSERT_TRUE(video().playData->seekPreviewData);
    EXPECT_EQ(sent("fact.others", "play_preview").back(), Json::parse(R"({"preview_result":"1"})"));

    // A copy, since the load writes into its source and `next` is constant.
    MediaSource source = next;
    EXPECT_TRUE(run(theStore().dispatch(initializeVideoPlayInfo(source, nullptr))));
    EXPECT_FALSE(video().playData);
    EXPECT_FALSE(videoManager().playData());
    EXPECT_EQ(sent("fact.others", "play_preview").back(), Json::parse(R"({"preview_result":"0"})"));
  }
}

TEST_F(EffectsTest, TranscodingAndMissingAddressGiveNoPlayInfo) {
  MediaSource source;
  source.fid = "f";
  // The entry is neither accessible nor finished. The load stops at 42004 before the window gets
  // its title and before any exposure is sent.
  scriptPlayBody(playBody(Json::array({entry("normal", "u", false, "transcoding")})));
  playing();
  EXPECT_FALSE(run(theStore().dispatch(initializeVideoPlayInfo(source, nullptr))));
  EXPECT_EQ(video().error->code, 42004);
  EXPECT_FALSE(video().isTranscoding);
  EXPECT_FALSE(video().isPlaying);
  EXPECT_TRUE(windowCalls(*window).empty());
  EXPECT_TRUE(exposures().empty());

  scriptPlayBody(playBody(Json::array({entry("normal", "")})));
  playing();
  EXPECT_FALSE(run(theStore().dispatch(initializeVideoPlayInfo(source, nullptr))));
  EXPECT_EQ(video().error->code, -2);
  EXPECT_FALSE(video().isPlaying);
  // This failure is found later than the one above: the panels have been reported and the position
  // written into the source by the time the load ends with -2.
  EXPECT_THAT(exposures(), ElementsAre("resolution_panel", "top", "picture"));
  EXPECT_EQ(sent("fact.others", "play_preview").size(), 1u);
  EXPECT_EQ(source.position, "0");
}

TEST_F(EffectsTest, NothingToPlayAndCancelledLoads) {
  MediaSource nothing;
  nothing.fid = "";
  // The outer check covers the type and the inner handler the text. The handler must throw again,
  // or the outer check would see no exception.
  EXPECT_THROW(
      {
        try {
          run(theStore().dispatch(initializeVideoPlayInfo(nothing, nullptr)));
        } catch (const std::invalid_argument& error) {
          EXPECT_STREQ(error.what(), "play info is invalid");
          throw;
        }
      },
      std::invalid_argument);
  // The source is turned down before anything happens: no request is sent and no panel is reset.
  EXPECT_EQ(cloud().requestCount(), 0u);
  EXPECT_TRUE(uiState->tasks.empty());

  // A switch cancelled while the play information loads gives nothing.
  MediaSource source;
  source.fid = "fid-video";
  auto options = std::make_shared<VideoSwitchOption>();
  // With no automatic reply the load stays waiting for the desktop's cookies, which leaves a
  // definite moment at which to cancel it.
  host.autoReplies.erase("sys.cookies");
  auto pending = start(theStore().dispatch(initializeVideoPlayInfo(source, options)));
  std::optional<app_test::FakeDesktopHost::Message> cookies;
  ASSERT_TRUE(pumpUntil([&] {
    for (const auto& message : host.messagesOf("base_req")) {
      if (message.event() == "sys.cookies") cookies = message;
    }
    return cookies.has_value();
  }));
  // The load shares this option and looks at the flag after the reply arrives, so the flag has to
  // be set before host.reply() below.
  options->isCancel = true;
  host.reply(cookies->id(), Json{{"str", "a=1"}});
  ASSERT_TRUE(pumpUntil([&] { return pending->done; }));
  EXPECT_FALSE(*pending->value);
  // The play information had been fetched, but a cancelled load must not touch the window, which
  // may already belong to the next video.
  EXPECT_TRUE(windowCalls(*window).empty());
}

TEST_F(EffectsTest, ANewFileResetsThePanelsAndTheSameFileKeepsThem) {
  MediaSource source;
  source.fid = "fid-video";
  run(theStore().dispatch(initializeVideoPlayInfo(source, nullptr)));
  // The first file counts as a new one too. The names are recorded by the UI scope in the order of
  // the resets.
  EXPECT_THAT(uiState->tasks, ElementsAre("resetVideoDocState", "resetVideoCourseState",
                                          "resetNote", "cleanAISummary"));
  uiState->tasks.clear();
  run(theStore().dispatch(initializeVideoPlayInfo(source, nullptr)));
  EXPECT_TRUE(uiState->tasks.empty());

  // In the panel style the series panel follows whether series apply.
  run(theStore().dispatch(updateWindowState({.windowStyle = WindowStyle::panel})));
  (*manager)->seriesEnabled = false;
  source.fid = "f2";
  run(theStore().dispatch(initializeVideoPlayInfo(source, nullptr)));
  EXPECT_THAT(uiState->tasks, ElementsAre("resetVideoDocState", "resetVideoCourseState",
                                          "resetNote", "cleanAISummary"));
  // The style was panel before the load. The manager reports that series do not apply to the new
  // file, so the window goes back to normal.
  EXPECT_EQ(theStore().state().window.windowStyle, WindowStyle::normal);
}

TEST_F(EffectsTest, ANewCloudFileIsCheckedForCoursewareAndGetsTheNote) {
  // Everything is granted and supported in this answer, so differences between the cases come from
  // the source alone.
  const Json check = {{"code", 0},
                      {"data",
                       {{"grant_status", true},
                        {"courseware", {{"entry_support", true}, {"submit_support", true}}}}}};
  noteCloud().script(Route{"GET", "/ai/check", std::nullopt}, {Answer::reply(check.dump())});
  struct Case {
    std::string name;
    MediaSource source;
    bool checked;
    bool tab;
    std::string noteFid;
    std::string noteId;
  };
  MediaSource cloudFile;
  cloudFile.fid = "fid-video";
  MediaSource launched = cloudFile;
  launched.noteId = "doc-launch";
  const MediaSource preview = sharePreviewSource();
  const MediaSource local = localFileSource();
  // The cases build on each other, so their order matters. The repeated file must directly follow
  // the first one. The launch note uses the same id again, but after the preview and the local
  // file it counts as a new file and is set up once more.
  const Case cases[] = {
      {"cloud file", cloudFile, true, true, "fid-video", ""},
      // The same file again is neither checked nor set up again.
      {"same file again", cloudFile, false, false, "", ""},
      {"share preview", preview, true, true, "", ""},
      {"local file", local, false, false, "", ""},
      {"launch note", launched, true, true, "fid-video", "doc-launch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The panels' resets are recorded here, not run: the slices start afresh.
    theStore().dispatch(note::NoteResetAction{});
    theStore().dispatch(course::CourseResetAction{});
    // The service keeps the requests of all cases; this mark lets the loop below look at those of
    // the current case alone.
    const std::size_t before = noteCloud().requestCount();
    MediaSource source = c.source;
    ASSERT_TRUE(run(theStore().dispatch(initializeVideoPlayInfo(source, nullptr))));
    // The check may still be running when the load returns, so the test waits for it before
    // reading the requests and the course state.
    ASSERT_TRUE(pumpUntil([] { return course::courseSupportChecksInFlight() == 0; }));
    std::vector<std::string> asked;
    const auto received = noteCloud().requests();
    for (std::size_t i = before; i < received.size(); ++i) {
      const auto& request = received[i];
      if (request.path == "/ai/check")
        asked.push_back(request.queryValue("video_fid").value_or(""));
    }
    EXPECT_EQ(asked,
              c.checked ? std::vector<std::string>{*c.source.fid} : std::vector<std::string>{});
    const auto& support = theStore().state().course->support;
    EXPECT_EQ(support.has_value() && support->showTab, c.tab);
    const NoteState& note = *theStore().state().note;
    EXPECT_EQ(note.fid, c.noteFid);
    // The note is offered exactly when it was given a file: a share preview is checked for
    // courseware but gets no note.
    EXPECT_EQ(note.supportEntry, !c.noteFid.empty());
    // No web view plugin is registered here: the panel only toasts.
    EXPECT_FALSE(note.supportContent);
    EXPECT_EQ(note.noteId, c.noteId);
  }
}

// ---- inheritance store ----

TEST_F(EffectsTest, SavedChoicesAreStoredPerKeyAndLoadedOnce) {
  // Written before the manager is first used, because the stored choices are loaded once. The
  // number under "bad" is not a choice and is skipped without losing the entries next to it.
  run(sharedPreferences().put("user-select-options",
                              R"({"S0_S0":{"resolution":"high"},"bad":3,"dir":{"resolution":"4k",
                              "audioTrack":{"title":"t","language":"en"}}})"));
  auto& inherit = VideoUserInheritManager::instance();
  // The manager loads the file in the background, so a choice asked for at once may not be there
  // yet.
  ASSERT_TRUE(pumpUntil([&] { return inherit.getUserSelectOptions("dir").has_value(); }));
  EXPECT_EQ(inherit.getUserSelectOptions("S0_S0")->resolution, "high");
  EXPECT_FALSE(inherit.getUserSelectOptions("bad"));
  EXPECT_EQ(inherit.getUserSelectOptions("dir")->audioTrack->language, "en");
  EXPECT_FALSE(inherit.getUserSelectOptions(std::nullopt));

  run(inherit.saveUserSelectOptions("S1_S1", "2k"));
  const auto saved = run(sharedPreferences().get<std::string>("user-select-options"));
  const Json stored = Json::parse(std::get<std::string>(saved));
  // Saving writes the whole set back: the new choice with its unset tracks as null, the earlier
  // ones unchanged, and without the entry that could not be read.
  EXPECT_EQ(stored.at("S1_S1").dump(),
            R"({"resolution":"2k","audioTrack":null,"subtitleTrack":null})");
  EXPECT_EQ(stored.at("dir").at("audioTrack").dump(), R"({"title":"t","language":"en"})");
  EXPECT_FALSE(stored.contains("bad"));
  const auto records = recordsNamed(kUserSelectOptions, "更新用户选项");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].dimension1, "S1_S1");
  EXPECT_EQ(records[0].dimension2, "2k");
  EXPECT_EQ(records[0].dimension3, "null");
  EXPECT_EQ(records[0].dimension4, "null");
}

TEST_F(EffectsTest, ChoicesAreSavedButNotAppliedWithTheResolutionSwitchOff) {
  // This switch stops just the use of a saved resolution; the ones for folders and series stay on.
  configure({{"tulo_inherit_resolution_enable", switchValue(false)}});
  EXPECT_TRUE(VideoUserInheritCMS::enableInheritInSameDir());
  EXPECT_TRUE(VideoUserInheritCMS::enableInheritInSeries());
  EXPECT_FALSE(VideoUserInheritCMS::enableInheritResolution());
  // Read once: a later change of the configuration is not seen.
  CMSServiceShared().setConfigData(JsonMap());
  EXPECT_FALSE(VideoUserInheritCMS::enableInheritResolution());

  run(VideoUserInheritManager::instance().saveUserSelectOptions("S1_S1", "super"));
  (*manager)->scriptedOptions = VideoUserInheritManager::instance().getUserSelectOptions("S1_S1");
  ASSERT_TRUE((*manager)->scriptedOptions);
  scriptPlayBody(playBody(Json::array({entry("normal"), entry("super")})));
  EXPECT_TRUE(run(theStore().dispatch(playInfo("f", VideoFromType::main, nullptr))));
  // "super" would be index 1. Index 0, the answer's "normal", shows that the choice was saved and
  // found but not applied.
  EXPECT_EQ(video().defaultIdx, 0);
}

}  // namespace
}  // namespace vorna
