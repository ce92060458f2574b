/*
 * Tests the series and folder video lists at three levels: model parsing and getters, the
 * in-memory cache, and the two services running against a scripted fake cloud. The cloud tests
 * follow one path: script or hold an answer, drive a service call with run() or start(), then
 * check both the service's state and the requests the cloud received. Held answers fix the order
 * in which overlapping calls finish. The series cache and the remote configuration outlive a
 * single test, so fixtures and tests reset them around their use.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cloud_test_base.h"
#include "recording_startup.h"
#include "vorna_video_paly/biz/episode/biz_episode_service.h"
#include "vorna_video_paly/biz/series/data_service.h"
#include "vorna_video_paly/biz/series/series_cache.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/cms.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/widgets/toast.h"

namespace {

using namespace std::chrono_literals;
using fake_cloud::Answer;
using fake_cloud::Route;
using ::testing::ElementsAre;
using vorna::Json;

// Requests are picked out by exact path. The series videos and the folder listing differ in little
// more than the leading version number, so a request to one is not counted for the other.
constexpr char kTabs[] = "/1/clouddrive/series/tab/list";
constexpr char kVideos[] = "/2/clouddrive/file/current/list";
constexpr char kFolder[] = "/1/clouddrive/file/current/list";

// No check is made that the file opened: a wrong name gives an empty string here, and the failure
// shows up later as a body that cannot be parsed.
std::string fixture(const std::string& name) {
  std::ifstream file(std::string(FAKE_CLOUD_FIXTURES) + "/" + name);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Wraps data in the envelope of a successful answer. Tests that want a malformed payload use it
// too, so that the payload alone, and not the status, makes the answer fail.
std::string page(const Json& data) {
  return Json{{"status", 200}, {"code", 0}, {"data", data}}.dump();
}
const std::string kFailed = R"({"status":500,"code":500,"message":"busy"})";

// The query names in the order sent, without the common parameters that the
// request service adds to every call.
std::vector<std::string> keys(const fake_cloud::ReceivedRequest& request) {
  static const std::vector<std::string> common = {"pexa_param_str", "fr", "pr", "ve"};
  std::vector<std::string> names;
  for (const auto& pair : request.query) {
    if (std::find(common.begin(), common.end(), pair.first) == common.end())
      names.push_back(pair.first);
  }
  return names;
}

// The series list holds pointers read through fid(), while the folder overload below reads plain
// records; both reduce a list to its ids so that order and content are compared together.
std::vector<std::string> fids(const vorna::SeriesVideoList& videos) {
  std::vector<std::string> out;
  for (const auto& video : videos) out.push_back(video->fid());
  return out;
}
std::vector<std::string> fids(const std::vector<vorna::CloudEpisodeFileInfo>& records) {
  std::vector<std::string> out;
  for (const auto& record : records) out.push_back(record.fid);
  return out;
}

// Nests the list the way the configuration delivers it: the key holds an array whose first object
// has items, whose first object has value. The SeriesCMS reset follows the new data, so call this
// before the first isBackupSrc() that should see it.
void configureBackupSources(const Json& list) {
  vorna::JsonMap config;
  config["cms_cloud_series_tab_backup_source_list"] =
      Json::array({{{"items", Json::array({{{"value", list}}})}}});
  vorna::CMSServiceShared().setConfigData(config);
  vorna::SeriesCMS::resetForTesting();
}

// ---- models -------------------------------------------------------------

TEST(SeriesModelTest, TabKeysPathsAndChains) {
  // The name stays "2023" in each case, so the keys differ only through the id and the level.
  auto key = [](std::string tabId, std::optional<int> level) {
    vorna::CloudVideoSeriesTab tab;
    tab.tabId = std::move(tabId);
    tab.level = level;
    tab.name = "2023";
    return tab.uniqueKey();
  };
  // A tab id wins over the level: "t1" at level 2 gives "t1-2023". Without an id the level is the
  // prefix, "2:2023", and a missing level is spelled "null" instead of being left out.
  EXPECT_EQ(key("", 2), "2:2023");
  EXPECT_EQ(key("t1", 2), "t1-2023");
  EXPECT_EQ(key("", std::nullopt), "null:2023");

  auto a = vorna::CloudVideoSeriesTab::fromJson(
      Json::parse(R"({"name":"A","sub_tabs":[{"name":"B","sub_tabs":[{"name":"C","level":3}]}]})"));
  auto b = a->subTabs.at(0);
  auto c = b->subTabs.at(0);
  // The path reads from the root down, while the parent chain starts at the tab itself and climbs:
  // C, B, A. Parents are held weakly, so the root must stay alive while either is read.
  EXPECT_EQ(c->tabPath(), "A/B/C");
  EXPECT_THAT(c->parentTabChain(), ElementsAre(c, b, a));
  EXPECT_FALSE(a->selected);
  // An empty object is valid input: the name falls back to an empty string and the level stays
  // unset instead of becoming 0.
  auto bare = vorna::CloudVideoSeriesTab::fromJson(Json::object());
  EXPECT_EQ(bare->name, "");
  EXPECT_FALSE(bare->selected);
  EXPECT_FALSE(bare->level.has_value());
}

TEST(SeriesModelTest, VideoGettersAndThePlayPosition) {
  auto video = vorna::CloudVideoTabSeriesVideo::fromJson(
      Json::parse(R"({"fid":"v1","file_name":"a.mp4","duration":0})"));
  // A zero duration must give 0 and not a division by zero.
  EXPECT_EQ(video->playPercent(), 0);

  struct Case {
    std::int64_t duration;
    std::int64_t set;
    std::int64_t stored;
  };
  // The position is clamped to the range 0 to duration: with 300, -3 is stored as 0, 500 as 300,
  // and 120 is kept.
  for (const Case& c : {Case{300, -3, 0}, Case{300, 500, 300}, Case{300, 120, 120}}) {
    auto item =
        vorna::CloudVideoTabSeriesVideo::fromJson(Json{{"fid", "v"}, {"duration", c.duration}});
    auto holder = item->json;  // another holder of the same item
    // The item starts without last_play_info, so the setter has to create it, and it must do so
    // inside the shared JSON. If it replaced the item's JSON with a new object, holder would still
    // show the old content.
    item->setLastPlayPos(c.set);
    EXPECT_EQ((*holder)["last_play_info"]["time"], c.stored) << c.set;
    EXPECT_EQ(item->lastPlayPos(), c.stored);
  }
  auto watched = vorna::CloudVideoTabSeriesVideo::fromJson(
      Json::parse(R"({"duration":200,"last_play_info":{"time":50}})"));
  // 50 of 200 is 0.25: the result is a fraction, not a number out of 100.
  EXPECT_DOUBLE_EQ(watched->playPercent(), 0.25);

  struct Shape {
    int rotate;
    bool vertical;
  };
  // The stored frame is 1920 by 1080, so it is wide as it stands. A quarter turn either way, 90 or
  // 270, swaps the sides and makes it vertical; 0 leaves it wide.
  for (const Shape& s : {Shape{90, true}, Shape{270, true}, Shape{0, false}}) {
    auto item = vorna::CloudVideoTabSeriesVideo::fromJson(
        Json{{"video_width", 1920}, {"video_height", 1080}, {"video_rotate", s.rotate}});
    EXPECT_EQ(item->isVerticalVideo(), s.vertical) << s.rotate;
  }
}

TEST(SeriesModelTest, BackupSourcesComeFromTheRemoteConfiguration) {
  // The file count arrives as the string "7" and is still read as a number.
  vorna::SeriesInfo info = vorna::SeriesInfo::fromJson(Json{{"source", "qq"}, {"file_num", "7"}});
  EXPECT_EQ(info.count, 7);
  // With no configuration the built-in choice applies, and "qq" counts as a backup source. A
  // configured list replaces that choice instead of adding to it: once only "wx" is listed, "qq"
  // no longer counts.
  vorna::CMSServiceShared().setConfigData(vorna::JsonMap());
  vorna::SeriesCMS::resetForTesting();
  EXPECT_TRUE(info.isBackupSrc());
  configureBackupSources(Json::array({"wx"}));
  EXPECT_FALSE(info.isBackupSrc());
  // Puts the empty configuration back, so that the "wx" list does not decide the sort order or
  // time bounds in later tests.
  vorna::CMSServiceShared().setConfigData(vorna::JsonMap());
  vorna::SeriesCMS::resetForTesting();
}

TEST(SeriesModelTest, EpisodeRecordsReadSizesAndDurations) {
  auto record = vorna::CloudEpisodeFileInfo::fromJson(
      Json::parse(R"({"fid":"f","file_name":"a.mp4","size":0,"total_size":5000,"duration":90})"));
  // A size of 0 gives way to total_size, and the duration goes from 90 to 90000, seconds to
  // milliseconds. The raw JSON keeps the field as it was received.
  EXPECT_EQ(record.size, 5000);
  EXPECT_EQ(record.duration, 90000);
  EXPECT_EQ((*record.rawJson)["total_size"], 5000);
}

TEST(SeriesCacheTest, TheFortyFirstEntryDropsTheTwentyOldest) {
  // The clock is declared before the scope that uses it, so it is destroyed after it.
  tulo::ManualClock clock;
  tulo::ScopedClock scope(clock);
  vorna::CacheManager cache;
  // The contents do not matter here, since eviction goes by key and age; each part is a
  // placeholder response.
  auto value = [] {
    return vorna::CacheValue{
        vorna::CloudVideoSeriesTabListResp(vorna::CloudResponse::unknow()),
        vorna::CloudVideoSeriesTabVideoListResp(vorna::CloudResponse::unknow()),
        vorna::CloudVideoSeriesTabVideoListResp(vorna::CloudResponse::unknow())};
  };
  // Advancing the clock after each insertion gives each entry its own save time, so which ones are
  // oldest is never a tie.
  for (int i = 0; i < 41; ++i) {
    cache.set(vorna::CacheKey("s", "f" + std::to_string(i)), value());
    clock.advance(1ms);
  }
  // Going past 40 removes 20 entries at once: 41 - 20 = 21, so f0 to f19 are gone and f20 to f40
  // remain.
  EXPECT_EQ(cache.size(), 21u);
  EXPECT_EQ(cache.find(vorna::CacheKey("s", "f19")), nullptr);
  EXPECT_NE(cache.find(vorna::CacheKey("s", "f20")), nullptr);
  EXPECT_NE(cache.find(vorna::CacheKey("s", "f40")), nullptr);
  // An equal key replaces the value but keeps the first key object, its
  // place and its save time: the entry is still among the oldest.
  const auto firstTime = cache.entries().front().first.saveTime;
  clock.advance(5ms);
  cache.set(vorna::CacheKey("s", "f20"), value());
  EXPECT_EQ(cache.entries().front().first.fid, "f20");
  EXPECT_EQ(cache.entries().front().first.saveTime, firstTime);
  // Twenty more bring the 21 entries back to 41 and trigger the second removal, which takes f20 to
  // f39. Had the replacement of f20 refreshed its age, f20 would have survived and f40 would have
  // been dropped.
  for (int i = 41; i < 61; ++i) {
    cache.set(vorna::CacheKey("s", "f" + std::to_string(i)), value());
    clock.advance(1ms);
  }
  EXPECT_EQ(cache.size(), 21u);
  EXPECT_EQ(cache.find(vorna::CacheKey("s", "f20")), nullptr);
  EXPECT_NE(cache.find(vorna::CacheKey("s", "f40")), nullptr);
}

// ---- against fake_cloud ---------------------------------------------------

class SeriesDataTest : public app_test::CloudTestBase {
 protected:
  // The shared cache is emptied before and after each test because opening a series shows its
  // cached copy before any answer arrives. An entry left by another test would pass for loaded
  // data.
  void SetUp() override {
    CloudTestBase::SetUp();
    cloud().loadRoutes(std::string(FAKE_CLOUD_FIXTURES) + "/routes.json", FAKE_CLOUD_FIXTURES);
    vorna::SeriesCMS::resetForTesting();
    vorna::sharedCache().clear();
  }
  void TearDown() override {
    vorna::sharedCache().clear();
    CloudTestBase::TearDown();
    vorna::SeriesCMS::resetForTesting();
  }
  // Returns copies in the order the cloud received them, so at(0) is the first request to that
  // path and back() the latest. Calls made earlier in the same test are included.
  std::vector<fake_cloud::ReceivedRequest> requestsTo(const std::string& path) const {
    std::vector<fake_cloud::ReceivedRequest> found;
    for (auto& request : cloud().requests()) {
      if (request.path == path) found.push_back(request);
    }
    return found;
  }
  // Runs a whole load to its end. The last two arguments matter for the page anchor: a series
  // sorted by name sends "03.mp4" as cur_value, and a backup series sends the time.
  void load(vorna::DataService& data, std::string series = "s1", std::string fid = "v3") {
    run(data.initData(std::move(series), std::move(fid), "03.mp4", 1684000000000));
  }
};

TEST_F(SeriesDataTest, TheTabListBodyKeepsItsOrderAndTheSentTabLosesItsSubTabs) {
  // The tab is shared with the caller, and sub_tabs is erased from that very object, not from a
  // copy. Pass a separate copy if the sub tabs are still needed after the call.
  auto tab = std::make_shared<Json>(Json::parse(R"({"tab_id":"t1","sub_tabs":[{"name":"x"}]})"));
  vorna::SeriesTabListArgs args{true, tab};
  auto answer = run(vorna::requestSeriesTabList("v3", "s1", args));
  EXPECT_FALSE(answer.isFail());
  EXPECT_FALSE(tab->contains("sub_tabs"));
  auto body = Json::parse(requestsTo(kTabs).at(0).body);
  std::vector<std::string> names;
  for (auto& [name, value] : body.items()) names.push_back(name);
  // The names are compared in sequence, so a new body field has to be placed deliberately. The
  // true in args is what adds fetch_video_update_at, sent as 1.
  EXPECT_THAT(names, ElementsAre("series_id", "size", "support_tab_level", "cur_fid", "tab",
                                 "fetch_video_update_at"));
  EXPECT_EQ(body["size"], 10);
  EXPECT_EQ(body["support_tab_level"], 3);
  EXPECT_EQ(body["tab"], Json::parse(R"({"tab_id":"t1"})"));
  EXPECT_EQ(body["fetch_video_update_at"], 1);

  // Without args the optional fields are left out altogether, not sent as null or 0.
  run(vorna::requestSeriesTabList("v3", "s1"));
  auto plain = Json::parse(requestsTo(kTabs).at(1).body);
  EXPECT_FALSE(plain.contains("tab"));
  EXPECT_FALSE(plain.contains("fetch_video_update_at"));
}

TEST_F(SeriesDataTest, TheVideoPageQueryKeepsItsOrder) {
  vorna::SeriesVideoListArgs anchor{"v3", "03.mp4"};
  auto answer = run(vorna::requestSeriesTabVideoList(
      "after", 200, 100, std::vector<std::string>{"d1", "d2"}, "s1", "l_shot_at:desc", anchor));
  EXPECT_EQ(answer.total, 5);
  EXPECT_EQ(answer.toString(), "v3:2");
  // An unset bound, an empty folder list and an empty anchor each drop their query names, leaving
  // the six fixed ones. In particular, pdir_fids is not sent as an empty value.
  run(vorna::requestSeriesTabVideoList("before", std::nullopt, std::nullopt,
                                       std::vector<std::string>{}, "s1", "file_name:asc", {}));
  auto sent = requestsTo(kVideos);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_THAT(keys(sent[0]),
              ElementsAre("_size", "series_id", "direction", "_sort", "cat", "_fetch_total",
                          "cur_fid", "cur_value", "pdir_fids", "min_lshot_at", "max_lshot_at"));
  EXPECT_EQ(sent[0].queryValue("_size"), "25");
  EXPECT_EQ(sent[0].queryValue("pdir_fids"), "d1,d2");
  EXPECT_EQ(sent[0].queryValue("_fetch_total"), "1");
  EXPECT_THAT(keys(sent[1]),
              ElementsAre("_size", "series_id", "direction", "_sort", "cat", "_fetch_total"));
}

TEST_F(SeriesDataTest, FailedAndMalformedAnswersKeepTheDefaultsAndThePreviousData) {
  vorna::DataService data;
  load(data);
  ASSERT_EQ(data.tabs.size(), 2u);
  struct Case {
    const char* name;
    std::string body;
    int status;
  };
  // The second case is a successful answer whose tabs hold a number. One element of the wrong type
  // fails the whole answer, so no half-read list reaches the caller.
  for (const Case& c : {Case{"failed", kFailed, 500},
                        Case{"non-object tab", page(Json{{"tabs", Json::array({1})}}), 200}}) {
    cloud().script(Route{"POST", kTabs, std::nullopt}, {Answer::reply(c.body, c.status)});
    auto answer = run(vorna::requestSeriesTabList("v3", "s1"));
    EXPECT_TRUE(answer.isFail()) << c.name;
    EXPECT_TRUE(answer.tabs.empty()) << c.name;
    EXPECT_FALSE(answer.seriesInfo) << c.name;
    // The direct request above shows an empty failed answer; this checks that the service does not
    // copy that emptiness over the two tabs and the series it already has.
    load(data);
    EXPECT_EQ(data.tabs.size(), 2u) << c.name;
    EXPECT_EQ(data.seriesInfo->seriesId, "s1") << c.name;
  }
  // The same rule for videos: a list holding a string instead of an object fails the answer and
  // leaves the list empty.
  cloud().script(
      Route{"GET", kVideos, std::make_pair(std::string("direction"), std::string("after"))},
      {Answer::reply(page(Json{{"list", Json::array({"v9"})}}))});
  auto videos = run(vorna::requestSeriesTabVideoList("after", std::nullopt, std::nullopt,
                                                     std::nullopt, "s1", "file_name:asc", {}));
  EXPECT_TRUE(videos.isFail());
  EXPECT_TRUE(videos.list.empty());
}

TEST_F(SeriesDataTest, ALoadSelectsTheMarkedTabsAndListsBeforeCurrentAfter) {
  vorna::DataService data;
  load(data);
  // selectTab() gives the deepest selected tab, C, while oneSelectTab() and twoSelectTab() give
  // its ancestors on the first and second level.
  auto selected = data.selectTab();
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->name, "C");
  EXPECT_EQ(data.oneSelectTab()->name, "A");
  EXPECT_EQ(data.twoSelectTab()->name, "B");
  EXPECT_THAT(fids(selected->videos), ElementsAre("v1", "v2", "v3", "v4", "v5"));
  // The map key is the tab's uniqueKey(), here the id "t3" and the name "C".
  EXPECT_EQ(data.videosByTab.count("t3-C"), 1u);
  std::vector<std::string> names;
  for (auto& tab : data.allTabs()) names.push_back(tab->name);
  // The tabs are flattened depth first, each parent before its children: A, B, C, then B2 and
  // finally Z.
  EXPECT_THAT(names, ElementsAre("A", "B", "C", "B2", "Z"));
  // Z is known to have sub tabs although none are loaded yet, as the flattened list shows;
  // fetchSubTabs() gets them on demand.
  EXPECT_TRUE(data.tabs[1]->hasSubTabs);
  auto sent = requestsTo(kVideos);
  // One load sends two page requests, after first and then before, although the joined list puts
  // the before part in front.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].queryValue("direction"), "after");
  EXPECT_EQ(sent[1].queryValue("direction"), "before");
  EXPECT_EQ(sent[0].queryValue("_sort"), "file_name:asc");
  EXPECT_EQ(sent[0].queryValue("cur_value"), "03.mp4");
  EXPECT_EQ(sent[0].queryValue("pdir_fids"), "d3");
  EXPECT_FALSE(sent[0].queryValue("min_lshot_at"));
  EXPECT_FALSE(sent[0].queryValue("max_lshot_at"));
  EXPECT_EQ(vorna::sharedCache().size(), 1u);
}

TEST_F(SeriesDataTest, ABackupSeriesSendsItsMonthBoundsAndSortsByCaptureTime) {
  vorna::DataService data;
  load(data, "s-backup");
  ASSERT_TRUE(data.isBackupSrc());
  auto sent = requestsTo(kVideos);
  ASSERT_EQ(sent.size(), 2u);
  // Both directions must carry the same bounds and sort. Because the sort is by capture time, the
  // anchor value is the time given to load(), 1684000000000, which lies between the two bounds,
  // and not the file name.
  for (const auto& request : sent) {
    EXPECT_EQ(request.queryValue("_sort"), "l_shot_at:desc");
    EXPECT_EQ(request.queryValue("min_lshot_at"), "1683000000000");
    EXPECT_EQ(request.queryValue("max_lshot_at"), "1685000000000");
    EXPECT_EQ(request.queryValue("cur_value"), "1684000000000");
  }
}

TEST_F(SeriesDataTest, ASeriesWithoutTabsGetsADefaultTab) {
  cloud().script(
      Route{"POST", kTabs, std::nullopt},
      {Answer::reply(page(Json{{"series_info", {{"series_id", "s1"}}}, {"tabs", Json::array()}}))});
  vorna::DataService data;
  load(data);
  // An empty tab list still leaves one tab to hold the videos. It takes the series id as its tab
  // id, and its request names no folders, so pdir_fids is absent.
  ASSERT_TRUE(data.defaultTab);
  EXPECT_EQ(data.defaultTab->tabId, "s1");
  EXPECT_THAT(data.allTabs(), ElementsAre(data.defaultTab));
  EXPECT_THAT(fids(data.defaultTab->videos), ElementsAre("v1", "v2", "v3", "v4", "v5"));
  auto next = run(data.findNextVideo("v2"));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->fid(), "v3");
  EXPECT_FALSE(requestsTo(kVideos).at(0).queryValue("pdir_fids"));
}

TEST_F(SeriesDataTest, TheSecondOpeningShowsTheCachedSeriesBeforeItsAnswers) {
  vorna::DataService first;
  load(first);
  cloud().script(
      Route{"POST", kTabs, std::nullopt},
      {Answer::held("tabs",
                    page(Json{{"series_info", {{"series_id", "s1"}, {"series_name", "New"}}},
                              {"tabs", Json::array()}}))});
  vorna::DataService data;
  // The time differs from the first load's, yet the cached copy is found: the cache key consists
  // of the series and the file only.
  auto loading = start(data.initData("s1", "v3", "03.mp4", 0));
  // Nothing has been pumped since start(), and the tab answer is still held, so the name "Show"
  // and the five videos can only come from the cache.
  ASSERT_TRUE(data.seriesInfo);
  EXPECT_EQ(data.seriesInfo->seriesName, "Show");
  EXPECT_THAT(fids(data.selectTab()->videos), ElementsAre("v1", "v2", "v3", "v4", "v5"));
  cloud().release("tabs");
  ASSERT_TRUE(pumpUntil([&] { return loading->done; }));
  EXPECT_EQ(data.seriesInfo->seriesName, "New");
}

TEST_F(SeriesDataTest, FindNextVideoPagesOnceAtATabsEnd) {
  const auto after = std::make_pair(std::string("direction"), std::string("after"));
  struct Case {
    const char* name;
    Json list;
    std::optional<std::string> next;
    std::size_t size;
  };
  for (const Case& c : {Case{"a page", Json::array({{{"fid", "v6"}}, {{"fid", "v7"}}}), "v6", 7},
                        Case{"an empty page", Json::array(), std::nullopt, 5}}) {
    // The after answers are used in order: the first serves load() and the second the page that
    // findNextVideo() asks for. The before request still goes to the default routes.
    cloud().script(Route{"GET", kVideos, after}, {Answer::reply(fixture("series_after.json")),
                                                  Answer::reply(page(Json{{"list", c.list}}))});
    vorna::DataService data;
    load(data);
    // The request log also holds the previous case's calls, so the check below counts from here:
    // exactly one more request, even when the page is empty.
    const auto before = requestsTo(kVideos).size();
    auto next = run(data.findNextVideo("v5"));
    // A page of v6 and v7 is appended, 5 + 2 = 7, and its first video is the answer. An empty page
    // gives no next video and leaves the five in place.
    EXPECT_EQ(next ? std::optional(next->fid()) : std::nullopt, c.next) << c.name;
    EXPECT_EQ(data.selectTab()->videos.size(), c.size) << c.name;
    auto sent = requestsTo(kVideos);
    ASSERT_EQ(sent.size(), before + 1) << c.name;
    EXPECT_EQ(sent.back().queryValue("cur_fid"), "v5");
    EXPECT_EQ(sent.back().queryValue("cur_value"), "05.mp4");
    // An unknown or empty id has no position in the list, so the result is empty and does not fall
    // back to the first video.
    EXPECT_FALSE(run(data.findNextVideo("nope"))) << c.name;
    EXPECT_FALSE(run(data.findNextVideo(""))) << c.name;
  }
}

TEST_F(SeriesDataTest, FindNextVideoWaitsForARunningLoad) {
  cloud().script(Route{"POST", kTabs, std::nullopt},
                 {Answer::held("tabs", fixture("series_tab_list.json"))});
  vorna::DataService data;
  auto loading = start(data.initData("s1", "v3", "03.mp4", 0));
  // Asked while no tab is loaded. Answering at once would report that there is no next video;
  // instead the call stays pending until the load is done and then finds v4.
  auto next = start(data.findNextVideo("v3"));
  ASSERT_TRUE(pumpUntil([&] { return cloud().heldCount("tabs") == 1; }));
  EXPECT_FALSE(next->done);
  cloud().release("tabs");
  ASSERT_TRUE(pumpUntil([&] { return next->done; }));
  EXPECT_TRUE(loading->done);
  ASSERT_TRUE(*next->value);
  EXPECT_EQ((*next->value)->fid(), "v4");
}

TEST_F(SeriesDataTest, SwitchingAndSubTabs) {
  vorna::DataService data;
  load(data);
  auto b2 = data.tabs[0]->subTabs[1];
  // Selecting B2 clears B and C but keeps A selected, because A is also B2's parent. The selection
  // always forms one path from the root.
  run(data.switchToTab(b2));
  std::vector<std::string> selected;
  for (auto& tab : data.allTabs()) {
    if (tab->selected) selected.push_back(tab->name);
  }
  EXPECT_THAT(selected, ElementsAre("A", "B2"));
  EXPECT_EQ(data.selectTab(), b2);
  EXPECT_THAT(fids(b2->videos), ElementsAre("v3", "v4", "v5"));
  auto first = requestsTo(kVideos).back();
  EXPECT_EQ(first.queryValue("pdir_fids"), "d4");
  // A tab opened by switching starts from its first page, so no anchor file is sent; only the
  // folder, d4, is.
  EXPECT_FALSE(first.queryValue("cur_fid"));

  cloud().script(
      Route{"POST", kTabs, std::nullopt},
      {Answer::reply(page(Json{{"tabs", Json::array({{{"name", "Z1"}, {"selected", true}}})}}))});
  auto z = data.tabs[1];
  run(data.fetchSubTabs("v3", z));
  ASSERT_EQ(z->subTabs.size(), 1u);
  EXPECT_EQ(z->subTabs[0]->parent.lock(), z);
  // The answer marks Z1 as selected, but the mark is dropped: fetching sub tabs must not move the
  // selection away from B2.
  EXPECT_FALSE(z->subTabs[0]->selected);
  EXPECT_EQ(Json::parse(requestsTo(kTabs).back().body)["tab"]["tab_id"], "t9");
}

TEST_F(SeriesDataTest, AnOlderSlowerLoadAppliesNothing) {
  // Only the request whose series_id is "old" is held, so the newer load can finish first while
  // the older one waits.
  cloud().script(
      Route{"POST", kTabs, std::make_pair(std::string("series_id"), std::string("old"))},
      {Answer::held("old",
                    page(Json{{"series_info", {{"series_id", "old"}}},
                              {"tabs", Json::array({{{"name", "Old"}, {"selected", true}}})}}))});
  vorna::DataService data;
  auto older = start(data.initData("old", "x1", "x.mp4", 0));
  ASSERT_TRUE(pumpUntil([&] { return cloud().heldCount("old") == 1; }));
  auto newer = start(data.initData("s1", "v3", "03.mp4", 0));
  ASSERT_TRUE(pumpUntil([&] { return newer->done; }));
  cloud().release("old");
  ASSERT_TRUE(pumpUntil([&] { return older->done; }));
  // Gives any work queued by the late answer a chance to run, so that the checks below would
  // notice it. The late answer must change neither the shown series nor the shared cache.
  pumpBriefly();
  EXPECT_EQ(data.seriesInfo->seriesId, "s1");
  EXPECT_EQ(data.selectTab()->name, "C");
  EXPECT_EQ(vorna::sharedCache().size(), 1u);
  EXPECT_EQ(vorna::sharedCache().find(vorna::CacheKey("old", "x1")), nullptr);
}

// ---- the folder ------------------------------------------------------------

class FolderEpisodeTest : public SeriesDataTest {};

TEST_F(FolderEpisodeTest, AListingIsBeforeCurrentAfterInFolderOrder) {
  vorna::BizEpisodeService service;
  run(service.initEpisode(vorna::CloudFileSceneInfo("f3", "dir", "03.mp4")));
  EXPECT_THAT(fids(service.episodes), ElementsAre("f1", "f2", "f3", "f4", "f5"));
  // Index 3 is f4, so this also shows that sizes are read for files from the after page.
  EXPECT_EQ(service.episodes[3].size, 5000);
  auto sent = requestsTo(kFolder);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_THAT(keys(sent[0]),
              ElementsAre("pdir_fid", "name_space", "cur_fid", "_sort", "_size", "_fetch_total",
                          "cur_value", "cat", "direction", "task_type", "entry_src"));
  EXPECT_EQ(sent[0].queryValue("_size"), "26");
  EXPECT_EQ(sent[0].queryValue("task_type"), "5,6");
  EXPECT_EQ(sent[0].queryValue("entry_src"), "1");
  EXPECT_EQ(sent[0].queryValue("cur_fid"), "f3");
  EXPECT_EQ(sent[0].queryValue("cur_value"), "03.mp4");
  EXPECT_EQ(sent[1].queryValue("direction"), "before");
  // Both directions are anchored on the same file, f3. The current file must still appear once in
  // the joined list, between the two pages.
  EXPECT_EQ(sent[1].queryValue("cur_fid"), "f3");
  EXPECT_TRUE(run(service.ready()));
}

TEST_F(FolderEpisodeTest, AFirstFileHasNothingBefore) {
  // Only the before direction is scripted, so the after page comes from the default routes and the
  // list starts with the current file.
  cloud().script(
      Route{"GET", kFolder, std::make_pair(std::string("direction"), std::string("before"))},
      {Answer::reply(page(Json{{"list", Json::array()}}))});
  vorna::BizEpisodeService service;
  run(service.initEpisode(vorna::CloudFileSceneInfo("f3", "dir", "03.mp4")));
  EXPECT_THAT(fids(service.episodes), ElementsAre("f3", "f4", "f5"));
}

TEST_F(FolderEpisodeTest, FindNextVideo) {
  const auto after = std::make_pair(std::string("direction"), std::string("after"));
  cloud().script(Route{"GET", kFolder, after},
                 {Answer::reply(fixture("folder_after.json")),
                  Answer::reply(page(Json{{"list", Json::array()}})),
                  Answer::reply(page(Json{{"list", Json::array({{{"fid", "f6"}}})}}))});
  vorna::BizEpisodeService service;
  run(service.initEpisode(vorna::CloudFileSceneInfo("f3", "dir", "03.mp4")));
  EXPECT_EQ(run(service.findNextVideo("f3"))->fid, "f4");
  // This must not use up a scripted answer. If an unknown id asked for a page, it would take the
  // empty one, and the next call for f5 would already get f6.
  EXPECT_FALSE(run(service.findNextVideo("unknown")));
  EXPECT_FALSE(run(service.findNextVideo("f5")));  // an empty page
  auto paged = requestsTo(kFolder).back();
  EXPECT_EQ(paged.queryValue("cur_fid"), "f5");
  EXPECT_EQ(paged.queryValue("cur_value"), "05.mp4");
  // An empty page is not remembered as the end of the folder: asking again for f5 sends a new
  // request and finds the file that has since appeared.
  EXPECT_EQ(run(service.findNextVideo("f5"))->fid, "f6");
}

TEST_F(FolderEpisodeTest, TheNextFileIsACopyThatLeavesTheListWhole) {
  vorna::BizEpisodeService service;
  run(service.initEpisode(vorna::CloudFileSceneInfo("f3", "dir", "03.mp4")));
  // Asked again by the prepared handler and by the completion.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // If the record were moved out of the list, the first round would pass and a later one would
    // find a hollow entry; hence several rounds, and the check of f4 in the list at the end.
    auto next = run(service.findNextVideo("f3"));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->fid, "f4");
    EXPECT_EQ(next->rawJson->value("file_name", ""), "04.mp4");
  }
  EXPECT_THAT(fids(service.episodes), ElementsAre("f1", "f2", "f3", "f4", "f5"));
  EXPECT_EQ(service.episodes[3].rawJson->value("fid", ""), "f4");
}

TEST_F(FolderEpisodeTest, AnOlderSlowerListingAddsNothing) {
  // Matched by folder, so only the listing of "old" waits. When it arrives late, neither its file
  // o1 nor its scene may replace those of "dir".
  cloud().script(
      Route{"GET", kFolder, std::make_pair(std::string("pdir_fid"), std::string("old"))},
      {Answer::held("old", page(Json{{"cur", {{"fid", "o1"}}}, {"list", Json::array()}}))});
  vorna::BizEpisodeService service;
  auto older = start(service.initEpisode(vorna::CloudFileSceneInfo("o1", "old", "o.mp4")));
  ASSERT_TRUE(pumpUntil([&] { return cloud().heldCount("old") == 1; }));
  auto newer = start(service.initEpisode(vorna::CloudFileSceneInfo("f3", "dir", "03.mp4")));
  ASSERT_TRUE(pumpUntil([&] { return newer->done; }));
  cloud().release("old");
  ASSERT_TRUE(pumpUntil([&] { return older->done; }));
  pumpBriefly();
  EXPECT_THAT(fids(service.episodes), ElementsAre("f1", "f2", "f3", "f4", "f5"));
  EXPECT_EQ(service.scene->pdirFid, "dir");
}

TEST_F(FolderEpisodeTest, AFailedSwitchShowsThePlayAddressToast) {
  auto manager = app_test::startupVideoManager();
  app_test::installVideoManager(manager);
  // This state is shared between tests, so it is reset both before the first toast and after the
  // last.
  vorna::internal::resetCommonUtilState();
  // The failing switch goes first, so the second round also shows that a successful one leaves no
  // toast on screen.
  for (bool switched : {false, true}) {
    manager->switchResult = switched;
    // Each round has its own view, created before the dispatch so that it is there when the toast
    // is raised.
    vorna::VnToastWidget view;
    vorna::CloudEpisodeFileInfo record;
    record.fid = "f4";
    run(vorna::store().dispatch(vorna::selectEpisode(record)));
    // The toast is checked 300 ms after the dispatch and must be gone 3000 ms later; the manual
    // clock makes both waits immediate.
    clock.advance(300ms);
    EXPECT_EQ(view.shown(), !switched);
    if (!switched) {
      EXPECT_EQ(view.text(), "获取播放地址失败");
    }
    clock.advance(3000ms);
    EXPECT_FALSE(view.shown());
  }
  ASSERT_EQ(manager->switches.size(), 2u);
  EXPECT_EQ(manager->switches[0].first, "f4");
  // An episode picked through the store is recorded with this origin whether or not the switch
  // succeeds.
  EXPECT_EQ(manager->switches[0].second.from, vorna::VideoFromType::nextDialogPlay);
  app_test::removeVideoManager();
  vorna::internal::resetCommonUtilState();
}

}  // namespace
