// One controller playing the test clip through the real native player, on
// the engine's own clock and event loop (real time, a few seconds).

#include <gmock/gmock.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cstdlib>
#include <functional>

#include "player_fixture.h"
#include "vexo_video_plugin/api/app_lifecycle.h"
#include "vexo_video_plugin/api/player_config.h"
#include "vexo_video_plugin/api/player_controller.h"
#include "vexo_video_plugin/api/player_widget.h"

namespace vexo_test {
namespace {

using namespace std::chrono_literals;

class RealPlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script variable is cleared before registration, so a value inherited from the
    // environment cannot put a scripted player in place of the native one.
    unsetenv(engine_plugins::video_player::kScriptEnv);
    engine_plugins::registerVideoPlayerPlugin(m_registrar);
  }

  // Polls `done` in real time until it holds or `limit` runs out. A predicate that stays false
  // turns this into a plain pause, which is how the view test lets 300 ms pass.
  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 8000ms) {
    return waitInRealTime(done, limit);
  }
  // Names are kept for the whole test, so an event that arrived before the wait began still
  // counts.
  bool sawEvent(const std::string& name) const {
    return std::find(m_names.begin(), m_names.end(), name) != m_names.end();
  }

  // The binding and the registrar below take the addresses of the hub and the texture registrar,
  // so those two are declared first and outlive them.
  tulo::MessageHub m_hub;
  tulo::TextureRegistrar m_textures;
  tulo::ui::ScopedBinding m_binding{tulo::ui::Binding{&m_hub.uiModuleSide(), &m_textures, nullptr}};
  tulo::PluginRegistrar m_registrar{m_hub.nativeSide(), &m_textures};
  std::vector<std::string> m_names;
};

TEST_F(RealPlaybackTest, ControllerPlaysTheClipToTheEnd) {
  auto controller = vexo::VideoPlayerController::file(VEXO_TEST_CLIP);
  bool streamDone = false;
  auto events = controller->addVideoEventListener(
      [this](const vexo::VideoStateEvent& event) { m_names.push_back(event.name); },
      [&] { streamDone = true; });
  vexo::VideoSource source;
  source.dataSourceType = vexo::DataSourceType::file;
  source.startPosition = 1;
  auto out = std::make_shared<Outcome<void>>();
  // Spawned ahead of initialize() so that the source is handed over first. Its outcome is not
  // kept, so an error here would not be checked by itself.
  tulo::spawn(capture(controller->updateConfig(source), std::make_shared<Outcome<void>>()));
  tulo::spawn(capture(controller->initialize(), out));
  ASSERT_TRUE(waitFor([&] { return out->done; }));
  ASSERT_EQ(out->error, "");
  ASSERT_TRUE(controller->value().duration);
  EXPECT_NEAR(static_cast<double>(controller->value().duration->count()), 2000.0, 100.0);
  EXPECT_EQ(controller->value().size, (vexo::VideoSize{64, 36}));
  ASSERT_TRUE(waitFor([&] { return sawEvent("onFirstFrame"); }));
  EXPECT_FALSE(m_textures.texture(*controller->textureId())->frame().isNull());

  tulo::spawn(capture(controller->setSpeed({2.0}), std::make_shared<Outcome<void>>()));
  tulo::spawn(capture(controller->play(), std::make_shared<Outcome<void>>()));
  ASSERT_TRUE(waitFor([&] { return sawEvent("onComplete"); }));
  EXPECT_TRUE(sawEvent("onStart"));
  EXPECT_TRUE(controller->value().completed);

  auto disposed = std::make_shared<Outcome<void>>();
  tulo::spawn(capture(controller->dispose(), disposed));
  // The dispose() future and the end of the event stream are separate signals, so the test waits
  // for both without assuming which comes first.
  ASSERT_TRUE(waitFor([&] { return disposed->done && streamDone; }));
  EXPECT_TRUE(sawEvent("onStat"));
}

TEST_F(RealPlaybackTest, PlayerViewShowsTheClipFittedWithBlackBars) {
  vexo::ScopedAppLifecycleBinding lifecycle;
  vexo::VideoSource source;
  source.url = VEXO_TEST_CLIP;
  source.dataSourceType = vexo::DataSourceType::file;
  auto player = std::make_shared<vexo::LumbraPlayerController>(source);
  bool firstFrame = false;
  auto observer = vexo::makeVideoObserver([&](const vexo::VideoStateEvent& event) {
    if (event.name == "onFirstFrame") firstFrame = true;
  });
  player->addVideoObserver(observer);
  auto config =
      std::make_shared<vexo::LumbraPlayerConfig>(vexo::WidgetConfigList{{"widgetIdPlayerWidget"}});
  vexo::LumbraPlayer view(player, config);
  view.resize(320, 240);
  view.show();
  auto out = std::make_shared<Outcome<void>>();
  tulo::spawn(capture(player->startPlay(), out));
  // Startup finishing and the first frame arriving are reported separately; the grab below needs
  // both.
  ASSERT_TRUE(waitFor([&] { return out->done && firstFrame; }));
  ASSERT_EQ(out->error, "");
  // Let the texture view take the frame.
  waitFor([] { return false; }, 300ms);
  const QImage shot = view.grab().toImage();
  if (const char* dir = std::getenv("VEXO_GRAB_DIR")) shot.save(QString(dir) + "/player_view.png");
  // The 64×36 clip in 320×240: 320×180 from y = 30.
  int lit = 0;
  // The grid has 14 columns (x 20 to 280) and 8 rows (y 40 to 180), so 112 points, all inside the
  // picture. More than 10 must differ from pure black, which leaves room for dark areas in the
  // clip.
  for (int x = 20; x < 300; x += 20) {
    for (int y = 40; y < 200; y += 20) {
      if (shot.pixelColor(x, y) != QColor(Qt::black)) ++lit;
    }
  }
  EXPECT_GT(lit, 10);
  // The picture covers rows 30 to 209, so rows 10 and 230 fall in the upper and lower bars.
  for (int x = 0; x < 320; x += 40) {
    EXPECT_EQ(shot.pixelColor(x, 10), QColor(Qt::black));
    EXPECT_EQ(shot.pixelColor(x, 230), QColor(Qt::black));
  }
  auto destroyed = std::make_shared<Outcome<void>>();
  tulo::spawn(capture(player->destroy(), destroyed));
  ASSERT_TRUE(waitFor([&] { return destroyed->done; }));
}

}  // namespace
}  // namespace vexo_test
