// The series panel offscreen on the manual clock: its first load, paging,
// rows, back-to-top, folder button, guide bubble and the video manager's
// notifications, over the local cloud-drive service with a fake desktop
// application for the statistics and the host requests; and the tab pop-up.

#include "video_manager_faces.h"
#include "vorna_video_paly/biz/series/series_panel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cloud_test_base.h"
#include "fake_desktop_host.h"
#include "recording_bridge_services.h"
#include "tulo/event_loop.h"
#include "tulo/message_hub.h"
#include "tulo/platform.h"
#include "tulo/ui/binding.h"
#include "vorna_video_paly/args.h"
#include "vorna_video_paly/biz/series/data_service.h"
#include "vorna_video_paly/biz/series/series_backup_list.h"
#include "vorna_video_paly/biz/series/series_cache.h"
#include "vorna_video_paly/biz/series/series_layout.h"
#include "vorna_video_paly/biz/series/series_list_view.h"
#include "vorna_video_paly/biz/series/series_normal_video.h"
#include "vorna_video_paly/biz/series/series_tablist.h"
#include "vorna_video_paly/bridge/bridge.h"
#include "vorna_video_paly/component/lottie_view.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/cms.h"
#include "vorna_video_paly/utils/shared_preferences.h"

namespace {

using namespace std::chrono_literals;
using fake_cloud::Answer;
using fake_cloud::Route;
using vorna::Json;

// Both the initial load and later paging use this path; the direction in the query tells the two
// ends apart.
constexpr char kPanelVideos[] = "/2/clouddrive/file/current/list";
constexpr char kPanelTabs[] = "/1/clouddrive/series/tab/list";

// `time` is the watched position in seconds, so time against duration decides a row's history text
// and the status reported for a click.
Json item(const std::string& fid, int duration = 300, int time = 0) {
  // Shot mid-June (in every time zone).
  return Json{{"fid", fid},
              {"file_name", fid + ".mp4"},
              {"duration", duration},
              {"l_shot_at", 1718452800000},
              {"last_play_info", {{"time", time}}}};
}
// `cur` is the record of the file the page is anchored on and is sent just when given. The total
// of 40 stays the same whatever the list holds; the panel reports the number of videos it has
// loaded.
Json videoPage(Json list, std::optional<Json> cur = std::nullopt) {
  Json data{{"list", std::move(list)}};
  if (cur) data["cur"] = *cur;
  return Json{{"status", 200}, {"code", 0}, {"metadata", {{"_total", 40}}}, {"data", data}};
}

// The kit's video manager, playing; it records its switches and pauses.
std::shared_ptr<app_test::FakeVideoManager> seriesVideoManager() {
  auto manager = std::make_shared<app_test::FakeVideoManager>();
  manager->playing = true;
  manager->bizArgs.emplace(vorna::JsonMap{});
  return manager;
}

// Fixture for a whole panel. Requests go to the local cloud service, while statistics and host
// requests cross the message hub to the fake desktop host. A test calls loadSeries, then
// mountPanel, then acts and settles before it checks, since much of the panel's work runs from
// posted events.
class SeriesPanelTest : public app_test::CloudTestBase {
 protected:
  void SetUp() override {
    CloudTestBase::SetUp();
    // A fatal failure in SetUp skips the test body, so no test runs with a preferences path in a
    // directory that does not exist.
    ASSERT_TRUE(dir.isValid());
    clock.advance(24h);
    vorna::Bridge::setInstance(bridge);
    vorna::Store::setFactory(nullptr);
    // A preferences file in a fresh directory makes each test start with no record of a guide
    // bubble already shown. It persists across two mounts within one test.
    vorna::SharedPreferencesHelper::setInstance(std::make_shared<vorna::SharedPreferencesHelper>(
        dir.filePath("preferences.json").toStdString()));
    auto launch = std::make_shared<vorna::Args>();
    launch->parse({"--uid=u1"});
    vorna::Args::setInstance(launch);
    vorna::SeriesCMS::resetForTesting();
    vorna::sharedCache().clear();
    cloud().loadRoutes(std::string(FAKE_CLOUD_FIXTURES) + "/routes.json", FAKE_CLOUD_FIXTURES);
    app_test::installVideoManager(manager);
    // The same size as the panel, so "beyond the window height" means an offset above 700.
    window->windowSize = {354, 700};
  }
  void TearDown() override {
    // Let a page load still on its way end while the service is up.
    if (screen && panel) {
      // The clock is manual, so the wait after a page would never run out by itself. Each round
      // moves time on by 50 ms until the panel reports that it is done.
      pumpUntil([&] {
        settle();
        if (panel->loadingMore()) clock.advance(50ms);
        return !panel->loadingMore();
      });
    }
    // Destroying the screen also destroys the panel, its child. This has to happen while the
    // manager, the bridge and the other globals below are still in place.
    screen.reset();
    settle();
    app_test::removeVideoManager();
    vorna::sharedCache().clear();
    vorna::Args::setInstance(nullptr);
    vorna::SharedPreferencesHelper::setInstance(nullptr);
    vorna::Store::setFactory(nullptr);
    vorna::Bridge::setInstance(nullptr);
    CloudTestBase::TearDown();
  }

  // Loads a series of 25 videos (v1 ... v25, playing `fid`) into the data
  // service.
  void loadSeries(const std::string& seriesId = "s1", const std::string& fid = "v3") {
    // The 22 videos after v3, together with v3 itself and the two before it, make 25. v3 is sent
    // as the anchor record, half watched at 150 of 300 seconds.
    Json after = Json::array();
    for (int i = 4; i <= 25; ++i) after.push_back(item("v" + std::to_string(i)));
    cloud().script(Route{"GET", kPanelVideos, std::pair{"direction", "after"}},
                   {Answer::reply(videoPage(after, item("v3", 300, 150)).dump())});
    // The page before the anchor is listed nearest first, v2 and then v1, and the panel shows it
    // turned round. v2 is watched to its end and v1 for one second.
    cloud().script(
        Route{"GET", kPanelVideos, std::pair{"direction", "before"}},
        {Answer::reply(videoPage(Json::array({item("v2", 300, 300), item("v1", 300, 1)})).dump())});
    vorna::MediaSource source;
    source.fid = fid;
    source.fileName = fid + ".mp4";
    source.seriesId = seriesId;
    vorna::internal::setMediaSource(*manager, source);
    // A new data service on each call keeps a second load within one test from reusing the lists
    // of the first; the episode service is kept.
    manager->setSeriesLists(vorna::makeVideoSeriesLists(std::make_shared<vorna::DataService>(),
                                                        manager->episodeService()));
    run(manager->dataService()->initData(seriesId, fid, fid + ".mp4", 1684000000000));
    // Paging finds nothing more unless a test scripts a page.
    for (const char* direction : {"before", "after"}) {
      // Replaces the answers of the initial load. Otherwise the first scroll near an end would
      // receive those same videos again.
      cloud().script(Route{"GET", kPanelVideos, std::pair{"direction", direction}},
                     {Answer::reply(videoPage(Json::array()).dump())});
    }
  }
  void settle() {
    // Delivering one event can post another on either queue, so a single pass may leave work
    // behind. Three rounds let such chains finish.
    for (int round = 0; round < 3; ++round) {
      tulo::drainPostedEvents();
      QCoreApplication::processEvents();
    }
  }
  vorna::SeriesPanel* mountPanel() {
    screen = std::make_unique<QWidget>();
    screen->resize(354, 700);
    // The side area's dark ground.
    QPalette dark = screen->palette();
    dark.setColor(QPalette::Window, QColor(0x10, 0x10, 0x12));
    screen->setPalette(dark);
    screen->setAutoFillBackground(true);
    // The panel belongs to `screen`. The fixture's pointer just observes it and is valid as long
    // as the screen lives.
    panel = new vorna::SeriesPanel(screen.get());
    panel->setGeometry(0, 0, 354, 700);
    screen->show();
    settle();
    // The load needs answers from the local service, so settling once is not enough. The loop
    // keeps delivering events until the panel reports that it has loaded.
    EXPECT_TRUE(pumpUntil([&] {
      settle();
      return panel->loadState() == vorna::LoadState::loaded;
    }));
    settle();
    return panel;
  }
  // Lets the engine clock run and the loop deliver what it started.
  void advance(std::chrono::milliseconds time) {
    // Time moves first and the events follow, because a timer that fires only posts its work. A
    // timer started while settling counts from the new time, which is why some tests advance in
    // several steps.
    clock.advance(time);
    settle();
  }
  std::vector<app_test::FakeDesktopHost::Message> statsNamed(const std::string& name) {
    // The host receives messages through its own loop, so it must run before the record is read.
    app_test::FakeDesktopHost::spin();
    std::vector<app_test::FakeDesktopHost::Message> found;
    for (const auto& message : host.messagesOf("base_req")) {
      // rfind with position 0 is a prefix test: statistics are the base requests whose event
      // starts with "fact.", and their name travels as arg1.
      if (message.event().rfind("fact.", 0) == 0 && message.data().value("arg1", "") == name)
        found.push_back(message);
    }
    return found;
  }
  // Keeps the order of arrival, which lets a test check that one statistic was sent before
  // another.
  std::vector<std::string> statNames() {
    app_test::FakeDesktopHost::spin();
    std::vector<std::string> names;
    for (const auto& message : host.messagesOf("base_req")) {
      if (message.event().rfind("fact.", 0) == 0) names.push_back(message.data().value("arg1", ""));
    }
    return names;
  }
  std::size_t pageRequests(const std::string& direction) const {
    std::size_t count = 0;
    for (const auto& request : cloud().requests()) {
      if (request.path == kPanelVideos && request.queryValue("direction") == direction) ++count;
    }
    return count;
  }
  // Sends press and release straight to the widget's centre without hit testing, so the widget
  // gets them even where another one covers it. The release carries no held button, as in a real
  // click.
  static void click(QWidget* widget) {
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton,
                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                        Qt::NoModifier);
      QCoreApplication::sendEvent(widget, &event);
    }
  }
  // An enter event sent by hand stands in for the mouse, which does not move in an offscreen test.
  static void hover(QWidget* widget) {
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    QEnterEvent event(at, at, widget->mapToGlobal(at));
    QCoreApplication::sendEvent(widget, &event);
  }
  static void leave(QWidget* widget) {
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &event);
  }
  std::shared_ptr<vorna::CloudVideoTabSeriesVideo> listed(vorna::SeriesPanel& panel,
                                                          std::size_t index) {
    // at() throws for an index beyond the list, so a list that is too short fails here and not
    // later at a bad pointer.
    return panel.seriesStore().state().videoList.at(index);
  }
  // Returns the picture in any case and writes it to disk just when VEXO_GRAB_DIR names a
  // directory.
  QImage grab(QWidget* widget, const char* name) {
    QImage picture = widget->grab().toImage();
    if (const char* grabs = std::getenv("VEXO_GRAB_DIR"))
      picture.save(QString(grabs) + "/" + name + ".png");
    return picture;
  }
  // Looks for one pixel of exactly this colour and ignores alpha. Smoothed glyph edges do not
  // match, but the solid inside of a stroke does, which is enough to tell the colour of a text.
  static bool hasColour(const QImage& image, QRect area, QRgb colour) {
    for (int y = area.top(); y <= area.bottom() && y < image.height(); ++y) {
      for (int x = area.left(); x <= area.right() && x < image.width(); ++x) {
        if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) return true;
      }
    }
    return false;
  }

  QTemporaryDir dir;
  // Declared before the binding, the host and the bridge, which all refer to its two sides.
  // Members are destroyed in reverse order, so the hub outlives them.
  tulo::MessageHub hub;
  tulo::ui::ScopedBinding binding{tulo::ui::Binding{&hub.uiModuleSide(), nullptr, nullptr}};
  app_test::FakeDesktopHost host{hub.nativeSide()};
  std::shared_ptr<vorna::Bridge> bridge = std::make_shared<vorna::Bridge>(&hub.uiModuleSide());
  app_test::FakeWindowServiceScope window;
  std::shared_ptr<app_test::FakeVideoManager> manager = seriesVideoManager();
  std::unique_ptr<QWidget> screen;
  vorna::SeriesPanel* panel = nullptr;
};

TEST_F(SeriesPanelTest, TheFirstLoadReportsJumpsToThePlayingVideoAndDrawsItInBlue) {
  loadSeries();
  vorna::SeriesPanel* panel = mountPanel();
  const auto display = statsNamed("series_display");
  // Exactly one report per load, and the fields below are read from it, so the test stops here if
  // there is none.
  ASSERT_EQ(display.size(), 1u);
  const Json& data = display[0].data()["data"];
  EXPECT_EQ(data["is_collection"], true);
  EXPECT_EQ(data["title"], "Show");
  EXPECT_EQ(data["tab_title"], "C");
  EXPECT_EQ(data["video_num"], 25);
  EXPECT_EQ(data["fid_list"].size(), 25u);
  EXPECT_EQ(data["fid_list"][0], "v1");
  const auto names = statNames();
  // Gives a name's position in the order of sending, or the size of the list if it was not sent.
  // The second comparison therefore also proves that the panel statistic exists.
  const auto at = [&](const std::string& name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
  };
  EXPECT_LT(at("series_display"), at("player_selectvideo_panel"));
  EXPECT_LT(at("player_selectvideo_panel"), std::ptrdiff_t(names.size()));
  // v3 is the third video: 2 × 114.
  EXPECT_EQ(panel->list()->offset(), 228);
  EXPECT_EQ(panel->seriesStore().state().playingVideo->fid(), "v3");

  // rowOf returns null for a video whose row is not built, so the pointers are checked before use.
  auto* playing = static_cast<vorna::SeriesNormalVideo*>(panel->rowOf(*listed(*panel, 2)));
  auto* other = static_cast<vorna::SeriesNormalVideo*>(panel->rowOf(*listed(*panel, 3)));
  ASSERT_TRUE(playing && other);
  EXPECT_TRUE(playing->isCurrent());
  ASSERT_TRUE(playing->playingAnimation());
  EXPECT_TRUE(playing->playingAnimation()->running());
  const QImage current = grab(playing, "series_row_playing");
  const QImage plain = grab(other, "series_row");
  // The blue must appear in the playing row's name and be absent from the other row's, whose name
  // is white. The exact match works because the letters have solid insides.
  EXPECT_TRUE(hasColour(current, playing->nameRect(), 0xFF2696FF));
  EXPECT_FALSE(hasColour(plain, other->nameRect(), 0xFF2696FF));
  EXPECT_TRUE(hasColour(plain, other->nameRect(), 0xFFFFFFFF));
  EXPECT_EQ(other->historyText(), "未观看");
  grab(screen.get(), "series_panel");
}

TEST_F(SeriesPanelTest, ScrollingNearEitherEndLoadsOnePageAtATime) {
  loadSeries();
  vorna::SeriesPanel* panel = mountPanel();
  const auto beforeAtStart = pageRequests("before");
  const auto afterAtStart = pageRequests("after");
  // The held page keeps the panel in its loading state while the test scrolls again.
  cloud().script(Route{"GET", kPanelVideos, std::pair{"direction", "before"}},
                 {Answer::held("page", videoPage(Json::array({item("u2"), item("u1")})).dump())});
  // 60 lies within the 90 px band at the top, so this scroll asks for the page before the first
  // video.
  panel->list()->jumpTo(60);
  settle();
  ASSERT_TRUE(pumpUntil([&] { return pageRequests("before") == beforeAtStart + 1; }));
  EXPECT_TRUE(panel->loadingMore());
  // A second trigger while the page loads asks for nothing.
  panel->list()->jumpTo(30);
  settle();
  // Gives an unwanted second request time to reach the service; counting at once could pass too
  // early.
  pumpBriefly();
  EXPECT_EQ(pageRequests("before"), beforeAtStart + 1);
  cloud().release("page");
  ASSERT_TRUE(pumpUntil([&] {
    settle();
    return panel->seriesStore().state().videoList.size() == 27;
  }));
  // The page lists u2 before u1, nearest first, so u1 becomes the top row.
  EXPECT_EQ(listed(*panel, 0)->fid(), "u1");
  // Within 200 ms of the page nothing more is asked for.
  advance(199ms);
  panel->list()->jumpTo(10);
  settle();
  pumpBriefly();
  EXPECT_EQ(pageRequests("before"), beforeAtStart + 1);
  // Completes the 200 ms. Up to here the panel still counts as loading although the page has
  // arrived, which keeps the scroll to 10 from starting another request.
  advance(1ms);
  EXPECT_FALSE(panel->loadingMore());
  // Near the end: the page after the last video.
  panel->list()->jumpTo(panel->list()->maxScrollExtent() - 50);
  // 50 px before the end is inside the lower 90 px band, so the panel now asks for the page after
  // the last video.
  settle();
  EXPECT_TRUE(pumpUntil([&] { return pageRequests("after") == afterAtStart + 1; }));
}

TEST_F(SeriesPanelTest, BackToTopShowsBeyondTheWindowHeightAndJumpsHome) {
  loadSeries();
  vorna::SeriesPanel* panel = mountPanel();
  struct Step {
    double offset;
    bool shown;
  };
  // The limit is the window height of 700. The middle step goes back below it, so the button has
  // to hide again and not merely appear once.
  for (const Step& step : {Step{701, true}, Step{650, false}, Step{900, true}}) {
    SCOPED_TRACE(step.offset);
    panel->list()->jumpTo(step.offset);
    settle();
    EXPECT_EQ(panel->showBackTop(), step.shown);
    EXPECT_EQ(panel->backTopButton()->isVisible(), step.shown);
  }
  // The click returns to offset 0 without an animation, so settling is enough and the clock need
  // not move.
  click(panel->backTopButton());
  settle();
  EXPECT_EQ(panel->list()->offset(), 0);
  EXPECT_EQ(statsNamed("series_topbutton").size(), 1u);
}

TEST_F(SeriesPanelTest, ClickingRowsSwitchesOnlyToAnotherVideoAndScrollsToIt) {
  loadSeries();
  vorna::SeriesPanel* panel = mountPanel();
  // Starting from the top makes sure that the rows of v2 and v3 are built and that the list has
  // some way to scroll.
  panel->list()->jumpTo(0);
  settle();
  // The playing row (v3, 150 of 300 s watched).
  click(panel->rowOf(*listed(*panel, 2)));
  settle();

  // A click on the playing row is still reported, as "played" since 150 of 300 seconds are
  // watched, but the manager is not asked to switch.
  auto switched = statsNamed("player_selectvideo_panel_switch");
  ASSERT_EQ(switched.size(), 1u);
  EXPECT_EQ(switched[0].data()["data"]["video_status"], "played");
  EXPECT_TRUE(manager->switchOrigins().empty());
  advance(100ms);
  // The list is still moving after 100 ms and has arrived 500 ms later, so both ends of the
  // animation are covered.
  EXPECT_TRUE(panel->list()->isAnimating());
  advance(500ms);
  // v3 is video index 2 but list item 4, because the headers come before the rows. 0.5 puts the
  // row in the middle of the view.
  EXPECT_EQ(panel->list()->offset(), panel->list()->offsetToReveal(4, 0.5));
  // Another row: v2, watched to its end.
  click(panel->rowOf(*listed(*panel, 1)));
  settle();
  switched = statsNamed("player_selectvideo_panel_switch");
  ASSERT_EQ(switched.size(), 2u);
  // v2 was watched for 300 of its 300 seconds, hence "finish" and not "played".
  EXPECT_EQ(switched[1].data()["data"]["video_status"], "finish");
  ASSERT_EQ(manager->switchOrigins().size(), 1u);
  EXPECT_EQ(manager->switchOrigins()[0].first, "v2");
  EXPECT_EQ(manager->switchOrigins()[0].second, vorna::VideoFromType::seriesPanel);
  EXPECT_EQ(panel->seriesStore().state().playingVideo->fid(), "v2");
}

TEST_F(SeriesPanelTest, AnUnbuiltRowIsJumpedToOnlyBeyondTheFourthVideo) {
  loadSeries();
  vorna::SeriesPanel* panel = mountPanel();
  panel->list()->jumpTo(0);
  settle();
  const auto tenth = listed(*panel, 10);
  // The estimated jump is taken just for a video without a built row, so this has to hold for the
  // test to reach that path.
  ASSERT_EQ(panel->rowOf(*tenth), nullptr);
  auto scroll = start(panel->scrollToVideo(tenth));
  advance(100ms);
  ASSERT_TRUE(scroll->done);
  // Index 10 gives 9 × 98 + 60 = 942, limited to the end of the list.
  EXPECT_EQ(panel->list()->offset(), std::min(9 * 98.0 + 60, panel->list()->maxScrollExtent()));
  // Far down the list the fourth row is not built either: no jump.
  panel->list()->jumpTo(panel->list()->maxScrollExtent());
  settle();
  const double bottom = panel->list()->offset();
  const auto fourth = listed(*panel, 3);
  ASSERT_EQ(panel->rowOf(*fourth), nullptr);
  // Index 3 lies below the first index that yields an estimate. With no built row to scroll to
  // either, the list stays where it is.
  scroll = start(panel->scrollToVideo(fourth));
  advance(100ms);
  EXPECT_EQ(panel->list()->offset(), bottom);
}

TEST_F(SeriesPanelTest, OpenFileLocationPausesAndOpensTheSeriesOrTheFolder) {
  struct Case {
    std::string seriesId;
    std::string name;
  };
  for (const Case& c :
       {Case{"s1", "jumpToSeriesFolderByIds"}, Case{"", "openCloudFolderWithAnchor"}}) {
    SCOPED_TRACE(c.name);
    // The host and the manager serve both cases. Clearing the record here, and counting pauses
    // from a baseline below, lets each case expect exactly one.
    host.received.clear();
    loadSeries();
    vorna::SeriesPanel* panel = mountPanel();
    // Changed on the loaded record just before the call, so both cases start from the same loaded
    // panel and differ in the request they send.
    manager->dataService()->seriesInfo->seriesId = c.seriesId;
    vorna::FileInfo parent;
    parent.fid = "d3";
    parent.fileName = "Season";
    manager->setParentFileInfo(std::move(parent));
    const int pausesBefore = manager->pauses;
    panel->openFileLocation();
    EXPECT_EQ(manager->pauses, pausesBefore + 1);
    const auto request = host.waitForRequest("sys.evokeMainWindow");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->data()["name"], c.name);
    // The folder request names the playing file and its parent folder; the series request needs
    // the series id.
    if (c.seriesId.empty()) {
      EXPECT_EQ(request->data()["fid"], "v3");
      EXPECT_EQ(request->data()["dirFid"], "d3");
    } else {
      EXPECT_EQ(request->data()["seriesId"], "s1");
    }
    EXPECT_EQ(statsNamed("player_selectvideo_panel_file").size(), 1u);
    // The panel has to go before the next round loads a new data service and mounts another one.
    screen.reset();
    settle();
  }
}

TEST_F(SeriesPanelTest, TheGuideBubbleShowsOncePerUserForFiveSeconds) {
  loadSeries();
  vorna::SeriesPanel* panel = mountPanel();
  ASSERT_TRUE(pumpUntil([&] {
    settle();
    return panel->isShowingBubble();
  }));
  EXPECT_EQ(statsNamed("tip_collection").size(), 1u);
  // 1000 + 3999 + 1 ms make the five seconds: the bubble is still there one millisecond before the
  // end and gone at the end.
  advance(1000ms);
  advance(3999ms);
  EXPECT_TRUE(panel->isShowingBubble());
  advance(1ms);
  EXPECT_FALSE(panel->isShowingBubble());
  // Opened again for the same user: nothing.
  screen.reset();
  settle();
  // The same user and the same preferences file, but a new panel: the mark that the bubble was
  // shown has to come from the stored preferences. The statistic count stays at one as well.
  panel = mountPanel();
  pumpBriefly();
  settle();
  EXPECT_FALSE(panel->isShowingBubble());
  EXPECT_EQ(statsNamed("tip_collection").size(), 1u);
}

TEST_F(SeriesPanelTest, SeriesRefreshesAndPlayerNotificationsUpdateThePanel) {
  loadSeries();
  vorna::SeriesPanel* panel = mountPanel();
  // The user's wheel unpins the series header; the refresh pins it again.
  EXPECT_TRUE(panel->seriesInfoPinned());
  const double before = panel->list()->offset();
  // One notch downwards, sent to the viewport as a real wheel would be. The jumps made by code do
  // not count as the user's scroll; this does.
  QWheelEvent wheel(QPointF(100, 300), panel->list()->viewport()->mapToGlobal(QPointF(100, 300)),
                    QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                    false);
  QCoreApplication::sendEvent(panel->list()->viewport(), &wheel);
  settle();
  EXPECT_GT(panel->list()->offset(), before);
  EXPECT_FALSE(panel->seriesInfoPinned());
  // The series header scrolls away with the list instead of staying pinned.
  const auto placed = panel->list()->placements();
  ASSERT_FALSE(placed.empty());
  // An unpinned header is placed like a plain box, whose natural top is 0, so its top is the
  // negative offset.
  EXPECT_DOUBLE_EQ(placed[0].top, -panel->list()->offset());
  grab(screen.get(), "series_scrolled_by_hand");
  // The pop-up is opened first so that the refresh has something to close.
  click(panel->tablistEntry());
  settle();
  ASSERT_TRUE(panel->popTab().entry());
  panel->onRefreshSeriesData(vorna::VideoEventStatus::begin);
  settle();
  EXPECT_EQ(panel->loadState(), vorna::LoadState::loading);
  EXPECT_TRUE(panel->spinner()->isVisible());
  // The new video is the twelfth of the list: its row is not built at the
  // top, so the panel jumps to it.
  vorna::MediaSource twelfth = manager->mediaSource();
  twelfth.fid = "v12";
  // Set before the end notification, since the refresh reads the playing file from the manager.
  vorna::internal::setMediaSource(*manager, twelfth);
  panel->onRefreshSeriesData(vorna::VideoEventStatus::end);
  settle();
  EXPECT_EQ(panel->loadState(), vorna::LoadState::loaded);
  EXPECT_TRUE(panel->seriesInfoPinned());
  EXPECT_FALSE(panel->spinner()->isVisible());
  EXPECT_TRUE(panel->tabListClosed());
  EXPECT_EQ(panel->popTab().entry(), nullptr);
  ASSERT_TRUE(pumpUntil([&] {
    settle();
    return panel->seriesStore().state().playingVideo->fid() == "v12";
  }));
  // Goes back to the top before the delayed scroll runs, so the row of v12 has no widget and the
  // estimate is used: index 11 gives 10 × 98 + 60 = 1040, limited to the end of the list.
  panel->list()->jumpTo(0);
  settle();
  advance(100ms);
  EXPECT_EQ(panel->list()->offset(), std::min(10 * 98.0 + 60, panel->list()->maxScrollExtent()));

  // Seeks and a new video move the playing item's position.
  panel->onWillSeekPos(42, std::nullopt);
  settle();
  EXPECT_EQ(panel->seriesStore().state().playingVideo->lastPlayPos(), 42);
  vorna::MediaSource next;
  next.fid = "v5";
  // The position arrives as text and ends up as the number 7 on the item. It is checked after the
  // second notification, when the manager names v5 too.
  next.position = "7";
  panel->onWillPlayVideo(next, vorna::VideoFromType::seriesPanel);
  settle();
  EXPECT_EQ(panel->seriesStore().state().playingVideo->fid(), "v5");
  vorna::MediaSource same = next;
  same.fid = "v5";
  vorna::internal::setMediaSource(*manager, same);
  panel->onWillPlayVideo(same, vorna::VideoFromType::seriesPanel);
  settle();
  EXPECT_EQ(panel->seriesStore().state().playingVideo->lastPlayPos(), 7);
}

// A page of a folder lists new items over the same records, while the
// store's playing item stays the one seeks move: the playing row shows that
// item's position, the other rows their own.
TEST_F(SeriesPanelTest, ThePlayingRowFollowsSeeksAfterTheListGotNewItems) {
  loadSeries();
  vorna::SeriesPanel* panel = mountPanel();
  vorna::CloudVideoSeriesPageState next = panel->seriesStore().state();
  vorna::SeriesVideoList fresh;
  // Parsing the same JSON again gives records that are equal by file id but are other objects, as
  // a new page would bring.
  for (const auto& video : next.videoList)
    fresh.push_back(vorna::CloudVideoTabSeriesVideo::fromJson(*video->json));
  next.videoList = std::move(fresh);
  panel->seriesStore().dispatch(vorna::UpdateStateAction(std::move(next)));
  settle();
  // The case depends on this difference. If the list still held the playing object itself, a seek
  // would change both at once.
  ASSERT_NE(panel->seriesStore().state().playingVideo, listed(*panel, 2));

  panel->onWillSeekPos(60, std::nullopt);
  settle();
  auto* playing = static_cast<vorna::SeriesNormalVideo*>(panel->rowOf(*listed(*panel, 2)));
  auto* other = static_cast<vorna::SeriesNormalVideo*>(panel->rowOf(*listed(*panel, 1)));
  ASSERT_TRUE(playing && other);
  EXPECT_TRUE(playing->isCurrent());
  // 60 of 300 seconds is 20%. The row's own record still says 150, which would read 50%, so the
  // text has to come from the store's playing item.
  EXPECT_EQ(playing->historyText(), "已观看 20%");
  EXPECT_EQ(other->historyText(), "已观看 100%");
}

TEST_F(SeriesPanelTest, ABackupSeriesIsGroupedByMonthAndClampsExceptOnMacOs) {
  loadSeries("s-backup");
  {
    vorna::SeriesPanel* panel = mountPanel();
    EXPECT_EQ(panel->list()->objectName(), "SeriesBackupList");
    EXPECT_FALSE(panel->list()->overshoots());
    // Rows and headers are built near the visible part, so the month header is looked up at the
    // top of the list.
    panel->list()->jumpTo(0);
    settle();
    // Spacer, series header, list header, then the month's header and rows
    // 98 px apart.
    auto* header = qobject_cast<QWidget*>(panel->list()->builtWidget(3));
    ASSERT_TRUE(header);
    // Accepts the header content either as a child of the built widget or as that widget itself.
    auto* month = header->findChild<vorna::BackupHeaderContent*>();
    const auto* content = month ? month : dynamic_cast<vorna::BackupHeaderContent*>(header);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->title(), "6月");
    const auto placed = panel->list()->placements();
    // Items 4 and 5 are the month's first two rows. They touch, without the 8 px gap of the normal
    // list.
    EXPECT_EQ(placed[5].top - placed[4].top, 98);
    grab(screen.get(), "series_backup");
  }
  screen.reset();
  settle();
  // In force before the panel is built again, so the new list is made under macOS. The scope holds
  // it to the end of the test.
  tulo::ScopedPlatformOverride mac(tulo::Platform::MacOS);
  vorna::SeriesPanel* panel = mountPanel();
  EXPECT_TRUE(panel->list()->overshoots());
}

// --- Tab pop-up ----------------------------------------------------------------

TEST_F(SeriesPanelTest, TheTabEntryOpensTheCascadeAndALeafSwitchesTheList) {
  loadSeries();
  vorna::SeriesPanel* panel = mountPanel();
  click(panel->tablistEntry());
  settle();
  EXPECT_EQ(statsNamed("series_select").size(), 2u);  // exposure and click
  const auto expo = statsNamed("series_select_panel");
  ASSERT_EQ(expo.size(), 1u);
  // Counts the levels of the whole tab tree, A/B/C, although just the first column is open at this
  // point.
  EXPECT_EQ(expo[0].data()["data"]["tab_level_num"], 3);
  EXPECT_FALSE(panel->tabListClosed());
  auto* tablist = panel->popTab().entry()->findChild<vorna::SeriesTablist*>();
  ASSERT_TRUE(tablist);
  ASSERT_EQ(tablist->column(0).size(), 2u);
  const auto a = tablist->column(0)[0];
  const auto z = tablist->column(0)[1];
  // The playing file lies in A/B/C: the chain shows the animation.
  EXPECT_TRUE(tablist->row(a)->isPlayingTab());
  EXPECT_FALSE(tablist->row(z)->isPlayingTab());
  // A has its sub-tabs: hovering it opens them at once.
  hover(tablist->row(a));
  settle();
  ASSERT_EQ(tablist->column(1).size(), 2u);
  EXPECT_EQ(tablist->column(1)[0]->name, "B");
  // A tab with sub-tabs takes no click.
  click(tablist->row(a));
  settle();
  // A tab with children opens its column on hover, and a click on it leaves the pop-up open. Only
  // a leaf can become the selection.
  EXPECT_FALSE(panel->tabListClosed());
  // B2 is a leaf: its click closes the pop-up and switches the list.
  const auto b2 = tablist->column(1)[1];
  click(tablist->row(b2));
  settle();
  EXPECT_TRUE(panel->tabListClosed());
  EXPECT_EQ(panel->popTab().entry(), nullptr);
  const auto switchStat = statsNamed("series_tab_switch");
  ASSERT_EQ(switchStat.size(), 1u);
  // B2 sits on the second level. The statistic names both selections by their full path, so
  // "A/B/C" turns into "A/B2".
  EXPECT_EQ(switchStat[0].data()["data"]["tab_level"], 2);
  EXPECT_EQ(switchStat[0].data()["data"]["tab_before"], "A/B/C");
  EXPECT_EQ(switchStat[0].data()["data"]["tab_after"], "A/B2");
  // B2 has no videos yet: its (empty) first page shows once it arrives.
  EXPECT_TRUE(pumpUntil([&] {
    // The selection changes before its videos arrive, so the loop waits for the state to name B2
    // and to hold B2's empty list instead of the old one.
    settle();
    const auto tab = panel->seriesStore().state().selectTab();
    return tab && tab->name == "B2" && panel->seriesStore().state().videoList.empty();
  }));
}

TEST_F(SeriesPanelTest, SubTabsLoadOnceWithTheMarkAfterTwoSecondsAndLeavingOnlyRelabels) {
  loadSeries();
  vorna::SeriesPanel* panel = mountPanel();
  click(panel->tablistEntry());
  settle();
  auto* tablist = panel->popTab().entry()->findChild<vorna::SeriesTablist*>();
  ASSERT_TRUE(tablist);
  const auto z = tablist->column(0)[1];
  // Both conditions are needed: the tab says that it has children, but none are loaded, so a hover
  // has to fetch them.
  ASSERT_TRUE(z->hasSubTabs);
  ASSERT_TRUE(z->subTabs.empty());
  const Json subTabs{{"status", 200},
                     {"code", 0},
                     {"data",
                      {{"series_info", {{"series_id", "s1"}}},
                       {"tabs", Json::array({{{"tab_id", "z1"}, {"name", "Z1"}, {"level", 2}}})}}}};
  cloud().script(Route{"POST", kPanelTabs, std::nullopt}, {Answer::held("tabs", subTabs.dump())});
  // Tab requests are counted from here, which leaves out the one made by the initial load.
  const auto requestsBefore = cloud().requests().size();
  hover(tablist->row(z));
  settle();
  // The loading mark belongs to slow answers: at 1999 ms it is absent and at 2000 ms it shows.
  advance(1999ms);
  EXPECT_FALSE(tablist->row(z)->showsLoadingMark());
  advance(1ms);
  EXPECT_TRUE(tablist->row(z)->showsLoadingMark());
  // A second hover while loading sends no second request.
  hover(tablist->row(z));
  settle();
  cloud().release("tabs");
  ASSERT_TRUE(pumpUntil([&] {
    settle();
    return !tablist->column(1).empty();
  }));
  EXPECT_EQ(tablist->column(1)[0]->name, "Z1");
  EXPECT_FALSE(tablist->row(z)->showsLoadingMark());
  std::size_t tabRequests = 0;
  for (std::size_t i = requestsBefore; i < cloud().requests().size(); ++i) {
    if (cloud().requests()[i].path == kPanelTabs) ++tabRequests;
  }
  EXPECT_EQ(tabRequests, 1u);
  // Leaving the pop-up's area turns the label back without closing it.
  EXPECT_EQ(panel->tablistEntryLabel(), "收起");
  // Called directly with a point outside the area, as the overlay would do. The closed flag drives
  // the label and can be true while the pop-up's entry is still there.
  panel->popTab()._onMouseExit(QPointF(-100, -100));
  EXPECT_EQ(panel->tablistEntryLabel(), "全部");
  EXPECT_TRUE(panel->tabListClosed());
  EXPECT_TRUE(panel->popTab().entry());
}

TEST_F(SeriesPanelTest, TabColumnsAreSizedCappedAndAnchoredAboveTheBottom) {
  // The prefix keeps ids and names distinct between the levels, since the numbers start from 0 in
  // each list.
  auto tabs = [](int count, int level, const std::string& prefix) {
    vorna::SeriesTabList out;
    for (int i = 0; i < count; ++i) {
      auto tab = std::make_shared<vorna::CloudVideoSeriesTab>();
      tab->tabId = prefix + std::to_string(i);
      tab->name = prefix + std::to_string(i);
      tab->level = level;
      out.push_back(tab);
    }
    return out;
  };
  screen = std::make_unique<QWidget>();
  screen->resize(354, 700);
  auto* entry = new QWidget(screen.get());
  entry->setGeometry(300, 500, 40, 20);
  vorna::GlobalKey key;
  // The pop-up finds its anchor through this key, so the entry must be attached and laid out
  // before the tab list is built.
  key.attach(entry);
  screen->show();
  settle();

  vorna::SeriesTabList levelOne = tabs(10, 1, "t");
  levelOne[0]->hasSubTabs = true;
  levelOne[0]->subTabs = tabs(11, 2, "s");
  // Sub-tabs built by hand need their parent set; the service data arrives with these links
  // already made.
  for (const auto& sub : levelOne[0]->subTabs) sub->parent = levelOne[0];
  // 300 characters go far beyond the cap, so this single tab sets the whole column's width to 202.
  levelOne[0]->subTabs[0]->name = std::string(300, 'x');
  levelOne[0]->subTabs[1]->hasSubTabs = true;
  levelOne[0]->subTabs[1]->subTabs = tabs(2, 3, "r");
  vorna::SeriesTablist::Options options;
  options.levelOneTabs = levelOne;
  options.entryKey = &key;
  options.levelCount = 3;
  auto* tablist = new vorna::SeriesTablist(options, screen.get());
  tablist->setGeometry(0, vorna::SeriesTablist::kTopGap, 354, 700 - vorna::SeriesTablist::kTopGap);
  tablist->show();
  settle();
  EXPECT_EQ(tablist->mousePos(), QPointF(300, 512));
  // Ten tabs: 380 px; below 512 there are only 188 px, so the column sits
  // 30 px above the bottom.
  QWidget* first = tablist->columnWidget(0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->height(), 380);
  EXPECT_EQ(first->y() + first->height(), tablist->height() - 30);
  // The first column keeps the 15 px right margin. Later ones are placed to the left of it, each
  // covering 5 px of the one before.
  EXPECT_EQ(first->x() + first->width(), 354 - 15);
  // Eleven tabs, one of them with a very long name: 390 px, 202 px wide,
  // 5 px into the first column, and the rows scroll.
  tablist->hoverTab(levelOne[0]);
  settle();
  QWidget* second = tablist->columnWidget(1);
  ASSERT_TRUE(second);
  // Eleven tabs would need 11 × 36 + 20 = 416 px, so the cap of 390 applies and the content
  // becomes taller than its viewport.
  EXPECT_EQ(second->height(), 390);
  EXPECT_EQ(second->width(), 202);
  EXPECT_EQ(second->x() + second->width(), first->x() + 5);
  auto* scroll = second->findChild<QScrollArea*>();
  ASSERT_TRUE(scroll);
  EXPECT_GT(scroll->widget()->sizeHint().height(), scroll->viewport()->height());
  // A level-2 hover opens the third column; a level-1 hover without
  // sub-tabs empties the second and the third.
  tablist->hoverTab(levelOne[0]->subTabs[1]);
  settle();
  EXPECT_EQ(tablist->column(2).size(), 2u);
  tablist->hoverTab(levelOne[1]);
  settle();
  EXPECT_TRUE(tablist->column(1).empty());
  EXPECT_TRUE(tablist->column(2).empty());
  // An emptied column loses its widget too, so callers have to expect null for a level that is not
  // open.
  EXPECT_EQ(tablist->columnWidget(1), nullptr);
  // The exposure is reported once per pop-up, however many columns open and close inside it.
  EXPECT_EQ(statsNamed("series_select_panel").size(), 1u);
  grab(screen.get(), "series_tablist");
}

// 200 ms after a column opens, its selected row scrolls to the column's
// middle over 500 ms.
TEST_F(SeriesPanelTest, TheSelectedTabScrollsIntoViewSmoothly) {
  screen = std::make_unique<QWidget>();
  screen->resize(354, 700);
  auto* entry = new QWidget(screen.get());
  entry->setGeometry(300, 500, 40, 20);
  vorna::GlobalKey key;
  key.attach(entry);
  screen->show();
  settle();
  vorna::SeriesTabList levelOne;
  for (int i = 0; i < 30; ++i) {
    auto tab = std::make_shared<vorna::CloudVideoSeriesTab>();
    tab->tabId = tab->name = "t" + std::to_string(i);
    tab->level = 1;
    levelOne.push_back(tab);
  }
  // Tab 25 of 30 lies far below the 390 px that are visible; the content is 30 × 36 + 20 = 1100 px
  // high.
  levelOne[25]->selected = true;
  vorna::SeriesTablist::Options options;
  options.levelOneTabs = levelOne;
  options.entryKey = &key;
  options.levelCount = 1;
  auto* tablist = new vorna::SeriesTablist(options, screen.get());
  tablist->setGeometry(0, vorna::SeriesTablist::kTopGap, 354, 700 - vorna::SeriesTablist::kTopGap);
  tablist->show();
  settle();
  auto* scroll = tablist->columnWidget(0)->findChild<QScrollArea*>();
  ASSERT_TRUE(scroll);
  QScrollBar* bar = scroll->verticalScrollBar();
  // Without a scroll range the later checks would have nothing to observe.
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), 0);
  // The delay ends here and the animation just starts, so a small movement is allowed but no jump
  // to the target.
  advance(200ms);
  EXPECT_LT(bar->value(), 20);
  // Half of the 500 ms, so the bar has to be somewhere between the start and the target.
  advance(250ms);
  const int midway = bar->value();
  // Brings the total to 750 ms, past the end at 200 + 500, so the value read next is the resting
  // position.
  advance(300ms);
  const int target = bar->value();
  EXPECT_GT(target, 0);
  EXPECT_GT(midway, 0);
  EXPECT_LT(midway, target);
}

}  // namespace
