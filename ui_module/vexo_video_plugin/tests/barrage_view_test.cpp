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

class Backdrop : public vexo::FillWidget {
 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(20, 20, 60)); }
};

class BarrageViewTest : public LumbraPlayerFixture {
 protected:
  void SetUp() override {
    PlayerFixture::SetUp();
    vexo::setBarragePreferences(prefs);
    BarrageConfigManager::getInstance().reload();
  }
  void TearDown() override {
    component.reset();
    backdrop.reset();
    vexo::setBarragePreferences(nullptr);
    BarrageConfigManager::getInstance().reload();
    PlayerFixture::TearDown();
  }
  // Mounts "widgetBarrage" over a backdrop of 480 × `height`.
  void mount(bool switchOn, int height = 678) {
    auto out = start(player->startPlay());
    sendNative(player->controller(),
               {{"event", "initialized"}, {"duration", 600'000}, {"width", 64}, {"height", 36}});
    ASSERT_TRUE(out->done);
    player->barrageController()->config().barrageSwitch = switchOn;
    backdrop = std::make_unique<Backdrop>();
    backdrop->resize(480, height);
    auto config =
        std::make_shared<vexo::LumbraPlayerConfig>(vexo::WidgetConfigList{{"widgetBarrage"}});
    auto* provider =
        vexo::fillWith(backdrop.get(), new vexo::WidgetConfigProvider(config, player, nullptr));
    vexo::LumbraPlayerWidgetConfig node("widgetBarrage");
    component = vexo::initWidget(node, player);
    component->mount(provider);
    backdrop->show();
    pump();
  }
  vexo::VEXOBarrageWidgetState& state() {
    return *static_cast<vexo::VEXOBarrageWidgetState*>(component->state());
  }
  vexo::BarrageWallController& wall() {
    return *player->barrageController()->barrageWallController();
  }
  vexo::BarrageView* view() { return vexo::barrageViewOf(state().content()); }
  void send(const std::string& name, std::optional<vexo::EventData> data = std::nullopt) {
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
    const QImage image = backdrop->grab().toImage();
    for (int x = 0; x < image.width(); ++x) {
      for (int y = 0; y < 271; ++y) {
        if (image.pixelColor(x, y).lightness() > 150) return x;
      }
    }
    return -1;
  }

  std::shared_ptr<MapPreferences> prefs = std::make_shared<MapPreferences>();
  std::unique_ptr<Backdrop> backdrop;
  std::shared_ptr<vexo::LumbraBaseWidget> component;
};

TEST_F(BarrageViewTest, WithTheSwitchOffTheViewIsAnEmptyBox) {
  mount(false);
  EXPECT_EQ(view(), nullptr);
  ASSERT_NE(state().content(), nullptr);
  const QImage image = backdrop->grab().toImage();
  EXPECT_EQ(image.pixelColor(240, 100), QColor(20, 20, 60));
  // Its event handling still runs.
  send("onProgressUpdate",
       vexo::EventData{{"position", vexo::Json(5000)}, {"duration", vexo::Json(60'000)}});
  EXPECT_EQ(player->barrageController()->state().timeLine, 5000);
  EXPECT_EQ(player->barrageController()->state().duration, 60);
}

TEST_F(BarrageViewTest, ThePanelLowersTheOpacity) {
  mount(true);
  ASSERT_NE(view(), nullptr);
  EXPECT_DOUBLE_EQ(view()->opacity(), 0.85);
  send("onPanelShow");
  EXPECT_DOUBLE_EQ(view()->opacity(), 0.5);
  send("onPanelHide");
  EXPECT_DOUBLE_EQ(view()->opacity(), 0.85);
}

TEST_F(BarrageViewTest, TheAreaTakesItsShareOfThePlayerAndTenTracks) {
  mount(true, 678);
  EXPECT_DOUBLE_EQ(state().areaHeight(), 271.2);
  wall().append({vexo::Bullet{"hello", 10}}, 10);
  EXPECT_EQ(view()->wall().totalChannels(), 10);
}

TEST_F(BarrageViewTest, AFullAreaKeeps84PixelsFree) {
  prefs->strings[vexo::barrage_keys::kConfig] =
      R"({"alpha": 1, "fontSize": 20, "areaRatio": 1, "speed": 2})";
  BarrageConfigManager::getInstance().reload();
  mount(true, 678);
  EXPECT_DOUBLE_EQ(state().areaHeight(), 678);
  EXPECT_DOUBLE_EQ(view()->opacity(), 1.0);
  wall().append({vexo::Bullet{"hello", 10}}, 10);
  EXPECT_EQ(view()->wall().totalChannels(), (678 - 84) / 25);
}

TEST_F(BarrageViewTest, FullScreenPausesAndRestartsOnlyWhilePlaying) {
  mount(true);
  send("onEnterFullScreen");
  EXPECT_EQ(wall().statusNotifier().value(), InnerBarrageStatus::pause);
  advance(800ms);
  EXPECT_EQ(wall().statusNotifier().value(), InnerBarrageStatus::pause) << "not playing";

  play();
  ASSERT_TRUE(player->controller()->value().isPlaying);
  send("onEnterFullScreen");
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
  send("onProgressUpdate", progress(2000));
  EXPECT_EQ(player->barrageController()->state().timeLine, 1000);
  send("onProgressUpdate", progress(3000));
  EXPECT_EQ(player->barrageController()->state().timeLine, 3000);
}

TEST_F(BarrageViewTest, AStoredSwitchOffLetsOnlyProgressThrough) {
  prefs->bools[vexo::barrage_keys::kRemember] = true;
  prefs->bools[vexo::barrage_keys::kSwitch] = false;
  BarrageConfigManager::getInstance().reload();
  mount(true);
  send("onPanelShow");
  send("onPause");
  send("onSpeedChange", vexo::EventData{{"speed", vexo::Json(2.0)}});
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
  EXPECT_GE(second, 0);
}

}  // namespace
}  // namespace vexo_test
