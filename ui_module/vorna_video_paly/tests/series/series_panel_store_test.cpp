// The series panel's own store and its thunks, on the manual clock, against
// the local cloud-drive service, with a video manager that records its
// switches.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cloud_test_base.h"
#include "video_manager_faces.h"
#include "vorna_video_paly/biz/episode/biz_episode_service.h"
#include "vorna_video_paly/biz/series/data_service.h"
#include "vorna_video_paly/biz/series/series_cache.h"
#include "vorna_video_paly/biz/series/series_page_store.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"

namespace {

using fake_cloud::Answer;
using fake_cloud::Route;
using ::testing::ElementsAre;
using vorna::Json;

// Used both to script answers and to count requests, so a test can prove that a tab load was
// shared or skipped.
constexpr char kTabs[] = "/1/clouddrive/series/tab/list";
// Lists of a series are paged through this path. The folder paging test scripts a path that
// differs in its leading version number.
constexpr char kVideos[] = "/2/clouddrive/file/current/list";

// Copy assignment of the file records is deleted (their maps hold const
// keys): put a copy in place instead.

std::string page(const Json& data) {
  // Wraps a payload in the success envelope that the scripted answers share.
  return Json{{"status", 200}, {"code", 0}, {"data", data}}.dump();
}
// Returns the file's text unparsed, so that it can be sent as a held answer body. A file that
// cannot be opened yields an empty string, not an exception.
std::string fixture(const std::string& name) {
  std::ifstream file(std::string(FAKE_CLOUD_FIXTURES) + "/" + name);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Reduces the records to their ids in list order, so one matcher checks content and order
// together.
std::vector<std::string> fids(const vorna::SeriesVideoList& videos) {
  std::vector<std::string> out;
  for (const auto& video : videos) out.push_back(video->fid());
  return out;
}
std::vector<std::string> names(const vorna::SeriesTabList& tabs) {
  std::vector<std::string> out;
  for (const auto& tab : tabs) out.push_back(tab->name);
  return out;
}

// Despite its name it also builds the records of playing files. What matters then is the parent
// id, by which the folder test tells a file in the root from one in a folder.
vorna::FileInfo folderRecord(std::string name, std::string pdirFid = "") {
  vorna::FileInfo info;
  info.fid = "dir";
  info.fileName = std::move(name);
  info.pdirFid = std::move(pdirFid);
  return info;
}

// Fixture with one fake video manager, one panel store and a count of the store's notifications.
// Tests load the manager's data or episode service first and then dispatch refreshPanel, which
// copies the result into the panel's state; loading alone leaves that state as it was.
class SeriesPanelStoreTest : public app_test::CloudTestBase {
 protected:
  void SetUp() override {
    CloudTestBase::SetUp();
    cloud().loadRoutes(std::string(FAKE_CLOUD_FIXTURES) + "/routes.json", FAKE_CLOUD_FIXTURES);
    // The CMS settings and the shared cache outlive a test, so they are cleared here and again in
    // TearDown. Otherwise a list cached by one test could answer the load of the next.
    vorna::SeriesCMS::resetForTesting();
    vorna::sharedCache().clear();
    app_test::installVideoManager(manager);
    play("s1", "v3");
    // Built after the manager is installed, because the store built without an argument takes its
    // data service from that manager.
    panel = vorna::buildVideoSeriesPageStore();
    changes = panel->container().subscribe([this](const auto&) { ++notified; });
  }
  // Undoes SetUp from the inside out: the subscription, whose callback counts into this fixture,
  // goes before the store, and the store before the manager whose data service it uses.
  void TearDown() override {
    changes.reset();
    panel.reset();
    app_test::removeVideoManager();
    vorna::sharedCache().clear();
    CloudTestBase::TearDown();
    vorna::SeriesCMS::resetForTesting();
  }
  // Changes what the manager says is playing without going through a switch, so the recorded
  // switches stay empty until a thunk causes one.
  void play(std::string seriesId, std::string fid) {
    vorna::MediaSource source;
    source.seriesId = std::move(seriesId);
    source.fid = std::move(fid);
    vorna::internal::setMediaSource(*manager, source);
  }
  void loadSeries() { run(manager->dataService()->initData("s1", "v3", "03.mp4", 0)); }
  void loadFolder() {
    run(manager->episodeService()->initEpisode(vorna::CloudFileSceneInfo("f3", "dir", "03.mp4")));
  }
  template <class T>
  T dispatch(vorna::SeriesPageDataThunkOf<T> thunk) {
    // Runs the thunk to its end and hands back its value. The overload below does the same for
    // thunks without a result.
    return run(panel->dispatch(std::move(thunk)));
  }
  void dispatch(vorna::SeriesPageThunk thunk) { run(panel->dispatch(std::move(thunk))); }
  std::size_t requestsTo(const std::string& path) const {
    std::size_t count = 0;
    for (const auto& request : cloud().requests()) count += request.path == path;
    return count;
  }
  const vorna::CloudVideoSeriesPageState& state() const { return panel->state(); }
  // Lets the panel store's listeners hear of the last dispatches.
  int notifications() {
    // Listeners hear of a state change later than the dispatch that made it. Without this pump a
    // count taken right after a dispatch could miss its notification.
    pumpBriefly();
    return notified;
  }

  // The kit's video manager, which records the switches.
  std::shared_ptr<app_test::FakeVideoManager> manager =
      std::make_shared<app_test::FakeVideoManager>();
  std::unique_ptr<vorna::VideoSeriesPageStore> panel;
  // Declared after the store so that it is also destroyed first if TearDown has not released it.
  vorna::VideoSeriesPageStore::Container::Subscription changes;
  int notified = 0;
};

TEST_F(SeriesPanelStoreTest, RefreshWaitsForTheRunningLoadAndSharesTheTabs) {
  // Holding the tab answer keeps the load unfinished, which gives the refresh something to wait
  // for.
  cloud().script(Route{"POST", kTabs, std::nullopt},
                 {Answer::held("tabs", fixture("series_tab_list.json"))});
  auto loading = start(manager->dataService()->initData("s1", "v3", "03.mp4", 0));
  auto refreshing = start(panel->dispatch(vorna::series::refreshPanel()));
  // One held request for two running tasks shows that the refresh joins the load instead of asking
  // for the tabs itself.
  ASSERT_TRUE(pumpUntil([&] { return cloud().heldCount("tabs") == 1; }));
  EXPECT_FALSE(refreshing->done);
  EXPECT_TRUE(state().oneTabList.empty());
  cloud().release("tabs");
  ASSERT_TRUE(pumpUntil([&] { return refreshing->done; }));
  ASSERT_TRUE(loading->done);

  const vorna::DataService& data = *manager->dataService();
  // The tabs are the data service's objects; the lists are the panel's own.
  EXPECT_EQ(state().oneTabList, data.tabs);
  // These lists hold shared pointers, so equality here means the very same tab objects and not
  // just equal names.
  EXPECT_EQ(state().twoTabList, data.twoTabs());
  EXPECT_EQ(state().threeTabList, data.threeTabs());
  EXPECT_THAT(names(state().twoTabList), ElementsAre("B", "B2"));
  EXPECT_EQ(state().selectTab(), data.selectTab());
  EXPECT_THAT(fids(state().videoList), ElementsAre("v1", "v2", "v3", "v4", "v5"));
  ASSERT_TRUE(state().playingVideo);
  // v3 is third in the list, hence index 2. The comparison is by pointer: the panel plays the
  // listed object itself, so a position written to one is seen in the other.
  EXPECT_EQ(state().playingVideo, data.selectTab()->videos.at(2));
  EXPECT_EQ(state().series->seriesName, "Show");
}

TEST_F(SeriesPanelStoreTest, SeriesModeFallsBackForThePlayingItemAndTheHeader) {
  loadSeries();
  struct Case {
    const char* name;
    std::string playing;
    bool keepSeriesInfo;
    std::optional<vorna::FileInfo> parent;
    std::string playingFid;
    std::optional<std::string> header;
  };
  // The order of the cases matters, because the series record dropped in the third is still gone
  // in the fourth. A header comes from the series record, else from the parent folder, else there
  // is none. A playing file outside the list still gives a non-null item, with an id of no listed
  // video.
  const Case cases[] = {
      {"loaded", "v2", true, std::nullopt, "v2", "Show"},
      {"not loaded", "zz", true, std::nullopt, "", "Show"},
      {"parent folder", "v3", false, folderRecord("Movies"), "v3", "Movies"},
      {"no header", "v3", false, std::nullopt, "v3", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    play("s1", c.playing);
    if (!c.keepSeriesInfo) manager->dataService()->seriesInfo.reset();
    manager->setParentFileInfo(c.parent);
    dispatch(vorna::series::refreshPanel());
    ASSERT_TRUE(state().playingVideo);
    EXPECT_EQ(state().playingVideo->fid(), c.playingFid);
    EXPECT_EQ(state().series ? std::optional(state().series->seriesName) : std::nullopt, c.header);
  }
  // The stand-in item equals no listed video.
  play("s1", "zz");
  // The cases above left the data service without its series record, so the series is loaded
  // again.
  loadSeries();
  dispatch(vorna::series::refreshPanel());
  for (const auto& video : state().videoList) EXPECT_FALSE(*video == *state().playingVideo);
}

TEST_F(SeriesPanelStoreTest, FolderModeListsTheEpisodesUnderTheFoldersName) {
  loadFolder();
  struct Case {
    const char* name;
    std::optional<vorna::FileInfo> file;
    std::optional<vorna::FileInfo> parent;
    std::optional<std::string> header;
  };
  // Both are records of the playing file and differ in the parent id alone. "0" gives the fixed
  // root title without any parent record, while "dir" needs the parent's record for its name.
  vorna::FileInfo inRoot = folderRecord("03.mp4", "0");
  vorna::FileInfo inFolder = folderRecord("03.mp4", "dir");
  // The last case shows that a parent record is not enough: without the file's own record there is
  // no header.
  const Case cases[] = {
      {"root", inRoot, std::nullopt, "文件"},
      {"folder", inFolder, folderRecord("Movies"), "Movies"},
      {"folder without its record", inFolder, std::nullopt, std::nullopt},
      {"no file record", std::nullopt, folderRecord("Movies"), std::nullopt},
  };
  play("", "f4");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager->setFileInfo(c.file);
    manager->setParentFileInfo(c.parent);
    dispatch(vorna::series::refreshPanel());
    EXPECT_EQ(state().series ? std::optional(state().series->seriesName) : std::nullopt, c.header);
    EXPECT_TRUE(state().oneTabList.empty());
    EXPECT_THAT(fids(state().videoList), ElementsAre("f1", "f2", "f3", "f4", "f5"));
    ASSERT_TRUE(state().playingVideo);
    EXPECT_EQ(state().playingVideo->fid(), "f4");
  }
  play("", "elsewhere");
  dispatch(vorna::series::refreshPanel());
  EXPECT_FALSE(state().playingVideo);
}

TEST_F(SeriesPanelStoreTest, PlayVideoSwitchesOnlyToAnotherVideo) {
  loadSeries();
  dispatch(vorna::series::refreshPanel());
  // Taken after the refresh has been heard, so any later increase comes from playVideo.
  const int before = notifications();
  // Another object for the playing file: equal by its file id.
  dispatch(
      vorna::series::playVideo(vorna::CloudVideoTabSeriesVideo::fromJson(Json{{"fid", "v3"}})));
  EXPECT_EQ(notifications(), before);
  EXPECT_TRUE(manager->switches.empty());

  // The copied pointer keeps the record alive across the dispatch and allows the identity check
  // that follows.
  auto fourth = state().videoList.at(3);
  dispatch(vorna::series::playVideo(fourth));
  EXPECT_EQ(state().playingVideo, fourth);
  ASSERT_EQ(manager->switches.size(), 1u);
  EXPECT_EQ(manager->switches[0].first, "v4");
  EXPECT_EQ(manager->switches[0].second.fileName, "04.mp4");
  EXPECT_EQ(manager->switches[0].second.from, vorna::VideoFromType::seriesPanel);
}

TEST_F(SeriesPanelStoreTest, RefreshPlayingVideoClampsThePositionIntoTheItem) {
  auto item = vorna::CloudVideoTabSeriesVideo::fromJson(Json{{"fid", "v3"}, {"duration", 300}});
  // The position is limited to the range from 0 to the item's duration: 500 becomes 300, −2
  // becomes 0 and 120 stays.
  for (auto [position, stored] : {std::pair{500, 300}, std::pair{-2, 0}, std::pair{120, 120}}) {
    dispatch(vorna::series::refreshPlayingVideo(item, position));
    // Read from the test's own pointer: the thunk writes the position into the item it was given,
    // not into a copy.
    EXPECT_EQ(item->lastPlayPos(), stored) << position;
    EXPECT_EQ(state().playingVideo, item);
  }
  const int before = notifications();
  // A null item is ignored. It neither clears the playing item nor wakes the listeners.
  dispatch(vorna::series::refreshPlayingVideo(nullptr, 10));
  EXPECT_EQ(notifications(), before);
  EXPECT_EQ(state().playingVideo, item);
}

TEST_F(SeriesPanelStoreTest, HoverLoadsSubTabsOnceAndOnlyWhenDue) {
  loadSeries();
  dispatch(vorna::series::refreshPanel());
  auto& data = *manager->dataService();
  auto loaded = data.tabs[0];            // "A": its sub-tabs came with the list
  auto leaf = data.tabs[0]->subTabs[1];  // "B2": has none
  auto lazy = data.tabs[1];              // "Z": has some, not loaded yet
  const auto sentBefore = requestsTo(kTabs);
  // Neither tab has anything to fetch, yet the thunk still finishes with the tab it was given, so
  // a caller can open the column in the same way.
  for (const auto& tab : {loaded, leaf}) {
    EXPECT_EQ(dispatch(vorna::series::hoverOnTab(tab)), tab) << tab->name;
  }
  EXPECT_EQ(requestsTo(kTabs), sentBefore);

  // The held answer leaves the tab in its fetching state long enough for a second hover to meet
  // it.
  cloud().script(Route{"POST", kTabs, std::nullopt},
                 {Answer::held("sub", page(Json{{"tabs", Json::array({{{"name", "Z1"}}})}}))});
  auto first = start(panel->dispatch(vorna::series::hoverOnTab(lazy)));
  ASSERT_TRUE(pumpUntil([&] { return cloud().heldCount("sub") == 1; }));
  EXPECT_TRUE(lazy->fetchingSubTabs);
  // Runs to its end while the first request is still held: a hover on a tab that is being fetched
  // returns at once instead of waiting or asking again.
  EXPECT_EQ(dispatch(vorna::series::hoverOnTab(lazy)), lazy);
  cloud().release("sub");
  ASSERT_TRUE(pumpUntil([&] { return first->done; }));
  EXPECT_EQ(*first->value, lazy);
  EXPECT_FALSE(lazy->fetchingSubTabs);
  EXPECT_THAT(names(lazy->subTabs), ElementsAre("Z1"));
  EXPECT_EQ(requestsTo(kTabs), sentBefore + 1);
  // The request names the playing file.
  const auto last = cloud().requests().back();
  EXPECT_EQ(Json::parse(last.body)["cur_fid"], "v3");

  // A null tab is a caller's error and is thrown when the thunk runs, unlike the null item that
  // refreshPlayingVideo ignores.
  EXPECT_THROW(dispatch(vorna::series::hoverOnTab(nullptr)), std::invalid_argument);
}

TEST_F(SeriesPanelStoreTest, SwitchToTabSendsTheNewSelection) {
  loadSeries();
  dispatch(vorna::series::refreshPanel());
  // A copy of the pointers from before the switch, so the later comparison shows that switching
  // replaced no tab object.
  const vorna::SeriesTabList shownBefore = state().twoTabList;
  auto b2 = manager->dataService()->tabs[0]->subTabs[1];
  dispatch(vorna::series::switchToTab(b2));
  EXPECT_EQ(state().twoSelectTab(), b2);
  EXPECT_EQ(state().selectTab(), b2);
  // B2 has no sub-tabs, so the third level that belonged to the earlier selection must disappear.
  EXPECT_TRUE(state().threeTabList.empty());
  EXPECT_EQ(state().twoTabList, shownBefore);  // the same tab objects
  EXPECT_THAT(fids(state().videoList), ElementsAre("v3", "v4", "v5"));
  EXPECT_EQ(state().videoList, b2->videos);
}

TEST_F(SeriesPanelStoreTest, LoadMoreAnchorsOnTheEndsAndInsertsThePage) {
  loadSeries();
  dispatch(vorna::series::refreshPanel());
  auto tab = state().selectTab();
  struct Case {
    bool before;
    const char* direction;
    const char* anchor;
    const char* added;
  };
  // The anchor is the video at the end being extended: the first one for "before", the last one
  // for "after". Each new page joins at that same end, so the order of the list holds.
  for (const Case& c : {Case{true, "before", "v1", "v0"}, Case{false, "after", "v5", "v6"}}) {
    SCOPED_TRACE(c.direction);
    cloud().script(
        Route{"GET", kVideos, std::make_pair(std::string("direction"), std::string(c.direction))},
        {Answer::reply(page(Json{{"list", Json::array({{{"fid", c.added}}})}}))});
    dispatch(vorna::series::loadMoreVideo(c.before, tab));
    const auto sent = cloud().requests().back();
    EXPECT_EQ(sent.queryValue("cur_fid"), c.anchor);
    EXPECT_EQ((c.before ? state().videoList.front() : state().videoList.back())->fid(), c.added);
  }
  EXPECT_THAT(fids(state().videoList), ElementsAre("v0", "v1", "v2", "v3", "v4", "v5", "v6"));

  // An empty page changes nothing, so the listeners are not woken and the list stays at its seven
  // videos.
  cloud().script(
      Route{"GET", kVideos, std::make_pair(std::string("direction"), std::string("after"))},
      {Answer::reply(page(Json{{"list", Json::array()}}))});
  const int before = notifications();
  dispatch(vorna::series::loadMoreVideo(false, tab));
  EXPECT_EQ(notifications(), before);
  EXPECT_EQ(state().videoList.size(), 7u);
}

TEST_F(SeriesPanelStoreTest, FolderPagingListsEveryEpisode) {
  loadFolder();
  play("", "f3");
  dispatch(vorna::series::refreshPanel());
  cloud().script(Route{"GET", "/1/clouddrive/file/current/list",
                       std::make_pair(std::string("direction"), std::string("after"))},
                 {Answer::reply(page(Json{{"list", Json::array({{{"fid", "f6"}}})}}))});
  // Folder mode has no tabs, so null is the proper argument here. The new page extends the episode
  // list, which the panel then shows whole.
  dispatch(vorna::series::loadMoreVideo(false, nullptr));
  EXPECT_THAT(fids(state().videoList), ElementsAre("f1", "f2", "f3", "f4", "f5", "f6"));
}

TEST_F(SeriesPanelStoreTest, EachPanelHasItsOwnStoreAndDataThunksNeedTheDataService) {
  loadSeries();
  // Both stores share the manager's data service but not their state, so refreshing one panel
  // leaves the other's list empty.
  auto other = vorna::buildVideoSeriesPageStore();
  dispatch(vorna::series::refreshPanel());
  EXPECT_FALSE(state().videoList.empty());
  EXPECT_TRUE(other->state().videoList.empty());
  EXPECT_EQ(other->dataService(), manager->dataService());

  // Without a data service a store can still be built. The thunks that need one fail with
  // logic_error when they run, not when the store is made.
  auto bare = vorna::buildVideoSeriesPageStore(nullptr);
  EXPECT_THROW(run(bare->dispatch(vorna::series::refreshPanel())), std::logic_error);
  // Plain thunks need no data service.
  auto item = vorna::CloudVideoTabSeriesVideo::fromJson(Json{{"fid", "v1"}});
  run(bare->dispatch(vorna::series::refreshPlayingVideo(item, 0)));
  EXPECT_EQ(bare->state().playingVideo, item);
}

}  // namespace
