// The tool panel and the lock of the built-in layouts over the scriptable
// player on the manual clock, driven with synthetic mouse events on the page
// (so each press finds its target the way a user's does).

#include "vexo_video_plugin/component/panel/tool_panel.h"

#include <gmock/gmock.h>

#include <QGraphicsOpacityEffect>
#include <QtTest/QTest>

#include "player_fixture.h"
#include "tulo/ui/navigator.h"
#include "vexo_video_plugin/api/player_config.h"
#include "vexo_video_plugin/api/player_widget.h"
#include "vexo_video_plugin/api/system_toast.h"
#include "vexo_video_plugin/component/bar/control_bars.h"
#include "vexo_video_plugin/component/foundation/click_notification_listener.h"
#include "vexo_video_plugin/component/foundation/lumbra_player.h"
#include "vexo_video_plugin/component/foundation/lumbra_player_base_widget.h"
#include "vexo_video_plugin/component/lock/lock_widgets.h"
#include "vexo_video_plugin/component/panel/tool_panel_parts.h"
#include "vexo_video_plugin/component/widgets/icon.h"
#include "vexo_video_plugin/store/store_provider.h"

namespace vexo_test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using vexo::Json;

// Keeps the toast texts in order instead of displaying them; `toastScope` in the fixture installs
// it for the length of a test.
struct RecordingToast : vexo::SystemToast {
  std::vector<std::string> texts;
  void show(const std::string& text) override { texts.push_back(text); }
};

// Counts the mouse events that reach a widget.
struct MouseCounter : QObject {
  int presses = 0, moves = 0, releases = 0;
  // Each comparison adds 0 or 1. Returning false lets the event travel on, so counting does not
  // change what the widgets receive.
  bool eventFilter(QObject*, QEvent* event) override {
    presses += event->type() == QEvent::MouseButtonPress;
    moves += event->type() == QEvent::MouseMove;
    releases += event->type() == QEvent::MouseButtonRelease;
    return false;
  }
  int total() const { return presses + moves + releases; }
  void clear() { presses = moves = releases = 0; }
};

// Searches depth first: a component is compared before its sub-widgets, and the first match wins.
// Returns null when no component in the tree has the id.
std::shared_ptr<vexo::LumbraBaseWidget> findComponent(
    const std::vector<std::shared_ptr<vexo::LumbraBaseWidget>>& components, const std::string& id) {
  for (const auto& component : components) {
    if (component->widgetID == id) return component;
    if (component->subWidgets) {
      if (auto found = findComponent(*component->subWidgets, id)) return found;
    }
  }
  return nullptr;
}

// A navigator whose second page holds the player's providers and an overlay
// with `layout`.
class PanelTest : public LumbraPlayerFixture {
 protected:
  QWidget stage;
  // These three point into the widget tree. The navigator is set in SetUp(); the provider and the
  // overlay are filled in by the route's builder in open(), so helpers that look up components
  // need open() first and the page still alive.
  tulo::ui::Navigator* navigator = nullptr;
  vexo::WidgetConfigProvider* provider = nullptr;
  vexo::LumbraVideoWidget* overlay = nullptr;
  std::vector<std::string> seen;
  RecordingToast toasts;
  vexo::ScopedSystemToast toastScope{toasts};
  // Click events are stored with their result, as in "onPanelClick panelShow", while show and hide
  // events are stored by name alone. Other events are dropped, so the exact-match checks on `seen`
  // concern the panel only.
  vexo::VideoObserver observer = vexo::makeVideoObserver([this](const vexo::VideoStateEvent& e) {
    if (e.name == "onPanelShow" || e.name == "onPanelHide") seen.push_back(e.name);
    if (e.name == "onPanelClick")
      seen.push_back(e.name + " " + e.data->json("result")->get<std::string>());
  });

  void SetUp() override {
    PlayerFixture::SetUp();
    stage.resize(320, 240);
    navigator = vexo::fillWith(&stage, new tulo::ui::Navigator(nullptr, {}));
    player->addVideoObserver(observer);
  }
  void TearDown() override {
    // The overlay goes before what its observers write to.
    delete navigator;
    PlayerFixture::TearDown();
  }
  // Builds the page from the outside in: click listener, store provider, config provider, then the
  // overlay that holds the layout. The builder moves `layout` out of its capture, so a route made
  // here can build its page with that layout only once.
  void open(vexo::WidgetConfigList layout) {
    auto route = std::make_shared<tulo::ui::Route>(
        "page", tulo::ui::Route::kPageRoute, [this, layout = std::move(layout)]() mutable {
          auto* page = new vexo::FillWidget();
          page->resize(320, 240);
          auto* listener = vexo::fillWith(
              page, new vexo::ClickNotificationListener(
                        [](const vexo::ClickNotification&) { return true; }, nullptr));
          auto* store =
              vexo::fillWith(listener, new vexo::VideoStoreProvider(player->store(), nullptr));
          provider = vexo::fillWith(
              store, new vexo::WidgetConfigProvider(std::make_shared<vexo::LumbraPlayerConfig>(),
                                                    player, nullptr));
          overlay = new vexo::LumbraVideoWidget(std::move(layout), player, provider);
          return page;
        });
    start(navigator->push(route));
    stage.show();
    pump();
  }
  // Starts the player and plays the native side's part by sending "initialized" with a 64×36 size;
  // startPlay() has to be complete after that. A test can pass a duration of 0 to try the case
  // without a usable length.
  void startPlayer(std::int64_t duration = 10'000) {
    auto out = start(player->startPlay());
    sendNative(player->controller(),
               {{"event", "initialized"}, {"duration", duration}, {"width", 64}, {"height", 36}});
    ASSERT_TRUE(out->done);
    // The bars and the centre button draw once the player reports.
    player->controller()->sendEvent({"onPause", std::nullopt});
  }
  std::shared_ptr<vexo::LumbraBaseWidget> component(const char* id) {
    return findComponent(overlay->components(), id);
  }
  // The cast is unchecked and the result is dereferenced at once, so the open layout must contain
  // a component with this id.
  bool panelHidden() {
    return std::static_pointer_cast<vexo::VEXOMiniToolPanelWidget>(
               component("widgetToolPanelWidget"))
        ->panelHidden();
  }
  std::shared_ptr<vexo::LumbraLockWidget> lock() {
    return std::static_pointer_cast<vexo::LumbraLockWidget>(component("widgetLock"));
  }
  // Looks up a named child inside the component's current content. It gives null if the component,
  // its state, its content or the child is absent, so a component that was emptied by locking
  // yields null rather than a crash.
  template <class W = QWidget>
  W* part(const char* id, const char* name) {
    auto c = component(id);
    QWidget* content = c && c->state() ? c->state()->content() : nullptr;
    return content ? content->findChild<W*>(name) : nullptr;
  }
  // Where `widget`'s centre lies on the stage.
  QPoint onStage(QWidget* widget) {
    // A missing widget fails the test here, but the helper still returns (0, 0) so that the caller
    // can run on.
    EXPECT_TRUE(widget);
    return widget ? widget->mapTo(&stage, widget->rect().center()) : QPoint();
  }
  void tap(QPoint at = {40, 120}) { QTest::mouseClick(&stage, Qt::LeftButton, {}, at); }
  // Sends the move in two steps, halfway and at the end, so the widgets see movement between press
  // and release and not just a jump.
  void drag(QPoint from, QPoint to) {
    QTest::mousePress(&stage, Qt::LeftButton, {}, from);
    QTest::mouseMove(&stage, (from + to) / 2);
    QTest::mouseMove(&stage, to);
    QTest::mouseRelease(&stage, Qt::LeftButton, {}, to);
  }
  // White pixels of the stage within `area`.
  int whitePixels(QRect area) {
    // Counts exact white only, so half-faded pixels do not count. The loops include QRect's
    // bottom() and right(), which are the last row and column inside it: {0, 190, 320, 50} covers
    // rows 190 to 239.
    const QImage shot = stage.grab().toImage();
    int white = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x)
        white += shot.pixelColor(x, y) == QColor(Qt::white);
    return white;
  }
  void grab(const char* name) {
    if (const char* dir = std::getenv("VEXO_GRAB_DIR"))
      stage.grab().save(QString(dir) + "/" + name + ".png");
  }
};

TEST_F(PanelTest, FirstTapShowsTheControlsWhichHideFiveSecondsLater) {
  open(vexo::_getNormalConfig());
  startPlayer();
  EXPECT_TRUE(panelHidden());
  tap();
  EXPECT_FALSE(panelHidden());
  // One tap reports the show twice, with the click event in between.
  EXPECT_THAT(seen, ElementsAre("onPanelShow", "onPanelClick panelShow", "onPanelShow"));
  advance(400ms);
  grab("normal_panel_shown");
  EXPECT_GT(whitePixels({0, 190, 320, 50}), 20);
  seen.clear();
  // 400 + 4599 ms puts the clock 4999 ms after the tap; the single millisecond that follows
  // completes the 5 s.
  advance(4599ms);
  EXPECT_FALSE(panelHidden());
  advance(1ms);
  EXPECT_TRUE(panelHidden());
  EXPECT_THAT(seen, ElementsAre("onPanelHide"));
}

TEST_F(PanelTest, HideByTapKeepsTheTimerAndOnlyAShowingTapRestartsIt) {
  open(vexo::_getNormalConfig());
  startPlayer();
  tap();
  advance(2s);
  seen.clear();
  tap();
  EXPECT_TRUE(panelHidden());
  EXPECT_THAT(seen, ElementsAre("onPanelHide", "onPanelClick panelHide", "onPanelHide"));
  seen.clear();
  // The first tap's timer still runs and reports the hidden panel again.
  advance(3s);
  EXPECT_THAT(seen, ElementsAre("onPanelHide"));

  tap();  // t = 5 s: shows, and counts 5 s from here
  advance(1s);
  tap();  // hides
  advance(1s);
  tap();  // t = 7 s: shows again, the count starts over
  // The clock goes from 7 s to 11.999 s. The timer started at 5 s would have fired at 10 s, so a
  // panel still visible here shows that the tap at 7 s replaced it.
  advance(4999ms);
  EXPECT_FALSE(panelHidden());
  advance(1ms);
  EXPECT_TRUE(panelHidden());
}

TEST_F(PanelTest, ShowAndHidePanelEvents) {
  open(vexo::_getNormalConfig());
  startPlayer();
  auto manager = player->eventManger();
  manager->postEvent(vexo::VEXOPlayerEvent::showPanel);
  EXPECT_FALSE(panelHidden());
  // Shown through an event, the panel reports itself once and sends no click event, unlike a tap.
  EXPECT_THAT(seen, ElementsAre("onPanelShow"));
  advance(3s);
  // Already visible: the time is not extended.
  manager->postEvent(vexo::VEXOPlayerEvent::showPanel);
  // 3 s and 2 s make 5 s since the first showPanel, so the panel hides on the first schedule
  // although a second showPanel came in between.
  advance(2s);
  EXPECT_TRUE(panelHidden());

  manager->postEvent(vexo::VEXOPlayerEvent::showPanel);
  seen.clear();
  manager->postEvent(vexo::VEXOPlayerEvent::hidePanel);
  EXPECT_TRUE(panelHidden());
  // hidePanel hides without a report of its own. The onPanelHide comes 5 s after the show, from
  // the timer that was not stopped.
  EXPECT_TRUE(seen.empty());
  advance(5s);  // the timer was left running
  EXPECT_THAT(seen, ElementsAre("onPanelHide"));
  // With a second listener the panel would handle each posted event twice.
  EXPECT_EQ(manager->listenerCount(vexo::VEXOPlayerEvent::showPanel), 1u);
  EXPECT_EQ(manager->listenerCount(vexo::VEXOPlayerEvent::hidePanel), 1u);
}

TEST_F(PanelTest, AHiddenPanelFadesOutAndItsControlsTakeNoClicks) {
  open(vexo::_getNormalConfig());
  startPlayer();
  tap();
  advance(400ms);
  // The positions are taken while the controls are shown, and the taps below aim at the same spots
  // once they are hidden.
  const QPoint centre = onStage(part("widgetCenter", vexo::panel_parts::kCentreButton));
  const QPoint fullScreen = onStage(part("widgetMiniBottomBar", vexo::bar_parts::kFullScreen));
  tap();
  advance(200ms);
  QWidget* bar = component("widgetMiniBottomBar")->state()->host();
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(bar->graphicsEffect());
  ASSERT_TRUE(effect);
  // 200 ms is half of the 400 ms fade, hence an opacity near 0.5; the next 200 ms finish it and no
  // white pixel is left.
  EXPECT_NEAR(effect->opacity(), 0.5, 0.05);
  advance(200ms);
  grab("normal_panel_hidden");
  EXPECT_EQ(whitePixels(stage.rect()), 0);

  m_script->clearCalls();
  seen.clear();
  tap(centre);
  pump();
  // The tap lands where the centre button was, yet no call goes to the native player: the hidden
  // button lets it through and the panel shows itself instead.
  EXPECT_TRUE(m_script->calls().empty());
  EXPECT_FALSE(panelHidden());
  tap();
  advance(400ms);
  tap(fullScreen);
  EXPECT_FALSE(player->controller()->value().fullScreen);
  // Three taps, three events each: the tap on the hidden centre button shows the panel, the plain
  // tap hides it, and the tap on the hidden full-screen button shows it again.
  EXPECT_THAT(seen, ElementsAre("onPanelShow", "onPanelClick panelShow", "onPanelShow",
                                "onPanelHide", "onPanelClick panelHide", "onPanelHide",
                                "onPanelShow", "onPanelClick panelShow", "onPanelShow"));
}

TEST_F(PanelTest, VisibleControlsAreReachableThroughTheLayersAbove) {
  open(vexo::_getNormalConfig());
  startPlayer();
  tap();
  seen.clear();
  m_script->clearCalls();
  // The centre button's component lies over the bars.
  tap(onStage(part("widgetCenter", vexo::panel_parts::kCentreButton)));
  pump();
  EXPECT_THAT(m_script->methods(), ElementsAre("play"));
  tap(onStage(part("widgetMiniBottomBar", vexo::bar_parts::kFullScreen)));
  EXPECT_TRUE(player->controller()->value().fullScreen);
  // Neither click reached the panel.
  EXPECT_THAT(seen, ElementsAre("onPanelClick play"));
  EXPECT_FALSE(panelHidden());
}

TEST_F(PanelTest, ADestroyedPlayerShowsNoPanelUntilItStartsAgain) {
  open(vexo::_getNormalConfig());
  startPlayer();
  tap();
  player->controller()->sendEvent({"onDestroy", std::nullopt});
  // After onDestroy the bar's host widget is hidden and a tap reports nothing; onInit brings both
  // back.
  EXPECT_FALSE(component("widgetMiniBottomBar")->state()->host()->isVisible());
  seen.clear();
  tap();
  EXPECT_TRUE(seen.empty());
  player->controller()->sendEvent({"onInit", std::nullopt});
  EXPECT_TRUE(component("widgetMiniBottomBar")->state()->host()->isVisible());
  tap();
  EXPECT_FALSE(seen.empty());
}

TEST_F(PanelTest, DisposalReportsTheHiddenPanel) {
  open(vexo::_getNormalConfig());
  startPlayer();
  tap();
  seen.clear();
  navigator->pop();
  // Widgets removed with deleteLater() are destroyed only when their deferred delete is delivered.
  // Delivering it here makes the disposal run before the checks; `overlay` and `provider` must not
  // be used afterwards.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_THAT(seen, ElementsAre("onPanelHide"));
  EXPECT_EQ(player->eventManger()->listenerCount(vexo::VEXOPlayerEvent::showPanel), 0u);
}

TEST(LockGeometry, ProgressLine) {
  struct Case {
    std::int64_t D, P;
    double filled;
  };
  // The filled width is position over duration times the view width, kept within the view: 250 of
  // 1000 gives 80 of 320, 1500 is cut to 320 and -5 is raised to 0.
  for (const Case c : {Case{1000, 250, 80}, Case{1000, 1500, 320}, Case{1000, -5, 0}}) {
    const auto line = vexo::lockProgressLine(320, 240, c.D, c.P);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->background, QRectF(0, 238, 320, 2));
    EXPECT_DOUBLE_EQ(line->filled.width(), c.filled);
    EXPECT_EQ(line->filled.height(), 2);
  }
  // With a duration of 0 there is no ratio to draw, so no line is returned at all.
  EXPECT_FALSE(vexo::lockProgressLine(320, 240, 0, 100));
  // fromRgba() keeps the alpha of 127, whereas the QColor constructor that takes a QRgb would
  // ignore it and make the colour opaque.
  EXPECT_EQ(QColor::fromRgba(vexo::LockProgressLine::kFilled), QColor(0, 0, 255, 127));
}

class LockTest : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    open(vexo::getFullScreenConfig());
  }
  // The lock button takes clicks only while the panel is visible, so a hidden panel is first shown
  // with a tap. That tap adds its own events to `seen`, so clear the list after this call when
  // checking an exact sequence.
  void pressLock() {
    if (panelHidden()) tap();
    tap(onStage(part("widgetUnLock", vexo::lock_parts::kLockButton)));
  }
  QWidget* unlockButton() { return part("widgetLock", vexo::lock_parts::kUnlockButton); }
  void progress(std::int64_t ms) {
    player->controller()->sendEvent({"onProgressUpdate", vexo::EventData{{"position", Json(ms)}}});
  }
};

TEST_F(LockTest, LockingHidesThePanelAndUnlockingBringsItBackWithItsTimer) {
  startPlayer();
  tap();
  advance(400ms);
  grab("full_panel_shown");
  pressLock();
  EXPECT_TRUE(lock()->locked());
  EXPECT_THAT(toasts.texts, ElementsAre("工具栏已上锁"));
  EXPECT_EQ(seen.back(), "onPanelClick lock");
  // Locking marks the panel, the masks, the bars, the centre button and the lock button's own
  // component as hidden and drops their content, so part() finds nothing in them until unlocking.
  for (const char* id :
       {"widgetToolPanelWidget", "widgetTopMask", "widgetBottomMask", "widgetFullBottomBar",
        "widgetFullTopBar", "widgetCenter", "widgetUnLock"}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(component(id)->isInternalHidden);
    EXPECT_FALSE(component(id)->state()->content());
  }
  ASSERT_TRUE(unlockButton());
  grab("locked");
  // Only the lock button is drawn: nothing in the bars' areas.
  EXPECT_EQ(whitePixels({0, 0, 320, 50}), 0);
  EXPECT_GT(whitePixels({272, 100, 48, 40}), 20);
  // The progress line at the bottom, nothing played yet.
  EXPECT_EQ(whitePixels({0, 238, 320, 2}), 640);

  // Locking starts no timer: the button stays.
  advance(10s);
  EXPECT_FALSE(lock()->controlsHidden());

  seen.clear();
  tap(onStage(unlockButton()));
  EXPECT_FALSE(lock()->locked());
  EXPECT_THAT(toasts.texts, ElementsAre("工具栏已上锁", "工具栏已解锁"));
  EXPECT_FALSE(component("widgetFullBottomBar")->isInternalHidden);
  EXPECT_FALSE(panelHidden());
  // The panel's timer ran out while locked: it shows again with a new one.
  EXPECT_THAT(seen, ElementsAre("onPanelShow", "onPanelClick unLock"));
  advance(5s);
  EXPECT_TRUE(panelHidden());
  // Unlocked, a tap reaches the panel again.
  seen.clear();
  tap();
  EXPECT_EQ(seen.front(), "onPanelShow");
}

TEST_F(LockTest, WhileLockedNoDragOrLongPressGetsThroughAndBackIsRefused) {
  startPlayer();
  MouseCounter below;
  // The provider is the overlay's parent, so it sees the mouse events that the overlay lets
  // through. The first drag, made unlocked, proves that the counter can see something; without it
  // the zero below could pass for the wrong reason.
  provider->installEventFilter(&below);
  drag({40, 120}, {200, 125});
  const int unlocked = below.total();
  EXPECT_GT(unlocked, 0);

  pressLock();
  below.clear();
  drag({40, 120}, {200, 125});  // horizontal
  drag({100, 40}, {104, 200});  // vertical
  QTest::mousePress(&stage, Qt::LeftButton, {}, {100, 100});
  advance(2s);  // long press
  QTest::mouseRelease(&stage, Qt::LeftButton, {}, {100, 100});
  EXPECT_EQ(below.total(), 0);
  EXPECT_TRUE(lock()->locked());

  toasts.texts.clear();
  // While locked, the back request is refused: both routes stay and the locked toast appears
  // again. Once unlocked, the same call pops the page.
  EXPECT_FALSE(navigator->maybePop());
  EXPECT_EQ(navigator->routes().size(), 2u);
  EXPECT_THAT(toasts.texts, ElementsAre("工具栏已上锁"));
  tap(onStage(unlockButton()));
  EXPECT_TRUE(navigator->maybePop());
}

TEST_F(LockTest, TapsShowAndHideTheLockControls) {
  startPlayer();
  pressLock();
  const QPoint button = onStage(unlockButton());
  // The lock controls are visible right after locking, so this first tap hides them.
  tap();
  EXPECT_TRUE(lock()->controlsHidden());
  advance(400ms);
  EXPECT_EQ(whitePixels(stage.rect()), 0);
  // A hidden lock button takes no click: the tap only shows the controls.
  tap(button);
  EXPECT_TRUE(lock()->locked());
  EXPECT_FALSE(lock()->controlsHidden());
  advance(4999ms);
  EXPECT_FALSE(lock()->controlsHidden());
  advance(1ms);
  EXPECT_TRUE(lock()->controlsHidden());
}

TEST_F(LockTest, TheProgressLineFollowsPlaybackOnlyWhileLocked) {
  startPlayer(10'000);
  auto linePixels = [this] {
    const QImage shot = stage.grab().toImage();
    int blue = 0;
    // Half-transparent blue over white leaves red at about 128 and blue at 255, a gap of about
    // 127, while the white background has none. The threshold of 40 separates the two.
    for (int x = 0; x < 320; ++x)
      blue += shot.pixelColor(x, 239).blue() > shot.pixelColor(x, 239).red() + 40;
    return blue;
  };
  progress(5000);
  pressLock();
  EXPECT_EQ(linePixels(), 0);  // nothing shown yet
  // 2500 of 10'000 ms is a quarter of 320 pixels, so 80.
  progress(2500);
  EXPECT_NEAR(linePixels(), 80, 2);
  tap(onStage(unlockButton()));
  // Sent while unlocked, so the line does not take it; otherwise the next check would find 240
  // pixels.
  progress(7500);
  pressLock();
  // It starts from the last position shown while locked.
  EXPECT_NEAR(linePixels(), 80, 2);
  progress(10'000);
  EXPECT_NEAR(linePixels(), 320, 2);
}

TEST_F(LockTest, AZeroDurationShowsTheLockButtonWithoutALine) {
  startPlayer(0);
  pressLock();
  ASSERT_TRUE(unlockButton());
  progress(100);
  const QImage shot = stage.grab().toImage();
  // The bottom row looks the same as the picture higher up, so no line is drawn, even after a
  // progress event.
  EXPECT_EQ(shot.pixelColor(10, 239), shot.pixelColor(10, 200));
}

}  // namespace
}  // namespace vexo_test
