// The status overlays, the state views, the more menu, the gestures and the
// full-screen route over the scriptable player on the manual clock.

#include <gmock/gmock.h>

#include <QLabel>

#include "overlay_fixture.h"
#include "tulo/platform.h"
#include "vexo_video_plugin/api/connectivity.h"
#include "vexo_video_plugin/component/bar/control_bars.h"
#include "vexo_video_plugin/component/extend/state_views.h"
#include "vexo_video_plugin/component/gesture/lumbra_gesture_widget.h"
#include "vexo_video_plugin/component/more/more_widget.h"
#include "vexo_video_plugin/component/page/vexo_full_screen.h"
#include "vexo_video_plugin/component/status/status_overlays.h"
#include "vexo_video_plugin/model/event_handler.h"

namespace vexo_test {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using vexo::Json;
using vexo::LumbraPlayerWidgetConfig;

// Plays the network service for widgetNet: a query answers with `current`, and change() passes a
// new kind to the stored callbacks. A callback stays in `listeners` until the test clears the
// list, which it does before opening another page, so a change does not reach the callback of a
// page already closed.
struct FakeConnectivity : vexo::NetworkConnectivity {
  std::string current = "wifi";
  std::vector<std::function<void(const std::string&)>> listeners;
  QCoro::Task<std::string> checkConnectivity() override { co_return current; }
  tulo::ui::StreamSubscription onConnectivityChanged(
      std::function<void(const std::string&)> onChange) override {
    listeners.push_back(std::move(onChange));
    // An empty subscription has no link to `listeners`, so ending it removes no callback here.
    return {};
  }
  void change(const std::string& kind) {
    // Stored before the callbacks run, so one that asks checkConnectivity() again gets the new
    // kind.
    current = kind;
    for (const auto& listener : listeners) listener(kind);
  }
};

// Tests act on the controller (events, values) or on the store (dispatched states), then look at
// what the component's state holds in content(). A null content means the overlay shows nothing.
class OverlaysTest : public OverlayTest {
 protected:
  FakeConnectivity network;
  // Declared after `network`, so it is destroyed first and the installed reference does not
  // outlive the fake.
  vexo::ScopedConnectivity networkScope{network};
  std::vector<std::string> events;
  vexo::VideoObserver eventNames =
      vexo::makeVideoObserver([this](const vexo::VideoStateEvent& e) { events.push_back(e.name); });

  void SetUp() override {
    OverlayTest::SetUp();
    // The notice flag lives outside the fixture and would otherwise carry over from an earlier
    // test in the same process.
    vexo::LumbraNetWidget::resetNoticeShown();
    player->addVideoObserver(eventNames);
  }
  void openOne(const char* id) { open({LumbraPlayerWidgetConfig(id)}); }
  // Gives null for an unknown id and for a component without a state as well as for an overlay
  // that shows nothing, so a bare EXPECT_FALSE(content(...)) also passes when the id is mistyped.
  QWidget* content(const char* id) {
    auto c = component(id);
    return c && c->state() ? c->state()->content() : nullptr;
  }
  // Builds the new value from the current one, so fields that are not named keep what earlier
  // calls left in them. The buffering test relies on this: `completed` is still set when it later
  // buffers at 50.
  void setValue(vexo::VideoPlayerValue::Changes changes) {
    auto controller = player->controller();
    controller->setValue(controller->value().copyWith(std::move(changes)));
  }
  // Returns the arguments of the matching calls as compact JSON text in call order, so a test can
  // compare a whole argument object with one string.
  std::vector<std::string> calls(const std::string& method) {
    std::vector<std::string> found;
    for (const auto& call : m_script->calls())
      if (call.method == method) found.push_back(call.arguments.dump());
    return found;
  }
};

// The spinner needs two things: half a second since "onStartLoading" and a duration that is still
// unknown. No player has been started in the first half, so the duration is missing there.
TEST_F(OverlaysTest, InitialLoadingShowsASpinnerHalfASecondAfterLoadingStarts) {
  openOne("widgetLoadingInit");
  player->controller()->sendEvent({"onStartLoading", std::nullopt});
  // 499 ms and then 1 ms pin the delay to exactly 500 ms: one step earlier the content must still
  // be empty.
  advance(499ms);
  EXPECT_FALSE(content("widgetLoadingInit"));
  advance(1ms);
  ASSERT_TRUE(content("widgetLoadingInit"));
  EXPECT_TRUE(content("widgetLoadingInit")->findChild<QWidget*>(vexo::status_parts::kSpinner));
  // No time passes after "onInit": the spinner has to go with the event itself, not with a later
  // tick.
  player->controller()->sendEvent({"onInit", std::nullopt});
  EXPECT_FALSE(content("widgetLoadingInit"));

  // "onInit" within the half second: the flag comes, but the duration is
  // known by then.
  player->controller()->sendEvent({"onStartLoading", std::nullopt});
  startPlayer();
  advance(500ms);
  EXPECT_FALSE(content("widgetLoadingInit"));
}

// The overlay waits 500 ms after "onBufferStart" and remembers the percentage it showed last, so a
// second stall at the same figure stays silent.
TEST_F(OverlaysTest, BufferingPercentageShowsOncePerNewPercentage) {
  startPlayer();
  openOne("widgetPercent");
  // The value is set before the event, so the percentage is already in place when the overlay
  // handles the start of buffering.
  auto bufferAt = [this](std::int64_t percent) {
    setValue({.isBuffering = true, .percent = percent});
    player->controller()->sendEvent({"onBufferStart", std::nullopt});
  };
  bufferAt(37);
  advance(499ms);
  EXPECT_FALSE(content("widgetPercent"));
  advance(1ms);
  // The content is tested before the label is looked up, so a missing overlay fails the assertion
  // below instead of dereferencing null.
  auto* text = content("widgetPercent")
                   ? content("widgetPercent")->findChild<QLabel*>(vexo::status_parts::kPercent)
                   : nullptr;
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text(), "37%");
  setValue({.isBuffering = false});
  player->controller()->sendEvent({"onBufferEnd", std::nullopt});
  EXPECT_FALSE(content("widgetPercent"));
  // The same percentage again: not shown.
  bufferAt(37);
  // Twice the 500 ms delay, so a display that merely came late would be caught too.
  advance(1s);
  EXPECT_FALSE(content("widgetPercent"));
  // A completed value shows nothing either.
  setValue({.completed = true});
  // 50 has not been shown before, so the rule on repeats cannot be what keeps the overlay empty;
  // the completed value is.
  bufferAt(50);
  advance(1s);
  EXPECT_FALSE(content("widgetPercent"));
}

// The text depends on the kind of error: vps with code -2 ends in "(-2)", while net with code 5
// and player without a code get the plain sentence.
TEST_F(OverlaysTest, ErrorScreenTextAndRetry) {
  startPlayer();
  auto handler = std::make_shared<vexo::EventHandler>(player, nullptr,
                                                      std::make_shared<vexo::LumbraPlayerConfig>());
  // The lambda holds its own shared pointer, which keeps the handler alive for as long as onClick
  // can call it.
  onClick = [handler](const vexo::ClickNotification& n) { return handler->handleNotification(n); };
  openOne("widgetError");
  EXPECT_FALSE(content("widgetError"));
  struct Case {
    vexo::ErrorType type;
    std::optional<std::int64_t> code;
    const char* text;
  };
  for (const Case& c : {Case{vexo::ErrorType::vps, -2, "播放出错，刷新重试(-2)"},
                        Case{vexo::ErrorType::net, 5, "播放出错，刷新重试"},
                        Case{vexo::ErrorType::player, std::nullopt, "播放出错，刷新重试"}}) {
    // Going through completed first makes each case enter the error state from another state, not
    // on top of the previous case's error.
    player->store().dispatch(vexo::PlayerStateAction{vexo::PlayerState::completed, std::nullopt});
    player->store().dispatch(
        vexo::PlayerStateAction{vexo::PlayerState::error, vexo::ErrorInfo{c.type, c.code}});
    auto* message = content("widgetError")
                        ? content("widgetError")->findChild<QLabel*>(vexo::status_parts::kMessage)
                        : nullptr;
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text().toStdString(), c.text);
  }
  EXPECT_EQ(vexo::_errorMsg(std::nullopt), "播放出错，刷新重试");
  grab("error_screen");

  // Starting the player has already made a "create" call; without clearing it, the check after the
  // tap would pass even if retry did nothing.
  m_script->clearCalls();
  tap(onStage(content("widgetError")->findChild<QWidget*>(vexo::status_parts::kRetry)));
  pump();
  // ElementsAre also fails on a second notification, so one tap must give exactly one retry.
  EXPECT_THAT(clicks, ElementsAre(vexo::ClickNotification::Kind::retry));
  EXPECT_THAT(m_script->methods(), Contains("create"));
}

// The notice appears either when the page opens on a mobile network or at the first change to one,
// and then not again until the flag is reset. In the third case it was used up at the start, so
// going to wifi and back to mobile shows nothing.
TEST_F(OverlaysTest, MobileNoticeShowsOncePerRun) {
  struct Case {
    const char* start;
    std::vector<std::string> changes;
    bool shownAtStart, shownAfterChanges;
  };
  const Case cases[] = {
      {"mobile", {}, true, false},
      {"wifi", {"mobile"}, false, true},
      {"mobile", {"wifi", "mobile"}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    // Resetting the flag makes each case count as a run of its own.
    vexo::LumbraNetWidget::resetNoticeShown();
    network.current = c.start;
    // Drops the callbacks of the page that the previous case closed.
    network.listeners.clear();
    openOne("widgetNet");
    EXPECT_EQ(content("widgetNet") != nullptr, c.shownAtStart);
    if (c.shownAtStart) {
      grab("mobile_notice");
      // 1999 ms + 1 ms: the notice stays for exactly two seconds.
      advance(1999ms);
      EXPECT_TRUE(content("widgetNet"));
      advance(1ms);
      EXPECT_FALSE(content("widgetNet"));
    }
    for (const auto& kind : c.changes) network.change(kind);
    EXPECT_EQ(content("widgetNet") != nullptr, c.shownAfterChanges);
    navigator->pop();
    // Qt holds deferred deletions back until control returns to an event loop. Sending them by
    // type destroys the popped page now, before the next case opens another.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // A second page in the same run shows none.
  network.current = "mobile";
  // The flag has not been reset since the last case, so this page stays empty although it opens on
  // a mobile network.
  openOne("widgetNet");
  EXPECT_FALSE(content("widgetNet"));
}

// Both extension slots take their view from the configured map of states: paused gives the top
// slot nothing, completed gives both slots the complete view.
TEST_F(OverlaysTest, StateViewsShowTheConfiguredViewOfTheState) {
  startPlayer();
  open({LumbraPlayerWidgetConfig("widgetBottomExtend"),
        LumbraPlayerWidgetConfig("widgetTopExtend")});
  player->store().dispatch(vexo::PlayerStateAction{vexo::PlayerState::paused, std::nullopt});
  EXPECT_FALSE(content("widgetTopExtend"));
  player->store().dispatch(vexo::PlayerStateAction{vexo::PlayerState::completed, std::nullopt});
  for (const char* id : {"widgetTopExtend", "widgetBottomExtend"}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(content(id));
    EXPECT_EQ(content(id)->objectName(), vexo::state_view_parts::kComplete);
  }
  grab("completed");
  // Cleared so that the checks below see what the tap causes, not what the start left behind.
  events.clear();
  m_script->clearCalls();
  tap({20, 20});
  pump();
  EXPECT_THAT(events, Contains("onReplay"));
  EXPECT_THAT(m_script->methods(), Contains("play"));

  // Without a controller a tap does nothing.
  std::unique_ptr<QWidget> alone(vexo::buildDefaultCompleteWidget(nullptr));
  alone->resize(100, 100);
  m_script->clearCalls();
  // Clicked directly, because this widget stands alone and is not part of the stage.
  QTest::mouseClick(alone.get(), Qt::LeftButton);
  pump();
  EXPECT_TRUE(m_script->calls().empty());
}

// Same steps as for the completed view, but with the map emptied: a state without an entry leaves
// the slot empty instead of falling back to a default view.
TEST_F(OverlaysTest, AnEmptyStateViewMapShowsNothing) {
  auto config = std::make_shared<vexo::LumbraPlayerConfig>();
  config->stateWidgetConfigs.clear();
  open({LumbraPlayerWidgetConfig("widgetTopExtend")});
  // Set after the page is open and before the state changes, so the lookup for completed has to
  // use the configuration of that moment.
  provider->setConfig(config);
  player->store().dispatch(vexo::PlayerStateAction{vexo::PlayerState::completed, std::nullopt});
  EXPECT_FALSE(content("widgetTopExtend"));
}

// The menu and the inner panel take turns: showing the menu hides the panel, and hiding the menu
// brings the panel back.
TEST_F(OverlaysTest, MoreMenuEntries) {
  startPlayer();
  // The inner panel has the same id as the outer one that contains it, so an id alone does not
  // tell them apart.
  open({LumbraPlayerWidgetConfig(
      "widgetToolPanelWidget",
      {LumbraPlayerWidgetConfig("widgetToolPanelWidget",
                                {LumbraPlayerWidgetConfig("widgetCenter")}),
       LumbraPlayerWidgetConfig("widgetMore")})});
  tap();  // shows the outer panel, whose children then take clicks
  auto more = component("widgetMore");
  // component() yields the outer panel; the search among its sub-widgets then yields the inner
  // one.
  auto inner = component("widgetToolPanelWidget")->getSubWidgetWithID("widgetToolPanelWidget");
  EXPECT_TRUE(more->isInternalHidden);
  player->eventManger()->postEvent(std::string(vexo::VEXOMoreWidget::kShowMore));
  EXPECT_FALSE(more->isInternalHidden);
  EXPECT_TRUE(inner->isInternalHidden);
  advance(400ms);
  grab("more_menu");
  // Entries are found by object name, which is their label text. The content is read anew at each
  // call because the menu closes and opens again during the test; while it has none, the result is
  // null.
  auto entry = [&](const char* text) {
    QWidget* c = more->state()->content();
    return c ? c->findChild<QWidget*>(QString::fromUtf8(text)) : nullptr;
  };
  // These three entries leave the menu open, unlike the ones after them, which close it or the
  // page.
  for (const char* text : {"分享", "gif录制", "截图分享"}) {
    tap(onStage(entry(text)));
    EXPECT_FALSE(more->isInternalHidden) << text;
  }
  tap(onStage(entry("隐藏")));
  EXPECT_TRUE(more->isInternalHidden);
  EXPECT_FALSE(inner->isInternalHidden);

  player->eventManger()->postEvent(std::string(vexo::VEXOMoreWidget::kShowMore));
  tap(onStage(entry("续播视频")));
  pump();
  EXPECT_TRUE(more->isInternalHidden);
  // The first route, the player's page and the plugin page on top of it: three in all.
  ASSERT_EQ(navigator->routes().size(), 3u);
  EXPECT_TRUE(dynamic_cast<vexo::PluginPage*>(navigator->topRoute()->page()));
  navigator->pop();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  player->eventManger()->postEvent(std::string(vexo::VEXOMoreWidget::kShowMore));
  tap(onStage(entry("退出")));
  // Leaving closes the player's page itself, so just the first route remains.
  EXPECT_EQ(navigator->routes().size(), 1u);
}

// The controller is registered before the page opens, so the component can find it under its id
// while it is being built. The slot draws nothing of its own.
TEST_F(OverlaysTest, TimerSlotTakesItsController) {
  auto timer = std::make_shared<vexo::TimerController>();
  player->registerController("widgetTimer", timer);
  openOne("widgetTimer");
  EXPECT_EQ(
      std::static_pointer_cast<vexo::CustomTimer>(component("widgetTimer"))->timerController(),
      timer);
  EXPECT_FALSE(content("widgetTimer"));
}

// Connects clicks to a real EventHandler, so that a tap on a button travels through the
// notification to the navigator and opens or closes a route.
class FullScreenTest : public OverlaysTest {
 protected:
  std::shared_ptr<vexo::EventHandler> handler;
  void openNormal() {
    open(vexo::_getNormalConfig());
    handler = std::make_shared<vexo::EventHandler>(player, page,
                                                   std::make_shared<vexo::LumbraPlayerConfig>());
    // Captures `this`, not the handler, so `handler` has to be set whenever a click can arrive.
    onClick = [this](const vexo::ClickNotification& n) { return handler->handleNotification(n); };
  }
  vexo::VEXOFullScreen* fullPage() {
    // Null when the top route holds some other page, which lets a test assert that the full-screen
    // page is the one in front.
    return dynamic_cast<vexo::VEXOFullScreen*>(navigator->topRoute()->page());
  }
  // Searches the components of the full-screen page's own video widget, since that page builds its
  // own set beside the normal page's.
  QWidget* fullPart(const char* id, const char* name) {
    auto c = findComponent(fullPage()->videoWidget()->components(), id);
    QWidget* content = c && c->state() ? c->state()->content() : nullptr;
    return content ? content->findChild<QWidget*>(name) : nullptr;
  }
};

TEST_F(FullScreenTest, TheFullScreenRouteOpensAndClosesThePage) {
  startPlayer();
  // The brightness read from the system is what closing has to restore: 0.6 comes back as
  // {"percent":0.6} below.
  m_script->answer("getWinCurrentBrightness", 0.6);
  openNormal();
  // Taken before entering, so the checks do not depend on how many scenes are there already.
  const auto scenes = player->sceneHandler().scenes().size();
  tap();
  tap(onStage(part("widgetMiniBottomBar", vexo::bar_parts::kFullScreen)));
  pump();
  EXPECT_EQ(player->sceneHandler().scenes().size(), scenes + 1);
  ASSERT_EQ(navigator->routes().size(), 3u);
  EXPECT_EQ(navigator->topRoute()->name(), "videoFullScreen");
  ASSERT_TRUE(fullPage());
  tap();
  advance(400ms);
  grab("full_screen_page");

  events.clear();
  m_script->clearCalls();
  tap(onStage(fullPart("widgetFullTopBar", vexo::bar_parts::kBack)));
  pump();
  EXPECT_EQ(navigator->routes().size(), 2u);
  // Exactly one call: the brightness is restored once, although leaving sends several events.
  EXPECT_THAT(calls("setBrightness"), ElementsAre(R"({"percent":0.6})"));
  EXPECT_THAT(events, Contains("onExitFullScreen"));
  EXPECT_THAT(events, Contains("onFullScreenHide"));
  EXPECT_TRUE(debug.contains("full exitFullScreen  change false"));
  // The scene goes 800 ms after the page.
  advance(799ms);
  EXPECT_EQ(player->sceneHandler().scenes().size(), scenes + 1);
  advance(1ms);
  EXPECT_EQ(player->sceneHandler().scenes().size(), scenes);
}

TEST_F(FullScreenTest, OnAMobileSystemAnUnknownSizeTurnsToLandscapeAndBack) {
  tulo::ScopedPlatformOverride mobile(tulo::Platform::Android);
  // Started but not answered by "initialized", so the video's size is still unknown when full
  // screen is entered.
  auto out = start(player->startPlay());
  openNormal();
  m_script->clearCalls();
  // Keeps the orientation calls alone, so other platform calls made in between do not disturb the
  // exact comparison.
  auto orientation = [this] {
    std::vector<std::string> names;
    for (const auto& name : m_script->methods())
      if (name.find("Orientation") != std::string::npos) names.push_back(name);
    return names;
  };
  tulo::spawn(handler->enterFullScreen());
  pump();
  EXPECT_THAT(orientation(), ElementsAre("setOrientationLandscape"));
  ASSERT_TRUE(fullPage());
  navigator->pop();
  pump();
  // The list was not cleared, so it shows the order: landscape on entering, portrait after the
  // page has been popped.
  EXPECT_THAT(orientation(), ElementsAre("setOrientationLandscape", "setOrientationPortrait"));
}

class GestureTest : public OverlaysTest {
 protected:
  void SetUp() override {
    OverlaysTest::SetUp();
    // The worked values in the drag tests start from these two answers: volume 0.3 and brightness
    // 0.8.
    m_script->answer("getCurrentVolumePercent", 0.3);
    m_script->answer("getWinCurrentBrightness", 0.8);
  }
  void openGestures() { open(vexo::getFullScreenConfig()); }
  QString panelText() {
    QWidget* c = content("widgetGesture");
    auto* text = c ? c->findChild<QLabel*>(vexo::gesture_parts::kText) : nullptr;
    // An empty string stands for no panel, so a comparison fails readably instead of crashing.
    return text ? text->text() : QString();
  }
  QString panelIcon() {
    QWidget* c = content("widgetGesture");
    return c ? c->property("icon").toString() : QString();
  }
  // Presses at `from`, starts the drag with a small step and moves on by
  // `by` in `steps` moves, then waits for the platform; release separately.
  void dragBy(QPoint from, QPoint by, bool vertical, int steps = 4) {
    QTest::mousePress(&stage, Qt::LeftButton, {}, from);
    // One pixel more than Qt's drag threshold, so the first move is enough to count as a drag.
    const int slop = QApplication::startDragDistance() + 1;
    // The first step goes along the drag's own axis and in its direction, so the gesture is
    // recognised as vertical or horizontal before the measured part begins.
    const QPoint started = from + (vertical ? QPoint(0, by.y() > 0 ? slop : -slop)
                                            : QPoint(by.x() > 0 ? slop : -slop, 0));
    QTest::mouseMove(&stage, started);
    // Lets the volume or brightness read answer before the moves that count; updates that arrive
    // earlier are dropped.
    pump();
    // Measured from `started`, so the threshold step does not count. With -240 in four steps the
    // offsets are -60, -120, -180 and -240.
    for (int i = 1; i <= steps; ++i) QTest::mouseMove(&stage, started + by * i / steps);
    pump();
  }
  void release(QPoint at) {
    QTest::mouseRelease(&stage, Qt::LeftButton, {}, at);
    pump();
  }
};

TEST_F(GestureTest, VerticalDragsChangeVolumeOnTheRightAndBrightnessOnTheLeft) {
  startPlayer(600'000);
  openGestures();
  dragBy({240, 235}, {0, -240}, true);
  // 240 px up adds 240 × 2 / 240 = 2.0 to 0.3; the result of 2.3 is held at the upper limit of
  // 1.0.
  EXPECT_EQ(panelText(), "100%");
  EXPECT_EQ(panelIcon(), "player_hint_area_volume_max.svg");
  grab("gesture_volume");
  release({240, 0});
  EXPECT_FALSE(content("widgetGesture"));
  EXPECT_EQ(calls("setSystemVolume").back(), R"({"percent":1.0})");

  dragBy({60, 60}, {0, 60}, true, 1);
  // 60 px down takes 60 × 2 / 240 = 0.5 from 0.8, which leaves 0.3.
  EXPECT_EQ(panelText(), "30%");
  EXPECT_EQ(panelIcon(), "player_hint_area_brightness_normal.svg");
  release({60, 130});
  const auto& last = m_script->calls().back();
  EXPECT_EQ(last.method, "setBrightness");
  // 0.8 minus 0.5 is not exactly 0.3 in floating point, hence the tolerance.
  EXPECT_NEAR(last.arguments["percent"].get<double>(), 0.3, 1e-9);
}

TEST_F(GestureTest, HorizontalDragsPickAPositionSoughtAtTheEnd) {
  startPlayer(600'000);
  openGestures();
  dragBy({40, 120}, {80, 0}, false);
  // On this stage 80 px stand for half of the duration: 5 of the 10 minutes.
  EXPECT_EQ(panelText(), "05:00 / 10:00");
  grab("gesture_progress");
  // Cleared between the drag and the release, so the single call counted below is the one the
  // release makes.
  m_script->clearCalls();
  release({130, 120});
  ASSERT_EQ(m_script->calls().size(), 1u);
  EXPECT_EQ(m_script->calls()[0].method, "seekTo");
  EXPECT_EQ(m_script->calls()[0].arguments["location"], 300'000);
  // The next drag starts from where the last one ended.
  dragBy({40, 120}, {160, 0}, false);
  // 160 px are worth the full 10 minutes. From 05:00 that would reach 15:00, and the position is
  // held at the end.
  EXPECT_EQ(panelText(), "10:00 / 10:00");
  m_script->clearCalls();
  release({210, 120});
  ASSERT_EQ(m_script->calls().size(), 1u);
  EXPECT_EQ(m_script->calls()[0].arguments["location"], 600'000);
}

TEST_F(GestureTest, WithoutADurationAHorizontalDragShowsAndSeeksNothing) {
  openGestures();
  // No player was started, so there is no duration to turn pixels into a position.
  dragBy({40, 120}, {80, 0}, false);
  EXPECT_FALSE(content("widgetGesture"));
  m_script->clearCalls();
  release({130, 120});
  EXPECT_TRUE(calls("seekTo").empty());
}

TEST_F(GestureTest, UpdatesBeforeTheVolumeReadAnswersAreDropped) {
  startPlayer(600'000);
  openGestures();
  QTest::mousePress(&stage, Qt::LeftButton, {}, {240, 200});
  QTest::mouseMove(&stage, {240, 180});
  // Dropped as a change of volume, but its position still becomes the reference for the next move.
  QTest::mouseMove(&stage, {240, 60});  // the read has not answered yet
  pump();
  // 60 to 48 is the 12 px that count. Measured from 180 it would be 132 px, worth 1.1, and the
  // panel would read 100%.
  QTest::mouseMove(&stage, {240, 48});
  pump();
  EXPECT_EQ(panelText(), "40%");  // 0.3 + 12 px × 2 / 240
  release({240, 48});
}

// Hours appear once they are needed: 3725 = 1 × 3600 + 2 × 60 + 5 gives "1:02:05", while 65 stays
// at minutes and seconds. A negative time gives a fixed text, expected letter for letter, and a
// missing one gives nothing.
TEST(GestureText, TimeFormat) {
  EXPECT_EQ(vexo::gestureTimeText(65), "01:05");
  EXPECT_EQ(vexo::gestureTimeText(3725), "1:02:05");
  EXPECT_EQ(vexo::gestureTimeText(-1), "-: negtive");
  EXPECT_EQ(vexo::gestureTimeText(std::nullopt), "");
}

}  // namespace
}  // namespace vexo_test
