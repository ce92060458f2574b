// The danmaku component over the scriptable player on the manual clock, with
// grabs under the offscreen platform.

#include <QPainter>

#include "barrage_prefs.h"
#include "player_fixture.h"
#include "vexo_video_plugin/api/player_config.h"
#include "vexo_video_plugin/api/player_widget.h"
#include "vexo_video_plugin/component/barrage/barrage_keys.h"
#include "vexo_video_plugin/component/barrage/vexo_barrage_widget.h"
#include "vexo_video_plugin/component/foundation/fill_widget.h"
#include "vexo_video_plugin/component/foundation/lumbra_player_base_widget.h"

namespace vexo_test {
namespace {

using namespace std::chrono_literals;
using vexo::BarrageConfigManager;
using vexo::InnerBarrageStatus;

// Fills itself with one dark colour whose lightness is (60 + 20) / 2 = 40. leftmostText() counts a
// pixel as text above 150, so the background can never be mistaken for an item.
class Backdrop : public vexo::FillWidget {
 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(20, 20, 60)); }
};

// Drives one "widgetBarrage" component from the outside: events go in through the player's
// controller, the manual clock moves on by advance(), and results are read from the model, the
// wall or the pixels. Tests call mount() first, since view(), state() and the grabs need the
// component and the backdrop it creates.
class BarrageViewTest : public LumbraPlayerFixture {
 protected:
  void SetUp() override {
    PlayerFixture::SetUp();
    // The preferences go in before reload(), so that the config manager, a singleton shared by all
    // tests, starts from this test's own map.
    vexo::setBarragePreferences(prefs);
    BarrageConfigManager::getInstance().reload();
  }
  void TearDown() override {
    // The component goes before the backdrop because it was mounted under the provider, which the
    // backdrop owns and takes down with it.
    component.reset();
    backdrop.reset();
    // Without this second reload the singleton could carry a switch or config string stored by one
    // test into the next.
    vexo::setBarragePreferences(nullptr);
    BarrageConfigManager::getInstance().reload();
    PlayerFixture::TearDown();
  }
  // Mounts "widgetBarrage" over a backdrop of 480 × `height`.
  void mount(bool switchOn, int height = 678) {
    // startPlay() is only started here, not waited for: it completes once the native side reports
    // "initialized", which the next statement sends. Waiting for it first would leave nobody to
    // send that event.
    auto out = start(player->startPlay());
    sendNative(player->controller(),
               {{"event", "initialized"}, {"duration", 600'000}, {"width", 64}, {"height", 36}});
    ASSERT_TRUE(out->done);
    // The switch is set before the component is mounted, so its first build already chooses
    // between the danmaku view and the empty box.
    player->barrageController()->config().barrageSwitch = switchOn;
    backdrop = std::make_unique<Backdrop>();
    backdrop->resize(480, height);
    auto config =
        std::make_shared<vexo::LumbraPlayerConfig>(vexo::WidgetConfigList{{"widgetBarrage"}});
    provider =
        vexo::fillWith(backdrop.get(), new vexo::WidgetConfigProvider(config, player, nullptr));
    component = mountAnother();
    backdrop->show();
    pump();
  }
  // One more "widgetBarrage" component over the same player.
  std::shared_ptr<vexo::LumbraBaseWidget> mountAnother() {
    // The new component hangs under the same provider and player as the first, so both share one
    // barrage controller and one wall. The test with an earlier and a later view relies on this.
    vexo::LumbraPlayerWidgetConfig node("widgetBarrage");
    auto mounted = vexo::initWidget(node, player);
    mounted->mount(provider);
    pump();
    return mounted;
  }
  static vexo::VEXOBarrageWidgetState& stateOf(const vexo::LumbraBaseWidget& mounted) {
    // The cast is unchecked, so it holds only for components built from a "widgetBarrage" node.
    return *static_cast<vexo::VEXOBarrageWidgetState*>(mounted.state());
  }
  vexo::VEXOBarrageWidgetState& state() { return stateOf(*component); }
  vexo::BarrageWallController& wall() {
    return *player->barrageController()->barrageWallController();
  }
  // Gives null when the switch is off, because the content is then an empty box without a danmaku
  // view inside.
  vexo::BarrageView* view() { return vexo::barrageViewOf(state().content()); }
  void send(const std::string& name, std::optional<vexo::EventData> data = std::nullopt) {
    // Events take the player's own route to the component, and pump() lets the pending work finish
    // so that callers can check the outcome at once.
    player->controller()->sendEvent({name, std::move(data)});
    pump();
  }
  // Starts the player and plays, so the video controller reports playing.
  void play() {
    run(player->play());
    pump();
  }
  // The leftmost column with a light pixel in the danmaku area, or -1.
  int leftmostText() {
    // Columns are scanned from the left, so the first light pixel found gives the answer. The rows
    // 0 to 270 match the default danmaku area of 271.2 pixels in a backdrop 678 high; a lower
    // backdrop would need a smaller bound.
    const QImage image = backdrop->grab().toImage();
    for (int x = 0; x < image.width(); ++x) {
      for (int y = 0; y < 271; ++y) {
        if (image.pixelColor(x, y).lightness() > 150) return x;
      }
    }
    return -1;
  }

  // Tests that store a value here call reload() again before mount(), so that the component starts
  // out with it.
  std::shared_ptr<MapPreferences> prefs = std::make_shared<MapPreferences>();
  std::unique_ptr<Backdrop> backdrop;
  QWidget* provider = nullptr;  // owned by the backdrop
  std::shared_ptr<vexo::LumbraBaseWidget> component;
};

// A danmaku model event carrying one item.
vexo::BarrageEvent dataUpdate(const std::string& text, std::int64_t showTime) {
  vexo::BarrageState model;
  model.barrages.push_back(vexo::BarrageItem{text, showTime});
  // The model's timeline is set to the item's own show time, so the item is due at the moment the
  // event arrives.
  model.timeLine = showTime;
  return {model, vexo::barrage_events::kOnDataUpdate, std::nullopt};
}

// The wall's speed is the model's speed times the speed of the show
// configuration the model brings.
TEST_F(BarrageViewTest, AShowConfigUpdateSetsTheSpeedOfItsOwnConfiguration) {
  mount(true);
  // Both cases run on the same wall. The first gives 1.5 × 2.0 = 3.0; the second expects 2.0 × 0.5
  // = 1.0, which holds only if the factor is computed afresh and not multiplied onto the 3.0 left
  // behind.
  const struct {
    double modelSpeed;
    double configSpeed;
    double factor;
  } cases[] = {{1.5, 2.0, 3.0}, {2.0, 0.5, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.factor);
    vexo::BarrageState model;
    model.speed = c.modelSpeed;
    model.showConfig = vexo::BarrageShowConfig{};
    model.showConfig->speed = c.configSpeed;
    player->barrageController()->sendEvent(
        {model, vexo::barrage_events::kUpdateShowConfig, std::nullopt});
    pump();
    EXPECT_DOUBLE_EQ(wall().value().factor, c.factor);
  }
}

TEST_F(BarrageViewTest, WithTheSwitchOffTheViewIsAnEmptyBox) {
  mount(false);
  EXPECT_EQ(view(), nullptr);
  // A missing danmaku view is not missing content: the box exists but paints nothing, so the
  // backdrop's colour shows through in the middle of the area.
  ASSERT_NE(state().content(), nullptr);
  const QImage image = backdrop->grab().toImage();
  EXPECT_EQ(image.pixelColor(240, 100), QColor(20, 20, 60));
  // Its event handling still runs.
  send("onProgressUpdate",
       vexo::EventData{{"position", vexo::Json(5000)}, {"duration", vexo::Json(60'000)}});
  EXPECT_EQ(player->barrageController()->state().timeLine, 5000);
  // The position stays in milliseconds while the duration is turned into seconds: 60'000 / 1000 =
  // 60.
  EXPECT_EQ(player->barrageController()->state().duration, 60);
}

TEST_F(BarrageViewTest, ThePanelLowersTheOpacity) {
  mount(true);
  ASSERT_NE(view(), nullptr);
  // With nothing stored, 0.85 is the default opacity. Hiding the panel must bring back this value,
  // not full opacity.
  EXPECT_DOUBLE_EQ(view()->opacity(), 0.85);
  send("onPanelShow");
  EXPECT_DOUBLE_EQ(view()->opacity(), 0.5);
  send("onPanelHide");
  EXPECT_DOUBLE_EQ(view()->opacity(), 0.85);
}

TEST_F(BarrageViewTest, TheAreaTakesItsShareOfThePlayerAndTenTracks) {
  mount(true, 678);
  // The default share is 0.4 of the height: 678 × 0.4 = 271.2. With tracks of 25 pixels, as in the
  // next test, 271.2 / 25 = 10.8, and only the ten whole tracks count.
  EXPECT_DOUBLE_EQ(state().areaHeight(), 271.2);
  wall().append({vexo::Bullet{"hello", 10}}, 10);
  EXPECT_EQ(view()->wall().totalChannels(), 10);
}

TEST_F(BarrageViewTest, AFullAreaKeeps84PixelsFree) {
  // The stored string overrides the defaults, so it has to be in place before reload(), and
  // reload() has to come before mount().
  prefs->strings[vexo::barrage_keys::kConfig] =
      R"({"alpha": 1, "fontSize": 20, "areaRatio": 1, "speed": 2})";
  BarrageConfigManager::getInstance().reload();
  mount(true, 678);
  EXPECT_DOUBLE_EQ(state().areaHeight(), 678);
  EXPECT_DOUBLE_EQ(view()->opacity(), 1.0);
  wall().append({vexo::Bullet{"hello", 10}}, 10);
  // Integer division drops the part track: (678 - 84) / 25 = 594 / 25 = 23. Without the free strip
  // it would be 678 / 25 = 27.
  EXPECT_EQ(view()->wall().totalChannels(), (678 - 84) / 25);
}

TEST_F(BarrageViewTest, FullScreenPausesAndRestartsOnlyWhilePlaying) {
  mount(true);
  send("onEnterFullScreen");
  EXPECT_EQ(wall().statusNotifier().value(), InnerBarrageStatus::pause);
  // The full delay passes and the wall stays paused, since a stopped video must not have danmaku
  // running over it.
  advance(800ms);
  EXPECT_EQ(wall().statusNotifier().value(), InnerBarrageStatus::pause) << "not playing";

  play();
  ASSERT_TRUE(player->controller()->value().isPlaying);
  send("onEnterFullScreen");
  // The manual clock pins the delays to the millisecond: still paused at 799 and playing at 800
  // after entering, 499 and 500 after leaving.
  advance(799ms);
  EXPECT_EQ(wall().statusNotifier().value(), InnerBarrageStatus::pause);
  advance(1ms);
  EXPECT_EQ(wall().statusNotifier().value(), InnerBarrageStatus::play);
  send("onExitFullScreen");
  advance(499ms);
  EXPECT_EQ(wall().statusNotifier().value(), InnerBarrageStatus::pause);
  advance(1ms);
  EXPECT_EQ(wall().statusNotifier().value(), InnerBarrageStatus::play);
}

TEST_F(BarrageViewTest, TheProgressUpdateAfterCompletionIsSwallowed) {
  mount(true);
  auto progress = [](int at) {
    return vexo::EventData{{"position", vexo::Json(at)}, {"duration", vexo::Json(10'000)}};
  };
  send("onProgressUpdate", progress(1000));
  send("onComplete");
  EXPECT_EQ(wall().statusNotifier().value(), InnerBarrageStatus::reset);
  // Just one update is dropped after completion: the timeline stays at 1000 here, and the next
  // update moves it to 3000. A late progress report thus can't restart the danmaku timeline that
  // onComplete has just reset.
  send("onProgressUpdate", progress(2000));
  EXPECT_EQ(player->barrageController()->state().timeLine, 1000);
  send("onProgressUpdate", progress(3000));
  EXPECT_EQ(player->barrageController()->state().timeLine, 3000);
}

TEST_F(BarrageViewTest, AStoredSwitchOffLetsOnlyProgressThrough) {
  prefs->bools[vexo::barrage_keys::kRemember] = true;
  prefs->bools[vexo::barrage_keys::kSwitch] = false;
  BarrageConfigManager::getInstance().reload();
  // The controller's own switch is turned on here, so what holds the events back is the remembered
  // choice in the preferences.
  mount(true);
  send("onPanelShow");
  send("onPause");
  send("onSpeedChange", vexo::EventData{{"speed", vexo::Json(2.0)}});
  // The panel, pause and speed events leave no trace in the model; the speed stays at 1.0 although
  // 2.0 was sent.
  EXPECT_FALSE(player->barrageController()->state().alpha);
  EXPECT_FALSE(player->barrageController()->state().barrageStatus);
  EXPECT_DOUBLE_EQ(player->barrageController()->state().speed, 1.0);
  send("onProgressUpdate",
       vexo::EventData{{"position", vexo::Json(4000)}, {"duration", vexo::Json(9000)}});
  EXPECT_EQ(player->barrageController()->state().timeLine, 4000);
}

TEST_F(BarrageViewTest, AnAppendedItemIsDrawnInTheAreaAndMovesLeft) {
  mount(true);
  wall().play(0);
  wall().append({vexo::Bullet{"Danmaku passes by", 100}}, 200);
  advance(1000ms);
  pump();
  const int first = leftmostText();
  ASSERT_GE(first, 0) << "the item is drawn in the area";
  advance(1000ms);
  pump();
  const int second = leftmostText();
  EXPECT_LT(second, first);
  // leftmostText() gives -1 when nothing is drawn, which would also pass as "further left", so the
  // item must still be visible.
  EXPECT_GE(second, 0);
}

TEST_F(BarrageViewTest, TheEarlierViewStepsBackUntilTheLaterOneEnds) {
  mount(true);
  play();
  auto& first = state();
  auto later = mountAnother();
  auto& second = stateOf(*later);
  EXPECT_FALSE(first.active());
  EXPECT_TRUE(second.active());
  // The takeover resets the wall even though the video is playing, so items of the earlier view
  // don't linger.
  EXPECT_EQ(wall().statusNotifier().value(), InnerBarrageStatus::reset);

  // Only the active view hands the model's items to the wall.
  player->barrageController()->sendEvent(dataUpdate("from the model", 5000));
  pump();
  // Both views are attached to the controller that sends the event; a count of 2 would mean that
  // each had appended the item.
  EXPECT_EQ(wall().value().size, 1);

  // The later view ends: the earlier one is active again and, as the video
  // plays, restarts the danmaku.
  delete second.host();
  pump();
  EXPECT_TRUE(first.active());
  EXPECT_EQ(wall().statusNotifier().value(), InnerBarrageStatus::play);
  EXPECT_EQ(player->barrageController()->attachedViews().size(), 1u);
  player->barrageController()->sendEvent(dataUpdate("again", 6000));
  pump();
  // The reset emptied the store (its count stays); the active view appended.
  EXPECT_EQ(wall().value().size, 2);
  EXPECT_EQ(wall().value().bullets->map().size(), 1u);
}

// The danmaku page of the page extension, on its own.
class BarragePageTest : public BarrageViewTest {
 protected:
  // These controllers have no player behind them; the tests hand them straight to a page and don't
  // call mount().
  static std::shared_ptr<vexo::BarrageController> controller(bool switchOn) {
    return std::make_shared<vexo::BarrageController>(vexo::BarrageConfig{switchOn, 25});
  }
};

TEST_F(BarragePageTest, LeavingPausesItsEventsAndLeavingAgainResumesThem500MsLater) {
  auto barrage = controller(true);
  vexo::BarragePage page(barrage);
  page.resize(480, 300);
  page.show();
  pump();
  EXPECT_FALSE(page.subscriptionPaused());
  // look() is read without a pump in between, so the page has to take in the event while
  // changeAlpha() runs.
  barrage->changeAlpha(0.7);
  EXPECT_DOUBLE_EQ(page.look().alpha, 0.7);

  page.hide();
  EXPECT_TRUE(page.subscriptionPaused());
  barrage->changeAlpha(0.6);
  EXPECT_DOUBLE_EQ(page.look().alpha, 0.7) << "paused: the event is dropped";

  // Showing the page again does not resume the subscription. The second hide does, after a delay
  // of 500 ms, so the page is still hidden when it follows events again.
  page.show();
  page.hide();
  advance(499ms);
  EXPECT_TRUE(page.subscriptionPaused());
  advance(1ms);
  EXPECT_FALSE(page.subscriptionPaused());
  barrage->changeAlpha(0.4);
  EXPECT_DOUBLE_EQ(page.look().alpha, 0.4);
}

TEST_F(BarragePageTest, AnotherControllerReplacesTheSubscriptionAndTheLook) {
  auto before = controller(false);
  auto after = controller(true);
  // The opacity is set before the page knows this controller, so no event will announce it:
  // setController() has to read the current state.
  after->changeAlpha(0.3);
  vexo::BarragePage page(before);
  page.resize(480, 300);
  page.show();
  pump();
  EXPECT_EQ(vexo::barrageViewOf(page.content()), nullptr) << "switch off: an empty box";

  page.setController(after);
  pump();
  ASSERT_NE(vexo::barrageViewOf(page.content()), nullptr);
  EXPECT_DOUBLE_EQ(page.look().alpha, 0.3);
  EXPECT_DOUBLE_EQ(vexo::barrageViewOf(page.content())->opacity(), 0.3);
  before->changeAlpha(0.9);
  EXPECT_DOUBLE_EQ(page.look().alpha, 0.3) << "the old controller is no longer followed";
  after->changeAlpha(0.6);
  EXPECT_DOUBLE_EQ(page.look().alpha, 0.6);

  // Its items go to the new controller's wall, without a timeline.
  after->barrageWallController()->play(0);
  // The page appends during sendEvent() itself, and only the wall of the controller it now follows
  // receives the item.
  after->sendEvent(dataUpdate("page item", 100));
  EXPECT_EQ(after->barrageWallController()->value().size, 1);
  EXPECT_EQ(before->barrageWallController()->value().size, 0);
}

}  // namespace
}  // namespace vexo_test
