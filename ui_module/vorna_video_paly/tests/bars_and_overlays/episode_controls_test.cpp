// The next-episode alert over the video and the control bar's next-video
// entry, offscreen on the manual clock, with a fake desktop application for
// the statistics, the real video manager over a stubbed player (its switches
// to another file recorded), and the local cloud-drive service for the
// thumbnails.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cloud_test_base.h"
#include "fake_desktop_host.h"
#include "flow_recording_manager.h"
#include "recording_bridge_services.h"
#include "sent_statistics.h"
#include "stub_player.h"
#include "tulo/error_zone.h"
#include "tulo/event_loop.h"
#include "tulo/message_hub.h"
#include "tulo/ui/binding.h"
#include "vorna_video_paly/biz/episode/episode_auto_play_alert.h"
#include "vorna_video_paly/biz/episode/episode_views.h"
#include "vorna_video_paly/biz/episode/play_next_icon.h"
#include "vorna_video_paly/biz/series/series_page_state.h"
#include "vorna_video_paly/biz/series/series_text.h"
#include "vorna_video_paly/bridge/bridge.h"
#include "vorna_video_paly/component/popover/popover.h"
#include "vorna_video_paly/config/config.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/store/effects/manager/video_user_setting_manager.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/app_path.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/idle.h"
#include "vorna_video_paly/utils/shared_preferences.h"

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using vorna::Json;

// --- Plain rules ---------------------------------------------------------

TEST(EpisodeAlertRules, LeftKeepsTheCardBesideTheSidePanels) {
  // The first two rows with no side panel differ in width and style, and the 2000 px rows hold the
  // width fixed so that style and panel alone move the card. In the normal style it stands at 577,
  // the panel style pulls it to 400, and an open note panel pulls it on to 222.5. The pip row
  // shows that the note panel has no effect in that style, since the result is 577 again.
  struct Case {
    double width;
    vorna::WindowStyle style;
    vorna::SubPanelState subPanel;
    double left;
  };
  const Case cases[] = {
      {1200, vorna::WindowStyle::panel, vorna::SubPanelState::none, 20},
      {2000, vorna::WindowStyle::normal, vorna::SubPanelState::none, 577},
      {2000, vorna::WindowStyle::panel, vorna::SubPanelState::none, 400},
      {2000, vorna::WindowStyle::panel, vorna::SubPanelState::note, 222.5},
      {2000, vorna::WindowStyle::pip, vorna::SubPanelState::note, 577},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_DOUBLE_EQ(vorna::episodeAlertLeft(c.width, c.style, c.subPanel), c.left);
  }
}

// Equality leaves out the file name: two models whose next videos share the fid "f2" are equal
// even when one was renamed. Countdown, left and the presence of a next video each make a
// difference on their own.
TEST(EpisodeAlertRules, ViewModelsAreEqualByCountdownLeftAndNextFid) {
  vorna::CloudEpisodeFileInfo a;
  a.fid = "f2";
  a.fileName = "a.mp4";
  vorna::CloudEpisodeFileInfo renamed = a;
  renamed.fileName = "b.mp4";
  const vorna::EpisodeAlertViewModel base{5, a, 20.0};
  EXPECT_EQ(base, (vorna::EpisodeAlertViewModel{5, renamed, 20.0}));
  // Equal models must hash alike, so the hash may not take in the file name either.
  EXPECT_EQ(std::hash<vorna::EpisodeAlertViewModel>()(base),
            std::hash<vorna::EpisodeAlertViewModel>()({5, renamed, 20.0}));
  EXPECT_NE(base, (vorna::EpisodeAlertViewModel{4, a, 20.0}));
  EXPECT_NE(base, (vorna::EpisodeAlertViewModel{5, a, 21.0}));
  EXPECT_NE(base, (vorna::EpisodeAlertViewModel{5, std::nullopt, 20.0}));
  EXPECT_EQ(base.toString(), "sec:5 fid:f2");
  // A default model starts at countdown 5 and has no next video, which prints as an empty fid.
  EXPECT_EQ(vorna::EpisodeAlertViewModel{}.toString(), "sec:5 fid:");
}

// The JSON duration is in seconds while formatMs takes milliseconds, so 3725 has to arrive as
// 3'725'000. The size is passed on in bytes.
TEST(EpisodeAlertRules, DetailTextIsDurationFourSpacesAndSize) {
  vorna::CloudEpisodeFileInfo info = vorna::CloudEpisodeFileInfo::fromJson(
      Json{{"fid", "f2"}, {"duration", 3725}, {"size", 3 * 1024 * 1024}});
  EXPECT_EQ(vorna::episodeDetailText(info), vorna::CommonUtil::formatMs(3'725'000) + "    " +
                                                vorna::CommonUtil::formatFileSize(3 * 1024 * 1024));
}

// --- Widgets -------------------------------------------------------------

// A view in one colour standing for the video area.
class Backdrop : public QWidget {
 public:
  // The pixel checks lean on these channels: red is low at 40, so white drawn on top stands out,
  // and blue is high at 200, so a dark layer lowers it visibly.
  static inline const QColor kColour{40, 120, 200};
  // Qt treats the widget as shown, with layout and painting, but puts no window on the screen.
  Backdrop() { setAttribute(Qt::WA_DontShowOnScreen); }
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), kColour); }
};

// The message hub joins the two ends used here: the bridge and the UI binding sit on its UI side,
// the fake desktop host on its native side. Members are destroyed in reverse order, so the hub
// must stay declared before all that point into it, and the recorder before the manager that is
// given it.
class EpisodeControlsTest : public app_test::CloudTestBase {
 protected:
  void SetUp() override {
    CloudTestBase::SetUp();
    vorna::internal::resetCommonUtilState();
    clock.advance(24h);
    ASSERT_TRUE(dir.isValid());
    // The bridge, store factory, preferences and cache path are process-wide, so each one replaced
    // here has to be put back in TearDown or it would leak into the next test.
    vorna::Bridge::setInstance(bridge);
    vorna::Store::setFactory(nullptr);
    vorna::SharedPreferencesHelper::setInstance(std::make_shared<vorna::SharedPreferencesHelper>(
        dir.filePath("preferences.json").toStdString()));
    previousCache = vorna::appPath().cachePath;
    vorna::appPath().cachePath = dir.filePath("cache").toStdString();
    vorna::internal::setSettingManager(*manager,
                                       std::make_shared<vorna::VideoUserSettingManager>("u1"));
    // A video 100 s long.
    manager.player().length = 100'000;
    // The card's left edge follows this window width and not the size of the mounted view: 2000
    // gives 577 even in a view 1200 px wide.
    window->windowSize = {2000, 1000};
    settle();
  }
  void TearDown() override {
    // The views go first, while the bridge, preferences and manager they may still use are in
    // place; the settle after it lets work they left queued run before those are taken away.
    screen.reset();
    settle();
    vorna::useIdle().holdOn();
    vorna::appPath().cachePath = previousCache;
    vorna::SharedPreferencesHelper::setInstance(nullptr);
    vorna::Store::setFactory(nullptr);
    vorna::Bridge::setInstance(nullptr);
    vorna::internal::resetCommonUtilState();
    CloudTestBase::TearDown();
  }

  // Handling one event can post another, to the tulo queue or to Qt's, so both are drained in
  // turn. Three rounds bound the wait; a longer chain of posts would still be pending afterwards.
  // Work that waits on the network needs pumpUntil instead.
  void settle() {
    for (int round = 0; round < 3; ++round) {
      tulo::drainPostedEvents();
      QCoreApplication::processEvents();
    }
  }
  // `view` filling a video-coloured area of `size`, shown offscreen.
  template <class View>
  View* mount(std::unique_ptr<View> view, QSize size = {1200, 678}) {
    // Replacing the screen deletes the previous backdrop together with the view mounted in it, so
    // a pointer from an earlier mount must not be used after this.
    screen = std::make_unique<Backdrop>();
    screen->resize(size);
    // Ownership passes from the unique_ptr to Qt's parent-child tree at setParent. The returned
    // pointer is only borrowed and lives until the next mount or TearDown.
    View* raw = view.release();
    raw->setParent(screen.get());
    raw->setGeometry(QRect(QPoint(0, 0), size));
    screen->show();
    settle();
    return raw;
  }
  // Renders the backdrop with the mounted view on top, so mount must have run before. The tests
  // index the picture with widget coordinates, which holds at a device pixel ratio of 1. The file
  // is written only when the environment variable names a directory.
  QImage grab(const char* name) {
    QImage picture = screen->grab().toImage();
    if (const char* grabs = std::getenv("VEXO_GRAB_DIR"))
      picture.save(QString(grabs) + "/" + name + ".png");
    return picture;
  }
  // Each call builds a separate object with the same fid "f2", so tests can compare by fid but not
  // by pointer. The thumbnail URL is empty unless given.
  static std::shared_ptr<vorna::CloudVideoTabSeriesVideo> next(const std::string& thumbnail = "") {
    return vorna::CloudVideoTabSeriesVideo::fromJson(Json{{"fid", "f2"},
                                                          {"file_name", "第二集 重逢.mp4"},
                                                          {"duration", 1325},
                                                          {"size", 256 * 1024 * 1024},
                                                          {"big_thumbnail", thumbnail}});
  }
  // The setting is delivered asynchronously, so it is pumped for and then changed in place. The
  // ASSERT leaves only this helper when it fails; the calling test runs on.
  void setAutoPlay(bool on) {
    auto out = start(manager->settingManager()->setting());
    ASSERT_TRUE(pumpUntil([&] { return out->done; }));
    (*out->value)->autoPlayNextSeries = on;
  }
  // The total is fixed at 100 s to match the player's length, so the time left is 100 s minus
  // `at`. The manual clock is not moved.
  void progress(vorna::EpisodeAutoPlayAlert& alert, std::chrono::milliseconds at) {
    alert.onDidUpdateProgress(at, 100s);
    settle();
  }
  // The statistics sent so far, by their "arg1".
  std::vector<std::string> stats() {
    // The statistics reach the host through the hub, so its events must be run before the record
    // is read.
    app_test::FakeDesktopHost::spin();
    return app_test::sentArgs(host);
  }
  long statCount(const std::string& name) {
    const auto names = stats();
    return std::count(names.begin(), names.end(), name);
  }
  // The events go straight to the widget, so neither the mask nor a widget lying on top is
  // consulted. As in real Qt events, the held buttons include the left one on the press and are
  // empty on the release.
  static void click(QWidget* widget) {
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton,
                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                        Qt::NoModifier);
      QCoreApplication::sendEvent(widget, &event);
    }
  }
  // The search is recursive and takes in hidden labels too, so a text found here is not proof that
  // it can be seen.
  static std::vector<std::string> texts(QWidget* root) {
    std::vector<std::string> out;
    for (auto* label : root->findChildren<QLabel*>()) out.push_back(label->text().toStdString());
    return out;
  }

  QTemporaryDir dir;
  std::optional<std::string> previousCache;
  tulo::MessageHub hub;
  tulo::ui::ScopedBinding binding{tulo::ui::Binding{&hub.uiModuleSide(), nullptr, nullptr}};
  app_test::FakeDesktopHost host{hub.nativeSide()};
  std::shared_ptr<vorna::Bridge> bridge = std::make_shared<vorna::Bridge>(&hub.uiModuleSide());
  app_test::FakeWindowServiceScope window;
  // The manager's record is real; its player is not yet created.
  std::shared_ptr<app_test::FlowRecordingManager> flows =
      std::make_shared<app_test::FlowRecordingManager>();
  app_test::RealManagerScope manager{flows, nullptr, false};
  std::unique_ptr<Backdrop> screen;
};

TEST_F(EpisodeControlsTest, TheAlertCountsDownTheLastFiveSecondsAndIsExposedOncePerVideo) {
  auto* alert = mount(std::make_unique<vorna::EpisodeAutoPlayAlert>());
  alert->onNextPlayVideoChange(next());
  struct Step {
    std::chrono::milliseconds at;
    bool visible;
    int countdown;
  };
  // At 94.9 s there are 5.1 s left, so the alert stays hidden with its initial 5. At 95 s it
  // appears. The countdown does not fall below 1: both 0.5 s left and 0 s left show 1.
  for (const Step& step : {Step{94'900ms, false, 5}, Step{95s, true, 5}, Step{99'500ms, true, 1},
                           Step{100s, true, 1}}) {
    SCOPED_TRACE(step.at.count());
    progress(*alert, step.at);
    EXPECT_EQ(alert->visible(), step.visible);
    EXPECT_EQ(alert->viewModel().countdown, step.countdown);
  }
  EXPECT_EQ(alert->countdownLabel()->text(), "视频将在 1 秒后播放");
  EXPECT_EQ(statCount("tvplay_auto"), 1);

  // A seek 5 s or more before the end hides it; the countdown window shows
  // it again, without a second exposure.
  alert->onWillSeekPos(95, std::nullopt);
  settle();
  EXPECT_FALSE(alert->visible());
  // A seek into the window shows the alert at once, with no progress report needed. The edge
  // differs between the two paths: a progress report at 95 s shows the alert, while the seek to 95
  // s above hides it.
  alert->onWillSeekPos(97, std::nullopt);
  settle();
  EXPECT_TRUE(alert->visible());
  alert->onWillSeekPos(10, std::nullopt);
  progress(*alert, 10s);
  progress(*alert, 97s);
  EXPECT_TRUE(alert->visible());
  // With 97 of 100 s played, 3 s are left.
  EXPECT_EQ(alert->viewModel().countdown, 3);
  EXPECT_EQ(statCount("tvplay_auto"), 1);
  // Completion hides the alert within the call itself, so the check needs no settle.
  alert->onComplete();
  EXPECT_FALSE(alert->visible());

  // A new video starts hidden and is exposed again.
  alert->onWillPlayVideo(vorna::MediaSource{}, vorna::VideoFromType::main);
  EXPECT_FALSE(alert->visible());
  // The next video is not announced again after the change, so the alert must have kept the one it
  // was given at the start.
  progress(*alert, 96s);
  EXPECT_TRUE(alert->visible());
  EXPECT_EQ(statCount("tvplay_auto"), 2);
}

TEST_F(EpisodeControlsTest, TheAlertNeverShowsWithTheSettingOffOrWithoutANextVideo) {
  auto* alert = mount(std::make_unique<vorna::EpisodeAutoPlayAlert>());
  // Progress and seeking can each open the alert, so both halves of the test try both ways.
  setAutoPlay(false);
  alert->onNextPlayVideoChange(next());
  progress(*alert, 97s);
  alert->onWillSeekPos(98, std::nullopt);
  settle();
  EXPECT_FALSE(alert->visible());
  // With the setting on again, the lack of a next video is the only thing left to keep the alert
  // hidden.
  setAutoPlay(true);
  alert->onNextPlayVideoChange(nullptr);
  progress(*alert, 97s);
  alert->onWillSeekPos(98, std::nullopt);
  settle();
  EXPECT_FALSE(alert->visible());
  // An alert that was never visible has not built its card, which is why other tests check card
  // and buttons for null after the first showing.
  EXPECT_EQ(alert->card(), nullptr);
  EXPECT_EQ(statCount("tvplay_auto"), 0);
}

TEST_F(EpisodeControlsTest, TheCardSits92PxAboveTheBottomAtLeft) {
  auto* alert = mount(std::make_unique<vorna::EpisodeAutoPlayAlert>());
  alert->onNextPlayVideoChange(next());
  progress(*alert, 95s);
  ASSERT_NE(alert->card(), nullptr);
  // The top is 678 - 92 - 137 = 449, and the pixel checks below reuse 577 and 449 as the card's
  // corner.
  EXPECT_EQ(alert->card()->geometry(), QRect(577, 678 - 92 - 137, 397, 137));
  EXPECT_EQ(alert->countdownLabel()->text(), "视频将在 5 秒后播放");
  EXPECT_THAT(texts(alert->card()), testing::Contains(testing::HasSubstr("第")));
  const QImage picture = grab("episode_alert");
  // The card darkens the video; around it the video shows through.
  EXPECT_EQ(picture.pixelColor(577 - 5, 500), Backdrop::kColour);
  EXPECT_EQ(picture.pixelColor(577 + 200, 449 - 5), Backdrop::kColour);
  // The card spans x 577 to 974 and y 449 to 586, so this point, 967 by 579, lies just inside its
  // lower right corner.
  EXPECT_LT(picture.pixelColor(577 + 390, 449 + 130).blue(), Backdrop::kColour.blue());
  // Only the card takes the pointer.
  EXPECT_EQ(alert->mask().boundingRect(), alert->card()->geometry());

  // A 1200 px window with the series panel open moves it to 20.
  window->windowSize = {1200, 678};
  vorna::store().dispatch(vorna::internal::WindowStateUpdateAction(
      vorna::WindowStateUpdate{.windowStyle = vorna::WindowStyle::panel}));
  // This report, with 4 s left, lets the alert work out its place from the new width and style,
  // the pair that gives 20 in the first row of the plain rule.
  progress(*alert, 96s);
  EXPECT_EQ(alert->card()->x(), 20);
}

TEST_F(EpisodeControlsTest, CancelHidesTheAlertForTheVideoAndPlayNowSwitches) {
  auto* alert = mount(std::make_unique<vorna::EpisodeAutoPlayAlert>());
  alert->onNextPlayVideoChange(next());
  progress(*alert, 96s);
  ASSERT_NE(alert->cancelButton(), nullptr);
  EXPECT_EQ(alert->cancelButton()->size(), QSize(68, 30));
  alert->cancelButton()->click();
  settle();
  EXPECT_FALSE(alert->visible());
  EXPECT_TRUE(alert->cancelled);
  // The cancellation is kept in two places, on the alert for its own visibility and on the manager
  // for the automatic switch.
  EXPECT_TRUE(manager->cancelNextAutoPlay());
  progress(*alert, 97s);
  alert->onWillSeekPos(98, std::nullopt);
  settle();
  EXPECT_FALSE(alert->visible());

  // A new video clears the cancellation, so the same alert can appear again and offer its play
  // button.
  alert->onWillPlayVideo(vorna::MediaSource{}, vorna::VideoFromType::main);
  progress(*alert, 96s);
  ASSERT_NE(alert->playButton(), nullptr);
  alert->playButton()->click();
  settle();
  EXPECT_EQ(statCount("tvplay_bottom_change"), 1);
  // The size is asserted first because the next check reads element 0. The origin tells this
  // switch apart from the one made by the control bar's entry.
  ASSERT_EQ(flows->switchOrigins().size(), 1u);
  EXPECT_EQ(flows->switchOrigins()[0],
            std::make_pair(std::string("f2"), vorna::VideoFromType::nextDialogPlay));
}

// A switch of the play-now button that fails reaches the error zone of the
// click, not nowhere.
TEST_F(EpisodeControlsTest, AFailingPlayNowSwitchIsReported) {
  std::vector<std::string> reported;
  tulo::ErrorZone zone(
      [&](std::exception_ptr e) { reported.push_back(tulo::describeException(e)); });
  // The scope covers both the mounting and the click, so work started by either belongs to this
  // zone.
  tulo::ErrorZone::Scope scope(zone);
  auto* alert = mount(std::make_unique<vorna::EpisodeAutoPlayAlert>());
  alert->onNextPlayVideoChange(next());
  progress(*alert, 96s);
  ASSERT_NE(alert->playButton(), nullptr);
  // The hook is set only once the alert is up. The recorder still counts one switch below, so it
  // notes the attempt before the hook throws.
  flows->onSwitch = [] { throw std::runtime_error("the switch failed"); };
  alert->playButton()->click();
  settle();
  ASSERT_EQ(flows->switchOrigins().size(), 1u);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_THAT(reported[0], ::testing::HasSubstr("the switch failed"));
}

TEST_F(EpisodeControlsTest, TheEntryIsDimmedWithoutANextVideoAndSwitchesOncePerSecond) {
  auto* entry = mount(std::make_unique<vorna::PlayNextIcon>(), {32, 32});
  EXPECT_DOUBLE_EQ(entry->iconOpacity(), 0.3);
  // Over the video colour the icon's white is at most 30 % strong.
  const QImage dimmed = grab("play_next_dimmed");
  int brightest = 0;
  for (int y = 0; y < dimmed.height(); ++y)
    for (int x = 0; x < dimmed.width(); ++x)
      brightest = std::max(brightest, qRed(dimmed.pixel(x, y)));
  // White at 30 % over red 40 gives 40 + 215 * 0.3 = 104.5, and the tolerance of 4 absorbs
  // rounding in the blending.
  EXPECT_NEAR(brightest, 40 + (255 - 40) * 0.3, 4);
  // Still clickable: a tap without a next video switches nothing.
  click(entry->icon());
  EXPECT_TRUE(flows->switchOrigins().empty());
  EXPECT_FALSE(entry->busy);

  // Moves past the one-second limit, so the tap above cannot swallow the ones that follow.
  clock.advance(2s);
  // Two steps are needed: the first changes what the manager holds, the second tells the mounted
  // entry, which then lights up.
  vorna::internal::setNextVideo(*manager, next());
  manager->notifyObserver(
      [](vorna::VideoManagerEventObserver& o) { o.onNextPlayVideoChange(next()); });
  settle();
  EXPECT_DOUBLE_EQ(entry->iconOpacity(), 1.0);
  const QImage full = grab("play_next");
  brightest = 0;
  for (int y = 0; y < full.height(); ++y)
    for (int x = 0; x < full.width(); ++x) brightest = std::max(brightest, qRed(full.pixel(x, y)));
  EXPECT_GE(brightest, 250);

  click(entry->icon());
  // The clock stands still between the two taps, so the second falls within the same second and
  // yields neither a switch nor a statistic.
  click(entry->icon());
  settle();
  EXPECT_THAT(flows->switchOrigins(),
              ElementsAre(std::make_pair(std::string("f2"), vorna::VideoFromType::toolbarNext)));
  EXPECT_EQ(statCount("player_next_part"), 1);
  // One millisecond beyond the second is enough for the next tap to count. The recorder does not
  // change the next video, so it switches to "f2" again.
  clock.advance(1001ms);
  click(entry->icon());
  settle();
  EXPECT_EQ(flows->switchOrigins().size(), 2u);
}

TEST_F(EpisodeControlsTest, TheHoverCardDescribesTheNextVideo) {
  // Set before the entry is mounted, so the entry picks the video up from the manager and no
  // observer call is needed.
  vorna::internal::setNextVideo(*manager, next(cloud().baseUrl() + "/media/thumb.jpg"));
  auto* entry = mount(std::make_unique<vorna::PlayNextIcon>(), {32, 32});
  QWidget* card = entry->popover()->content();
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->height(), 125);
  const auto shown = texts(card);
  const vorna::CloudEpisodeFileInfo info = *vorna::episodeOf(manager->nextVideo());
  // The views have no meta-object of their own: find them by name.
  auto* thumbnail =
      dynamic_cast<vorna::EpisodeThumbnail*>(card->findChild<QWidget*>("EpisodeThumbnail"));
  ASSERT_NE(thumbnail, nullptr);
  // The picture comes over a real local connection, so the state is polled until it leaves
  // loading; the check after it tells success from failure.
  ASSERT_TRUE(
      pumpUntil([&] { return thumbnail->state() != vorna::EpisodeThumbnail::State::loading; }));
  EXPECT_EQ(thumbnail->state(), vorna::EpisodeThumbnail::State::loaded);
  if (const char* grabs = std::getenv("VEXO_GRAB_DIR"))
    card->grab().save(QString(grabs) + "/play_next_card.png");
  // The label holds the wrapped form of the name, so comparing with the plain file name would not
  // match.
  EXPECT_THAT(shown, testing::Contains(vorna::toWrapLineString("第二集 重逢.mp4")));
  EXPECT_THAT(shown, testing::Contains("下个视频"));
  EXPECT_THAT(shown, testing::Contains(vorna::episodeDetailText(info)));
  // Checks the helper itself against the fixture's values, 1325 s and 256 MiB, since the line
  // above only proves that card and helper agree.
  EXPECT_EQ(vorna::episodeDetailText(info),
            vorna::CommonUtil::formatMs(1'325'000) + "    " +
                vorna::CommonUtil::formatFileSize(256 * 1024 * 1024));
}

TEST_F(EpisodeControlsTest, ThumbnailsCarryTheCookieOnlyToServiceHosts) {
  // The cookie has to be in place before the first view is mounted, because mounting starts the
  // request.
  setDesktopCookieText("sid=desk");
  struct Case {
    std::string url;
    bool cookie;
    vorna::EpisodeThumbnail::State state;
  };
  // The second row loads from a foreign host and must go out without the cookie yet still succeed.
  // The third shows that a missing picture on the service's own host gets the cookie and ends as
  // failed.
  const Case cases[] = {
      {cloud().baseUrl() + "/media/thumb.jpg", true, vorna::EpisodeThumbnail::State::loaded},
      {foreignBase() + "/media/thumb.jpg?foreign", false, vorna::EpisodeThumbnail::State::loaded},
      {cloud().baseUrl() + "/media/missing.jpg", true, vorna::EpisodeThumbnail::State::failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto* view = mount(std::make_unique<vorna::EpisodeInfoView>(c.url, "a.mp4", "00:10"));
    vorna::EpisodeThumbnail* thumbnail = view->thumbnail();
    ASSERT_TRUE(
        pumpUntil([&] { return thumbnail->state() != vorna::EpisodeThumbnail::State::loading; }));
    EXPECT_EQ(thumbnail->state(), c.state);
    const auto requests = cloud().requests();
    ASSERT_FALSE(requests.empty());
    // Each case mounts a fresh view with its own URL, so the newest request is the one it made.
    EXPECT_EQ(requests.back().hadCookie, c.cookie);
    // The referer is sent in every case, the foreign host included; only the cookie depends on the
    // host.
    EXPECT_EQ(requests.back().header("referer"), vorna::Config::vornaUrl());
  }
  grab("episode_info_failed");
  auto* empty = mount(std::make_unique<vorna::EpisodeThumbnail>("", QSize(99, 62), 6));
  // With an empty URL there is nothing to load, so the state is final right after mounting and no
  // pumping is needed.
  EXPECT_EQ(empty->state(), vorna::EpisodeThumbnail::State::empty);
}

}  // namespace
