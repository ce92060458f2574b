// The video screen: creation, launch record, resume toast, frames, pointer,
// keys and overlays, on the scripted player's engine with the manual clock,
// through the real video manager over a stubbed player.

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

#include "recording_store_services.h"
#include "tulo/platform.h"
#include "vexo_video_plugin/api/player_widget.h"
#include "vexo_video_plugin/channel/channel_names.h"
#include "video_screen_fixture.h"
#include "vorna_video_paly/component/image_preview_helper.h"
#include "vorna_video_paly/component/loading/loading.h"
#include "vorna_video_paly/store/effects/controller/keyboard_keys.h"
#include "vorna_video_paly/store/effects/controller/key_controller.h"
#include "vorna_video_paly/widgets/video_paly/video.h"
#include "vorna_video_paly/widgets/video_paly/video_frame.h"
#include "vorna_video_paly/widgets/video_paly/video_overlays.h"
#include "vorna_video_paly/widgets/video_paly/video_parts.h"
#include "vorna_video_paly/screens/screens.h"

namespace {

using namespace std::chrono_literals;
using screen_test::Json;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using vorna::VideoSlot;
using vorna::WindowStyle;
namespace keys = vorna::keyboard_keys;

// The first view of type T below `root` (the screen's classes carry no
// meta-object, so findChild cannot tell them apart).
template <class T>
T* findView(QWidget* root) {
  // Goes through all descendants but not the root itself, and gives null when none matches, so
  // callers check the result before using it.
  for (QWidget* child : root->findChildren<QWidget*>()) {
    if (auto* found = dynamic_cast<T*>(child)) return found;
  }
  return nullptr;
}

class VideoScreenTest : public screen_test::VideoScreenFixture {
 protected:
  void SetUp() override {
    // Runs first, so that the factory reset after it has the last word.
    VideoScreenFixture::SetUp();
    vorna::ScreenFactory::setInstance(nullptr);  // the composed screens
    // The keys the keyboard controller claims.
    keyController->playerKeys.clear();
    for (auto id : vorna::KeyController::keyIds()) keyController->playerKeys.emplace_back(id);
  }

  // The cast is unchecked and holds for the normal and panel styles. In picture-in-picture there
  // is no video area, and the result is null.
  vorna::internal::VideoArea* area() const {
    return static_cast<vorna::internal::VideoArea*>(screen->videoArea());
  }
  // The slots whose part the current frame holds.
  std::vector<VideoSlot> slotsPresent() const {
    // The result follows the order of this list, not the stacking in the frame, and the expected
    // lists in the tests use the same order.
    std::vector<VideoSlot> present;
    for (VideoSlot slot :
         {VideoSlot::header, VideoSlot::toolbar, VideoSlot::subtitles, VideoSlot::episodeAlert,
          VideoSlot::mainPanel, VideoSlot::subPanel, VideoSlot::pipControl}) {
      if (screen->part(slot)) present.push_back(slot);
    }
    return present;
  }
  // Picks the launch records out by their message, since other custom events may be recorded next
  // to them.
  std::vector<perfwatch::CustomEvent> launchRecords() const {
    std::vector<perfwatch::CustomEvent> found;
    for (const auto& event : performance->customEvents()) {
      if (event.message == "启动耗时") found.push_back(event);
    }
    return found;
  }
  // Sends a press and a release straight to the widget, with no search for what lies under the
  // pointer. It therefore tests the widget's own handling, not whether something covers it. The
  // release reports no held buttons, as Qt does once the last one is up.
  void click(QWidget* target, QPoint at = {300, 300}) {
    QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &release);
  }
  // Delivered to the screen directly, so the test does not depend on keyboard focus.
  void key(QEvent::Type type, int qtKey, bool autoRepeat = false) {
    QKeyEvent event(type, qtKey, Qt::NoModifier, QString(), autoRepeat);
    QCoreApplication::sendEvent(screen, &event);
  }
  // Marks the window as focused at this moment, so the next clock step is the time since focus.
  void focusGainedNow() { window->lastFocusTime = vorna::CommonUtil::currentTimeMillis(); }

  app_test::KeyControllerScope keyController;
  app_test::StoreThunksScope thunks{&journal};
};

// --- Installed screen, creation and launch record ---

TEST_F(VideoScreenTest, TheRootViewShowsTheScreenWithThePlayersFrame) {
  showScreen();
  EXPECT_EQ(screen->objectName(), "Video");
  // The image viewer opens in the screen's context.
  EXPECT_EQ(vorna::ImagePreviewHelper::context(), screen);
  // The screen must come up without a player and take one over later.
  EXPECT_EQ(screen->playerController(), nullptr);
  giveScreenAPlayer();
  EXPECT_EQ(screen->playerController(), player().current);
  // The frame is checked after this event, which announces the first picture.
  emit("onFirstFrame");
  const QImage image = app->grab().toImage();
  keepGrab(image, "video_screen_normal");
  // The 64×36 frame fills the width of the 1199 px video area, centred.
  EXPECT_EQ(at(image, 600, 339), QColor(0, 200, 0));
  EXPECT_EQ(at(image, 100, 339), QColor(0, 200, 0));
  // The 1 px gap at the right stays black.
  EXPECT_EQ(at(image, 1199, 339), QColor(Qt::black));
}

TEST_F(VideoScreenTest, CreationRunsItsStepsInOrderAndReportsTheOpening) {
  // Without the automatic reply the user request stays open, so the test can look at the state
  // before and after the answer.
  host.autoReplies.erase("account.getUserInfo");
  showScreen();
  EXPECT_EQ(store().state().video.playerId, "p1");
  // ElementsAre also fixes the order: initialization has to come before the player is created.
  EXPECT_THAT(journal.entries,
              ElementsAre("initialization(playerId=p1)", "createPlayer(observed)"));
  ASSERT_TRUE(host.waitForRequest("account.getUserInfo"));
  // The opening must not be reported while the user request is unanswered.
  EXPECT_THAT(statistics("platform_pc_open_player_success"), IsEmpty());

  advance(100ms);
  // The answer must carry the id of the waiting request to be matched with it.
  host.reply(host.waitForRequest("account.getUserInfo")->id(),
             Json{{"isLogin", true}, {"uid", "u1"}, {"userInfo", Json::object()}});
  app_test::FakeDesktopHost::spin();
  pump();
  // Collects just the parameter messages that name a page, so others of the same event do not
  // disturb the check that the page is sent once.
  std::vector<Json> pages;
  for (const auto& message : host.received) {
    if (message.event() == "fact.baseParams" && message.data()["data"].contains("page"))
      pages.push_back(message.data()["data"]);
  }
  EXPECT_THAT(pages, ElementsAre(Json{{"page", "page_clouddrive_webvideofile"}}));
  // The cost includes the 100 ms for which the reply was held back above.
  EXPECT_THAT(statistics("platform_pc_open_player_success"),
              ElementsAre(Json{{"cost", 1334}, {"open_window_type", "video"}}));
}

// A valid start time gives a successful record, which arrives 5000 ms after the first paint on
// Linux and Windows and at once on macOS. A missing, malformed, zero, negative or future start
// time gives a failed record at once, whatever the delay for good ones.
TEST_F(VideoScreenTest, TheLaunchRecordFollowsTheFirstPaint) {
  struct Case {
    const char* name;
    // Relative forms are needed because the current time is known only when the round runs.
    std::optional<std::string> t0;  // "now+N" / "now-N": N ms after / before now
    tulo::Platform platform;
    bool success;
    double value;
    std::chrono::milliseconds arrivesAfter;
    // The cost in the opening report. It is 0 for an unusable start time, but a start 1000 ms
    // ahead is reported as -1000.
    std::int64_t cost;
  };
  const Case cases[] = {
      {"valid t0 on Linux", "now-1234", tulo::Platform::Linux, true, 1234, 5000ms, 1234},
      {"valid t0 on Windows", "now-1234", tulo::Platform::Windows, true, 1234, 5000ms, 1234},
      {"valid t0 on macOS", "now-1234", tulo::Platform::MacOS, true, 1234, 0ms, 1234},
      {"no t0", std::nullopt, tulo::Platform::Linux, false, 0, 0ms, 0},
      {"t0 abc", "abc", tulo::Platform::Linux, false, 0, 0ms, 0},
      {"t0 zero", "0", tulo::Platform::Linux, false, 0, 0ms, 0},
      {"t0 negative", "-5000", tulo::Platform::Linux, false, 0, 0ms, 0},
      {"t0 in the future", "now+1000", tulo::Platform::Linux, false, -1000, 0ms, -1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Ends with the round, so the next case starts from the real platform again.
    tulo::ScopedPlatformOverride platform(c.platform);
    std::optional<std::string> t0 = c.t0;
    if (t0 && t0->starts_with("now")) {
      const auto now = static_cast<std::int64_t>(vorna::CommonUtil::currentTimeMillis());
      // The sign stays in the text that is parsed: "now-1234" leaves "-1234", which is added to
      // the current time. "abc", "0" and "-5000" skip this block and are passed on as they are.
      t0 = std::to_string(now + std::stoll(t0->substr(3)));
    }
    std::vector<std::string> arguments{"action=video", "playerId=p1"};
    if (t0) arguments.push_back("t0=" + *t0);
    launch(arguments);
    // The previous round's window has to go before the records are cleared, so that nothing it
    // sends on the way out is counted in this round.
    app.reset();
    performance->events.clear();
    host.received.clear();
    showScreen();
    (void)app->grab();
    // The grab above is the first paint, and this lets the work it queued run.
    pump();
    if (c.arrivesAfter > 0ms) {
      // Stops one millisecond early to prove that the record is really held back, then takes the
      // last step.
      advance(c.arrivesAfter - 1ms);
      EXPECT_THAT(launchRecords(), IsEmpty());
      advance(1ms);
    }
    const auto records = launchRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].success, c.success);
    EXPECT_EQ(records[0].value, c.value);
    EXPECT_EQ(records[0].category, 111);
    // The raw text is kept even when it cannot be used, and stays absent when none was given.
    EXPECT_EQ(records[0].dimension1, t0);
    app_test::FakeDesktopHost::spin();
    const auto opened = statistics("platform_pc_open_player_success");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]["cost"], c.cost);
    // Later paints send nothing more.
    (void)app->grab();
    pump();
    // Longer than the 5000 ms delay, so a second record started by the later paint would have
    // arrived.
    advance(6000ms);
    EXPECT_EQ(launchRecords().size(), 1u);
  }
}

// --- Resume toast and bus listeners ---

TEST_F(VideoScreenTest, TheResumeToastShowsOnceInTheNormalStyle) {
  showScreen();
  vorna::UpdatePlayDataAction data;
  // 65 seconds, shown as 01:05 in the message.
  data.lastPlayTime = 65;
  store().dispatch(data);
  pump();
  emit("onInit");
  EXPECT_EQ(vorna::Toast::message(), "上次观看至 01:05  已为你自动续播");
  // The stored position is used up when the toast is shown, which is why the second onInit below
  // shows nothing.
  EXPECT_EQ(store().state().video.lastPlayTime, 0);
  advance(3000ms);
  EXPECT_NE(vorna::Toast::entry(), nullptr);
  advance(200ms);
  EXPECT_FALSE(vorna::Toast::shown());
  // Removes what may be left of the fading toast, so that the null entry below can only mean that
  // no new one was made.
  vorna::Toast::clear();
  emit("onInit");
  EXPECT_EQ(vorna::Toast::entry(), nullptr);

  store().dispatch(data);
  setWindow({.windowStyle = WindowStyle::panel});
  emit("onInit");
  EXPECT_EQ(vorna::Toast::entry(), nullptr);
  // In the panel style no toast appears and the position is not used up, so it stays at 65.
  EXPECT_EQ(store().state().video.lastPlayTime, 65);
}

// Without a player the event switches the video and shows the window. Once a player exists the
// screen ignores it, so the id stays at p2.
TEST_F(VideoScreenTest, VideoChangedBeforeAPlayerAndTheMissingAudioDevice) {
  showScreen();
  emit("videoChanged", Json{{"playerId", "p2"}, {"fid", "f2"}});
  EXPECT_EQ(store().state().video.playerId, "p2");
  EXPECT_THAT(journal.entries, testing::Contains("show"));

  giveScreenAPlayer();
  // Drops the earlier calls, so the empty journal below speaks for the second event alone.
  journal.entries.clear();
  emit("videoChanged", Json{{"playerId", "p3"}});
  EXPECT_EQ(store().state().video.playerId, "p2");
  EXPECT_THAT(journal.entries, IsEmpty());

  emit("onAudioNoDriver");
  EXPECT_EQ(vorna::Toast::message(), "未检测到音频输出设备，建议插入耳机/音箱后重试");
  // This message is still up after 5000 ms and has ended by 5100 ms, much longer than an ordinary
  // text toast.
  advance(5000ms);
  EXPECT_TRUE(vorna::Toast::shown());
  advance(100ms);
  EXPECT_FALSE(vorna::Toast::shown());
}

// --- Frames ---

TEST_F(VideoScreenTest, EachWindowStyleHasItsFrameAndSlots) {
  showScreen();
  EXPECT_THAT(slotsPresent(), ElementsAre(VideoSlot::header, VideoSlot::toolbar,
                                          VideoSlot::subtitles, VideoSlot::episodeAlert));
  // One pixel of the 1200 px window is left free at the right as the gap.
  EXPECT_EQ(screen->videoArea()->geometry(), QRect(0, 0, 1199, 678));
  EXPECT_EQ(screen->sideArea(), nullptr);
  EXPECT_EQ(screen->part(VideoSlot::toolbar)->objectName(), "Toolbar");

  setWindow({.windowStyle = WindowStyle::panel});
  EXPECT_THAT(slotsPresent(),
              ElementsAre(VideoSlot::header, VideoSlot::toolbar, VideoSlot::subtitles,
                          VideoSlot::episodeAlert, VideoSlot::mainPanel));
  // The side area starts at x = 846, below the 52 px header, and is 626 px high.
  EXPECT_EQ(screen->sideArea()->geometry(), QRect(1200 - 354, 52, 354, 678 - 52));
  // 845 px: the window less the side area and the 1 px gap.
  EXPECT_EQ(screen->videoArea()->width(), 1200 - 354 - 1);
  QImage image = app->grab().toImage();
  keepGrab(image, "video_screen_panel");
  // The side area's top colour, under the header's shade (black at about
  // 17 % there).
  const QColor sideTop = at(image, 1200 - 177, 53);
  // The shade is taken as black with alpha 128 at the top, fading to 0 at 80 px. At the pixel
  // centre 53.5 about a third of it is left, alpha 42, so some 83 % of the colour comes through: a
  // red of 31 becomes about 26.
  const double shade = 1 - 128 * (1 - 53.5 / 80) / 255;
  EXPECT_NEAR(sideTop.red(), 0x1F * shade, 2);
  EXPECT_NEAR(sideTop.green(), 0x20 * shade, 2);
  EXPECT_NEAR(sideTop.blue(), 0x26 * shade, 2);
  // Row 20 lies above the side area, which begins at 52, so the bare background shows.
  EXPECT_EQ(at(image, 1200 - 177, 20), QColor(Qt::black));
  // Near the bottom the side area has darkened almost to black, unlike its top.
  EXPECT_LT(at(image, 1200 - 177, 670).red(), 4);

  const int videoWidth = screen->videoArea()->width();
  setWindow({.subPanelState = vorna::SubPanelState::note});
  // Two panels of 354 px and a 1 px gap between them make 709 px.
  EXPECT_EQ(screen->sideArea()->geometry(), QRect(1200 - 709, 52, 709, 678 - 52));
  EXPECT_EQ(screen->videoArea()->width(), videoWidth - 355);
  // Given in the side area's own coordinates: the sub panel follows the 354 px main panel and the
  // gap, so it starts at 355.
  EXPECT_EQ(screen->part(VideoSlot::subPanel)->geometry(), QRect(355, 0, 354, 678 - 52));
  keepGrab(app->grab().toImage(), "video_screen_panel_note");

  // Kept just for comparing addresses. The frame may be gone after the switch, so the pointer must
  // not be used for anything else.
  QWidget* normalFrame = screen->frame();
  setWindow({.windowStyle = WindowStyle::pip});
  EXPECT_NE(screen->frame(), normalFrame);
  EXPECT_THAT(slotsPresent(), ElementsAre(VideoSlot::pipControl));
  // With no video area in this style, the player region is reached through the screen and fills
  // the whole window.
  EXPECT_EQ(screen->videoArea(), nullptr);
  EXPECT_EQ(findView<vorna::CenterControl>(screen->frame()), nullptr);
  EXPECT_EQ(findView<vorna::VideoLoading>(screen->frame()), nullptr);
  EXPECT_EQ(screen->playerRegion()->geometry(), QRect(0, 0, 1200, 678));

  // Both fields are set back, since the sub panel state would otherwise stay as the earlier step
  // left it.
  setWindow({.windowStyle = WindowStyle::normal, .subPanelState = vorna::SubPanelState::none});
  EXPECT_THAT(slotsPresent(), ElementsAre(VideoSlot::header, VideoSlot::toolbar,
                                          VideoSlot::subtitles, VideoSlot::episodeAlert));
}

TEST_F(VideoScreenTest, ThePictureInPictureFrameShowsTheSamePlayer) {
  showScreen();
  giveScreenAPlayer();
  setWindow({.windowStyle = WindowStyle::pip});
  // 448 × 252 has the same 16:9 shape as the frame, so the picture fills the window, and the
  // sampled point is its centre.
  app->resize(448, 252);
  pump();
  const QImage image = app->grab().toImage();
  keepGrab(image, "video_screen_pip");
  EXPECT_EQ(at(image, 224, 126), QColor(0, 200, 0));
  auto* region = static_cast<vorna::internal::VideoPlayerRegion*>(screen->playerRegion());
  ASSERT_NE(region->player(), nullptr);
  // The new frame must take over the running controller, not start another one.
  EXPECT_EQ(region->player()->controller(), player().current);
}

TEST_F(VideoScreenTest, ARegisteredBuilderFillsItsSlotAndTheBuiltInComesBack) {
  int built = 0;
  // Set before the screen is shown, because the parts are made when the frame is built.
  vorna::VideoParts::setBuilder(VideoSlot::toolbar, [&built] {
    ++built;
    auto part = std::make_unique<QLabel>("bar");
    part->setObjectName("FilledToolbar");
    return part;
  });
  showScreen();
  QWidget* toolbar = screen->part(VideoSlot::toolbar);
  ASSERT_NE(toolbar, nullptr);
  EXPECT_EQ(toolbar->objectName(), "FilledToolbar");
  EXPECT_EQ(toolbar->parentWidget(), screen->videoArea());
  // A part covers the whole video area, whatever size its own widget would prefer.
  EXPECT_EQ(toolbar->geometry(), screen->videoArea()->rect());
  // Switching to the panel style keeps the video area's parts.
  setWindow({.windowStyle = WindowStyle::panel});
  EXPECT_EQ(screen->part(VideoSlot::toolbar), toolbar);
  // The builder ran once for both styles, so the same widget was carried over.
  EXPECT_EQ(built, 1);

  // Removing the builder does not touch the part already on screen. The built-in one comes back
  // when the frame is built again, hence the trip through picture-in-picture.
  vorna::VideoParts::setBuilder(VideoSlot::toolbar, nullptr);
  setWindow({.windowStyle = WindowStyle::pip});
  setWindow({.windowStyle = WindowStyle::normal});
  EXPECT_EQ(screen->part(VideoSlot::toolbar)->objectName(), "Toolbar");
  // The built-in toolbar takes the pointer only inside its mask.
  EXPECT_FALSE(screen->part(VideoSlot::toolbar)->mask().isEmpty());
}

TEST_F(VideoScreenTest, TheCursorHidesWithHoverOff) {
  showScreen();
  auto* region = static_cast<vorna::FixedMouseRegion*>(screen->playerRegion());
  EXPECT_EQ(region->lastCursor(), Qt::ArrowCursor);
  // Passing true here turns hover off, which hides the bars and the cursor, in spite of the
  // action's name.
  store().dispatch(vorna::ToolbarShowAction(true));
  pump();
  EXPECT_EQ(region->lastCursor(), Qt::BlankCursor);
  store().dispatch(vorna::ToolbarShowAction(false));
  pump();
  EXPECT_EQ(region->lastCursor(), Qt::ArrowCursor);
}

// --- Pointer ---

TEST_F(VideoScreenTest, ClicksAreToldApartAndFollowTheFocusRule) {
  // The first two rows differ only in the time since focus: while playing, a click soon after the
  // window gained focus is taken as the one that focused it and does nothing. While paused the
  // same early click starts playback. Two clicks switch to full screen and do not toggle playback.
  struct Case {
    const char* name;
    bool playing;
    std::chrono::milliseconds afterFocus;
    int clicks;
    std::vector<std::string> calls;
    std::vector<std::string> shortcuts;
  };
  const Case cases[] = {
      {"playing, 300 ms after focus", true, 300ms, 1, {}, {}},
      {"playing, 600 ms after focus", true, 600ms, 1, {"smartPlay"}, {"pause"}},
      {"paused, 300 ms after focus", false, 300ms, 1, {"smartPlay"}, {"play"}},
      {"double click", true, 600ms, 2, {"changeFullScreen"}, {"fullscreen"}},
  };
  showScreen();
  // The toggle waits for a prepared player.
  player().prepared = true;
  QWidget* region = screen->playerRegion();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    player().playing = c.playing;
    // Stamped anew in each round, since the clock has moved on since the last one.
    focusGainedNow();
    advance(c.afterFocus);
    journal.entries.clear();
    host.received.clear();
    click(region);
    EXPECT_THAT(journal.entries, IsEmpty()) << "a click waits for a second press";
    if (c.clicks == 2) {
      // The second press comes 120 ms after the first, well inside the 300 ms wait.
      advance(120ms);
      click(region);
    }
    advance(299ms);
    // A double click may act before the wait is over, so the check that nothing has happened by
    // 299 ms applies to single clicks.
    if (c.clicks == 1) {
      EXPECT_THAT(journal.entries, IsEmpty());
    }
    advance(1ms);
    app_test::FakeDesktopHost::spin();
    EXPECT_THAT(journal.entries, ElementsAreArray(c.calls));
    EXPECT_THAT(shortcutTypes(), ElementsAreArray(c.shortcuts));
    // Lets every wait run out, so the next round's first press is not taken for the second half of
    // a double click.
    advance(1000ms);
  }
}

TEST_F(VideoScreenTest, ADragMovesTheWindowAndClicksNothing) {
  showScreen();
  QWidget* region = screen->playerRegion();
  journal.entries.clear();
  const QPoint from(300, 300);
  QMouseEvent press(QEvent::MouseButtonPress, from, region->mapToGlobal(from), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(region, &press);
  // Five pixels past the platform's drag distance, so the movement counts as a drag and not as an
  // unsteady click.
  const QPoint to = from + QPoint(QApplication::startDragDistance() + 5, 0);
  QMouseEvent move(QEvent::MouseMove, to, region->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(region, &move);
  QMouseEvent release(QEvent::MouseButtonRelease, to, region->mapToGlobal(to), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(region, &release);
  // Goes well past the 300 ms click wait, so a click wrongly taken from the release would show up
  // in the journal.
  advance(1000ms);
  EXPECT_THAT(journal.entries, ElementsAre("startDragging"));
  // Movement over the video shows the bars again.
  store().dispatch(vorna::ToolbarShowAction(true));
  pump();
  advance(200ms);
  // No button is held this time, so this is plain hovering and cannot start another drag.
  QMouseEvent hover(QEvent::MouseMove, from, region->mapToGlobal(from), Qt::NoButton, Qt::NoButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(region, &hover);
  pump();
  EXPECT_FALSE(store().state().video.hoverOff);
}

// --- Keys ---

TEST_F(VideoScreenTest, ClaimedKeysGoOutOnTheBusAndOthersArePassedOn) {
  showScreen();
  std::vector<std::string> heard;
  // The id is taken by value and copied into the handler, which outlives this call. The handler
  // also refers to the local list, so it must be removed before the test ends.
  const auto listenTo = [&heard](std::string id) {
    vorna::eventBus().on(id, [&heard, id](const std::any& argument) {
      const auto* event = std::any_cast<vorna::VideoKeyEvent>(&argument);
      ASSERT_NE(event, nullptr);
      // Gives entries such as "<id> down repeat", so one list checks the key, the direction and
      // the repeat flag in order.
      heard.push_back(id + (event->type == vorna::KeyEventType::down ? " down" : " up") +
                      (event->repeat ? " repeat" : ""));
    });
  };
  struct Mapping {
    int qtKey;
    std::string_view id;
  };
  // Return and the keypad's Enter both map to the same id.
  const Mapping mappings[] = {
      {Qt::Key_Up, keys::kArrowUp},     {Qt::Key_Down, keys::kArrowDown},
      {Qt::Key_Left, keys::kArrowLeft}, {Qt::Key_Right, keys::kArrowRight},
      {Qt::Key_Space, keys::kSpace},    {Qt::Key_Escape, keys::kEscape},
      {Qt::Key_Return, keys::kEnter},   {Qt::Key_Enter, keys::kEnter},
  };
  // 65 is the id of the letter A, which is not claimed. Listening for it proves that it stays off
  // the bus.
  listenTo("65");
  for (auto id : vorna::KeyController::keyIds()) listenTo(std::string(id));
  for (const Mapping& m : mappings) {
    SCOPED_TRACE(std::string(m.id));
    heard.clear();
    key(QEvent::KeyPress, m.qtKey);
    key(QEvent::KeyRelease, m.qtKey);
    EXPECT_THAT(heard, ElementsAre(std::string(m.id) + " down", std::string(m.id) + " up"));
  }

  heard.clear();
  // Built here and not through key(), because the test has to look at the event afterwards.
  QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  QCoreApplication::sendEvent(screen, &letter);
  // Left unaccepted, so Qt can offer the key to the parent widgets.
  EXPECT_FALSE(letter.isAccepted());
  EXPECT_THAT(heard, IsEmpty());
  // The controller was asked about the key and declined it.
  EXPECT_THAT(keyController->calls, testing::Contains("interceptHanlde(65)"));

  // A held key: the auto-repeat releases stay off the bus.
  heard.clear();
  key(QEvent::KeyPress, Qt::Key_Right);
  // Qt reports a held key as pairs of release and press, all marked as repeats. Of the eight
  // events sent here the three repeated releases are dropped, which leaves one down, three repeats
  // and one up.
  for (int i = 0; i < 3; ++i) {
    key(QEvent::KeyRelease, Qt::Key_Right, true);
    key(QEvent::KeyPress, Qt::Key_Right, true);
  }
  key(QEvent::KeyRelease, Qt::Key_Right);
  const std::string right(keys::kArrowRight);
  EXPECT_THAT(heard, ElementsAre(right + " down", right + " down repeat", right + " down repeat",
                                 right + " down repeat", right + " up"));
  // The handlers refer to the local list above, so they must not stay on the bus after it is gone.
  vorna::eventBus().off("65");
  for (auto id : vorna::KeyController::keyIds()) vorna::eventBus().off(std::string(id));
}

TEST_F(VideoScreenTest, ARightTapReachesTheKeyboardManagerThroughTheScreen) {
  showScreen();
  auto keyboard = std::make_shared<vorna::KeyController>();
  // Puts the real controller in place of the fixture's, so the key runs the whole way from the
  // screen to the seek.
  vorna::KeyControllerFace::setInstance(keyboard);
  keyboard->initialize();
  // The position is in milliseconds: 10.7 s and five more make 15.7 s, and the fraction is dropped
  // in both the seek and the message, giving 15 and 00:15.
  player().position = 10'700;
  key(QEvent::KeyPress, Qt::Key_Right);
  key(QEvent::KeyRelease, Qt::Key_Right);
  EXPECT_THAT(journal.entries, testing::Contains("seekTo(15)"));
  EXPECT_EQ(vorna::Toast::message(), "5秒快进 00:15");
  // Takes out the controller made for this test before the fixture's own scope ends.
  vorna::KeyControllerFace::setInstance(nullptr);
}

// --- Overlays ---

TEST_F(VideoScreenTest, TheBufferingSpinnerWaitsOneSecond) {
  showScreen();
  vorna::VideoLoading* spinner = area()->bufferSpinner();
  ASSERT_NE(spinner, nullptr);
  EXPECT_FALSE(spinner->spinnerVisible());
  // Otherwise the spinner would catch clicks meant for the video below it.
  EXPECT_TRUE(spinner->testAttribute(Qt::WA_TransparentForMouseEvents));

  emit("onBufferStart");
  // Buffering ends 200 ms before the spinner is due. The next step reaches 1800 ms in total, so a
  // wait that was not cancelled would have shown it.
  advance(800ms);
  emit("onBufferEnd");
  advance(1000ms);
  EXPECT_FALSE(spinner->spinnerVisible());

  emit("onBufferStart");
  advance(999ms);
  EXPECT_FALSE(spinner->spinnerVisible());
  advance(1ms);
  EXPECT_TRUE(spinner->spinnerVisible());
  advance(300ms);
  const QImage image = app->grab().toImage();
  keepGrab(image, "video_screen_buffering");
  const QPoint centre = screen->videoArea()->rect().center();
  // Counts bright pixels in a 41 × 41 square around the centre and does not check single points,
  // because the arc turns and its position depends on the moment of the grab.
  int lit = 0;
  for (int y = centre.y() - 20; y <= centre.y() + 20; ++y)
    for (int x = centre.x() - 20; x <= centre.x() + 20; ++x)
      if (at(image, x, y).lightness() > 200) ++lit;
  EXPECT_GT(lit, 20) << "the ring's white arc";
  advance(200ms);
  emit("onBufferEnd");
  // Hiding has no delay, unlike showing.
  EXPECT_FALSE(spinner->spinnerVisible());
}

// After frames were shown (a cut transfer), an error waits under the
// spinner over the last picture.
TEST_F(VideoScreenTest, AnErrorShowsTheSpinnerUntilTheNextInit) {
  showScreen();
  // This flag decides the case: with a picture already shown, the error is treated as a break that
  // may recover.
  player().firstFrame = true;
  vorna::VideoLoading* spinner = area()->bufferSpinner();
  emit("onError", Json{{"error", Json{{"errCode", 7}}}});
  EXPECT_TRUE(spinner->spinnerVisible());
  const auto exceptions = performance->exceptionEvents();
  ASSERT_FALSE(exceptions.empty());
  // The message is a fixed prefix followed by the event's data as JSON, and the same JSON alone
  // goes into the stack field.
  EXPECT_EQ(exceptions[0].message, R"(caspen播放异常 {"error":{"errCode":7}})");
  EXPECT_EQ(exceptions[0].stack, R"({"error":{"errCode":7}})");
  EXPECT_EQ(exceptions[0].type, "caspen");
  emit("onInit");
  EXPECT_FALSE(spinner->spinnerVisible());
}

// Before the first frame the player will not play: the error overlay tells
// the failure (its picture and "播放失败"), and no spinner turns; the error
// is reported all the same.
TEST_F(VideoScreenTest, AnErrorBeforeTheFirstFrameShowsTheErrorOverlayWithoutASpinner) {
  showScreen();
  vorna::VideoLoading* spinner = area()->bufferSpinner();
  emit("onError", Json{{"extra", -13}});
  vorna::UpdateVideoLoadingStatusAction failed;  // what the video manager dispatches
  failed.errorCode = -13;
  store().dispatch(failed);
  pump();
  // This is the buffering spinner. The overlay has one of its own, which is checked separately
  // below.
  EXPECT_FALSE(spinner->spinnerVisible());
  EXPECT_EQ(performance->exceptionEvents().size(), 1u);
  auto* overlay = area()->loadingContainer();
  EXPECT_EQ(overlay->status(), vorna::VideoLoadingStatus::fail);
  EXPECT_EQ(overlay->spinner(), nullptr);
  EXPECT_EQ(overlay->errorText(), "播放失败");
  keepGrab(app->grab().toImage(), "video_screen_failed_before_first_frame");
}

TEST_F(VideoScreenTest, TheOverlayFollowsTheLoadingStatus) {
  showScreen();
  auto* overlay = area()->loadingContainer();
  // Success is also the state at rest, in which the overlay holds no spinner.
  EXPECT_EQ(overlay->status(), vorna::VideoLoadingStatus::success);
  EXPECT_EQ(overlay->spinner(), nullptr);
  EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));

  vorna::UpdateVideoLoadingStatusAction loading;
  loading.isLoading = true;
  store().dispatch(loading);
  pump();
  vorna::VideoLoading* spinner = overlay->spinner();
  ASSERT_NE(spinner, nullptr);
  EXPECT_EQ(spinner->caption(), "视频加载中");
  EXPECT_TRUE(spinner->spinnerVisible());

  vorna::UpdateVideoLoadingStatusAction transcoding;
  transcoding.isLoading = false;
  transcoding.isTranscoding = true;
  store().dispatch(transcoding);
  pump();
  // Going from loading to transcoding keeps the spinner and changes its caption, so the animation
  // is not started anew.
  EXPECT_EQ(overlay->spinner(), spinner);
  EXPECT_EQ(spinner->caption(), "视频转码中，即将开始播放…");
  EXPECT_TRUE(spinner->spinnerVisible());
  keepGrab(app->grab().toImage(), "video_screen_transcoding");

  vorna::UpdateVideoLoadingStatusAction failed;
  failed.isLoading = false;
  failed.isTranscoding = false;
  // This code gets the general text, whereas 42004 below has an entry of its own in the map.
  failed.errorCode = 987654;
  store().dispatch(failed);
  pump();
  EXPECT_EQ(overlay->status(), vorna::VideoLoadingStatus::fail);
  EXPECT_EQ(overlay->spinner(), nullptr);
  EXPECT_EQ(overlay->errorText(), "播放失败");
  const QImage image = app->grab().toImage();
  keepGrab(image, "video_screen_error");

  const auto& codes = vorna::errCodeMap();
  // Checked first, since codes.at() at the end would throw for a missing entry.
  ASSERT_TRUE(codes.count(42004));
  vorna::UpdateVideoLoadingStatusAction transcodingError;
  transcodingError.errorCode = 42004;
  store().dispatch(transcodingError);
  pump();
  // The same status: nothing is drawn again.
  EXPECT_EQ(overlay->errorText(), "播放失败");

  // The text is set when the status changes, so the overlay has to leave the failed state before a
  // different error can show its own message.
  store().dispatch(vorna::UpdateVideoLoadingStatusAction());
  pump();
  EXPECT_EQ(overlay->status(), vorna::VideoLoadingStatus::success);
  EXPECT_EQ(overlay->errorText(), "");
  store().dispatch(transcodingError);
  pump();
  EXPECT_EQ(overlay->errorText(), QString::fromStdString(codes.at(42004)));
}

// The container makes a spinner per loading phase; each takes its four
// listeners on the event bus with it when it goes.
TEST_F(VideoScreenTest, ASpinnerTakesItsListenersWithIt) {
  showScreen();
  namespace events = vexo::player_events;
  // Gives the number of listeners for the four events, in a fixed order so that two lists can be
  // compared directly.
  const auto counts = [] {
    std::vector<std::size_t> list;
    for (const char* name :
         {events::kOnBufferStart, events::kOnBufferEnd, events::kOnInit, events::kOnError})
      list.push_back(vorna::eventBus().listenerCount(name));
    return list;
  };
  // Taken after the screen is up, so the listeners of the buffering spinner and of other views are
  // part of the base count.
  const std::vector<std::size_t> before = counts();
  auto* overlay = area()->loadingContainer();
  // Several rounds, so that listeners left behind would add up and show.
  for (int phase = 0; phase < 3; ++phase) {
    SCOPED_TRACE(phase);
    vorna::UpdateVideoLoadingStatusAction loading;
    loading.isLoading = true;
    store().dispatch(loading);
    pump();
    ASSERT_NE(overlay->spinner(), nullptr);
    std::vector<std::size_t> withSpinner = before;
    // The new spinner must add exactly one listener to each of the four events.
    for (auto& count : withSpinner) ++count;
    EXPECT_EQ(counts(), withSpinner);
    loading.isLoading = false;
    store().dispatch(loading);
    pump();
    ASSERT_EQ(overlay->spinner(), nullptr);
    EXPECT_EQ(counts(), before);
  }
}

TEST_F(VideoScreenTest, TheToggleFollowsStyleHoverOffAndSharePreview) {
  showScreen();
  auto* toggle = findView<vorna::CenterControl>(screen->frame());
  ASSERT_NE(toggle, nullptr);
  EXPECT_TRUE(toggle->isVisible());
  // At the right edge of the 1199 px video area and centred in height: x = 1179, y = 299.
  EXPECT_EQ(toggle->geometry(), QRect(1199 - 20, (678 - 80) / 2, 20, 80));
  EXPECT_TRUE(toggle->tabShown());
  // About half a turn, so the arrow points the other way than in the panel style, where the value
  // is 0.
  EXPECT_DOUBLE_EQ(toggle->arrowTurn(), 3.14);
  keepGrab(app->grab().toImage(), "video_screen_toggle");

  store().dispatch(vorna::ToolbarShowAction(true));
  pump();
  // The logical state changes at once, while the opacity follows over 300 ms: about half after 150
  // ms and zero at the end.
  EXPECT_FALSE(toggle->tabShown());
  advance(150ms);
  EXPECT_NEAR(toggle->opacity(), 0.5, 0.06);
  advance(150ms);
  EXPECT_DOUBLE_EQ(toggle->opacity(), 0);

  setWindow({.windowStyle = WindowStyle::panel});
  // Hover is still off here, so the panel style keeps the toggle shown regardless of it.
  EXPECT_TRUE(toggle->tabShown());
  EXPECT_DOUBLE_EQ(toggle->arrowTurn(), 0);
  store().dispatch(vorna::ToolbarShowAction(false));
  setWindow({.panelState = vorna::PanelState::document});
  advance(300ms);
  EXPECT_DOUBLE_EQ(toggle->opacity(), 1);

  host.received.clear();
  // The middle of the 20 × 80 px toggle. In the panel style a click folds the panel and reports it
  // as closed.
  click(toggle, QPoint(10, 40));
  app_test::FakeDesktopHost::spin();
  EXPECT_THAT(journal.entries, testing::Contains("foldPanel"));
  EXPECT_THAT(statistics("panel_close", "fact.click"),
              ElementsAre(Json{{"c", "function"}, {"d", "panel_tabbar"}, {"status", "summary"}}));

  // A share preview never shows it.
  app.reset();
  // The source is marked before the new screen is built, and the old window is already gone, so
  // the toggle is made with the preview in place.
  vorna::MediaSource preview;
  preview.isSharePreview = true;
  vorna::internal::setMediaSource(*manager, preview);
  setWindow({.windowStyle = WindowStyle::normal});
  showScreen();
  // Here the toggle exists but is hidden, while the picture-in-picture frame has none at all.
  EXPECT_FALSE(findView<vorna::CenterControl>(screen->frame())->isVisible());
}

}  // namespace
