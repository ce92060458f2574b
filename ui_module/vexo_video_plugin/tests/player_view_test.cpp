// The overlay framework, the render view, the player view and the two pages
// against the scriptable native player on the manual clock, with pixel checks
// on grabs under the offscreen platform.

#include <gmock/gmock.h>

#include <QPainter>

#include "player_fixture.h"
#include "tulo/platform.h"
#include "vexo_video_plugin/api/app_lifecycle.h"
#include "vexo_video_plugin/api/debug_log.h"
#include "vexo_video_plugin/api/player_config.h"
#include "vexo_video_plugin/api/player_controller.h"
#include "vexo_video_plugin/api/player_widget.h"
#include "vexo_video_plugin/component/foundation/click_notification_listener.h"
#include "vexo_video_plugin/component/foundation/lumbra_player.h"
#include "vexo_video_plugin/component/foundation/lumbra_player_base_widget.h"
#include "vexo_video_plugin/component/page/vexo_full_screen.h"
#include "vexo_video_plugin/component/widgets/video_render_widget.h"
#include "vexo_video_plugin/store/store_provider.h"

namespace vexo_test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using vexo::Json;
using vexo::LumbraBaseWidget;
using vexo::LumbraPlayerConfig;
using vexo::WidgetConfigList;

// Paints one colour: what lies behind the player in the tests.
class Marker : public vexo::FillWidget {
 public:
  // The fixed size is what the pixel positions in the tests rely on.
  explicit Marker(QColor colour) : m_colour(colour) { resize(320, 240); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_colour); }

 private:
  QColor m_colour;
};

// A component whose drawing throws.
class ThrowingWidget : public LumbraBaseWidget {
  class State : public vexo::LumbraBaseWidgetState {
   public:
    using LumbraBaseWidgetState::LumbraBaseWidgetState;
    // Throws while the component is being built, the point at which the framework has to catch it.
    QWidget* buildContent() override { throw std::runtime_error("no drawing today"); }
  };

 protected:
  std::unique_ptr<vexo::LumbraBaseWidgetState> createState() override {
    // shared_from_this() needs a component already owned by a shared_ptr, so a ThrowingWidget has
    // to be created with make_shared.
    return std::make_unique<State>(shared_from_this());
  }
};

// Adds a green video and helpers that bring the player to a known point. Pixel checks then tell
// the layers apart by colour: green is the video, magenta the marker behind the player, black or
// blue the bars.
class PlayerViewTest : public LumbraPlayerFixture {
 protected:
  void SetUp() override {
    // This override replaces the base one, so the base has to be called by hand; it registers the
    // scripted native player that the rest depends on.
    PlayerFixture::SetUp();
    m_script->setFrameColor(0, 200, 0);
  }

  // Returns a new config object on each call, even for equal contents. Tests that set a config
  // again depend on this to make it count as a change.
  static std::shared_ptr<const LumbraPlayerConfig> renderOnly(QColor fullBg = Qt::black) {
    auto config = std::make_shared<LumbraPlayerConfig>(WidgetConfigList{{"widgetIdPlayerWidget"}});
    config->fullBgColor = fullBg;
    return config;
  }

  // Starts the player (64×36, 16:9) and, when asked, sends the first frame.
  void startPlayer(bool firstFrame) {
    // start() and not run(), because startPlay() is still waiting at this point: it finishes once
    // the native side reports "initialized". The pump inside start() has already created the
    // native player, so the event below has a texture id to go to.
    auto out = start(player->startPlay());
    sendNative(player->controller(),
               {{"event", "initialized"}, {"duration", 10'000}, {"width", 64}, {"height", 36}});
    ASSERT_TRUE(out->done);
    // Without this event the player is initialized but has no picture yet, the state the
    // first-frame tests begin from.
    if (firstFrame)
      sendNative(player->controller(), {{"event", "firstFrame"}, {"width", 64}, {"height", 36}});
  }
  void playToFirstFrame() {
    startPlayer(true);
    // run() also expects the task to end within one pump, so a play() left waiting fails here.
    run(player->play());
  }

  // A render component alone over a marker colour.
  struct RenderStage {
    // Members are destroyed in reverse order, so the component goes before the marker it is drawn
    // on.
    std::unique_ptr<Marker> marker;
    vexo::WidgetConfigProvider* provider;
    std::shared_ptr<LumbraBaseWidget> component;
  };
  // Accepts a null controller for the case without a player. The provider has to be in place on
  // the marker first, since the component is mounted beneath it and takes its config from there.
  RenderStage renderStage(std::shared_ptr<vexo::LumbraPlayerController> controller,
                          QColor fullBg = Qt::black) {
    RenderStage stage{std::make_unique<Marker>(Qt::magenta), nullptr, nullptr};
    stage.provider =
        vexo::fillWith(stage.marker.get(),
                       new vexo::WidgetConfigProvider(renderOnly(fullBg), controller, nullptr));
    vexo::LumbraPlayerWidgetConfig node("widgetIdPlayerWidget");
    stage.component = vexo::initWidget(node, controller);
    stage.component->mount(stage.provider);
    return stage;
  }

  static QColor at(const QImage& image, int x, int y) { return image.pixelColor(x, y); }
};

TEST_F(PlayerViewTest, RenderViewDrawsNothingBeforeTheFirstFrameThenTheFittedTexture) {
  startPlayer(false);
  // Mounted before the first frame on purpose, so that the same view has to change by itself when
  // the event comes.
  auto stage = renderStage(player);
  QImage before = stage.marker->grab().toImage();
  EXPECT_EQ(at(before, 160, 120), QColor(Qt::magenta));
  EXPECT_EQ(at(before, 5, 5), QColor(Qt::magenta));

  sendNative(player->controller(), {{"event", "firstFrame"}, {"width", 64}, {"height", 36}});
  const QImage after = stage.marker->grab().toImage();
  // 16:9 in 320×240: 320×180 from y = 30, black bars above and below.
  EXPECT_EQ(at(after, 160, 120), QColor(0, 200, 0));
  // Two pixels below the upper edge of the picture at y = 30, so a picture placed slightly too low
  // would show here.
  EXPECT_EQ(at(after, 160, 32), QColor(0, 200, 0));
  EXPECT_EQ(at(after, 160, 10), QColor(Qt::black));
  EXPECT_EQ(at(after, 160, 230), QColor(Qt::black));
  // Checks the exact rectangle as well, as single pixels would miss small errors: 64×36 scaled by
  // 5 is 320×180, and (240 - 180) / 2 gives the 30.
  auto* view = dynamic_cast<vexo::VideoRenderView*>(stage.component->state()->content());
  ASSERT_TRUE(view);
  EXPECT_EQ(view->textureRect(), QRect(0, 30, 320, 180));
}

TEST_F(PlayerViewTest, RenderViewBarsTakeTheFullScreenBackground) {
  startPlayer(true);
  auto stage = renderStage(player, Qt::blue);
  player->controller()->enterFullScreen();
  // onStart is one of the events on which the view redraws; by then the player is in full screen,
  // so the bars are painted in the config's blue.
  player->controller()->sendEvent({"onStart", std::nullopt});
  const QImage image = stage.marker->grab().toImage();
  EXPECT_EQ(at(image, 160, 10), QColor(Qt::blue));
  EXPECT_EQ(at(image, 160, 120), QColor(0, 200, 0));
}

// On iOS a player that wants no first-frame callback shows its texture once
// the duration is known; until the first frame the bars stay transparent.
TEST_F(PlayerViewTest, RenderViewBarsAreTransparentBeforeTheFirstFrame) {
  // Set before the player starts, so that start-up and drawing both see iOS, and undone at the end
  // of the test.
  tulo::ScopedPlatformOverride ios(tulo::Platform::IOS);
  startPlayer(false);
  auto stage = renderStage(player);
  // The view already exists although no first frame has come, unlike in the first test, where
  // nothing is drawn at this stage.
  ASSERT_TRUE(dynamic_cast<vexo::VideoRenderView*>(stage.component->state()->content()));
  EXPECT_EQ(at(stage.marker->grab().toImage(), 160, 10), QColor(Qt::magenta));
  sendNative(player->controller(), {{"event", "firstFrame"}, {"width", 64}, {"height", 36}});
  EXPECT_EQ(at(stage.marker->grab().toImage(), 160, 10), QColor(Qt::black));
}

TEST_F(PlayerViewTest, RenderViewRedrawsOnlyOnItsFourEvents) {
  startPlayer(true);
  auto stage = renderStage(player);
  auto* state = stage.component->state();
  // Taken after mounting, so the builds needed to set up the component are not counted.
  const int builds = state->buildCount();
  for (const char* name : {"onPause", "onProgressUpdate", "onBufferStart", "onComplete"})
    player->controller()->sendEvent({name, std::nullopt});
  EXPECT_EQ(state->buildCount(), builds);
  for (const char* name : {"onInit", "onFirstFrame", "onStart", "onStartLoading"})
    player->controller()->sendEvent({name, std::nullopt});
  // Exactly one build per event: fewer would leave an old picture, more would be wasted work.
  EXPECT_EQ(state->buildCount(), builds + 4);
}

// With no controller the component still mounts and simply has no content, so the marker shows
// through.
TEST_F(PlayerViewTest, RenderViewWithoutAPlayerIsEmpty) {
  auto stage = renderStage(nullptr);
  EXPECT_EQ(stage.component->state()->content(), nullptr);
  EXPECT_EQ(at(stage.marker->grab().toImage(), 160, 120), QColor(Qt::magenta));
}

// "id" or "id(child, child)" of a built component tree, with parent links
// checked on the way.
std::string shape(const std::vector<std::shared_ptr<LumbraBaseWidget>>& components,
                  const LumbraBaseWidget* parent = nullptr) {
  std::string text;
  for (const auto& component : components) {
    // Top components are compared with null, nested ones with the component that holds them, which
    // the recursive call below passes down.
    EXPECT_EQ(component->superWidget, parent);
    if (!text.empty()) text += ", ";
    text += component->widgetID;
    // subWidgets is unset for a component without children, so it is tested before use and such a
    // component gives just its id.
    if (component->subWidgets) text += "(" + shape(*component->subWidgets, component.get()) + ")";
  }
  return text;
}

TEST_F(PlayerViewTest, BuiltInLayoutsBuildWithTheirNesting) {
  for (const auto& layout : {vexo::getFullScreenConfig(), vexo::_getNormalConfig()}) {
    // A new stage for each layout. It is declared before the overlay root, so the root is
    // destroyed first, while its provider is still there.
    Marker stage(Qt::magenta);
    auto* provider =
        vexo::fillWith(&stage, new vexo::WidgetConfigProvider(renderOnly(), player, nullptr));
    vexo::LumbraVideoWidget root(layout, player, provider);
    WidgetConfigList expected = layout;
    std::string want;
    for (const auto& node : expected) want += (want.empty() ? "" : ", ") + node.widgetID;
    const std::string built = shape(root.components());
    // The compared length, 20, is that of "widgetIdPlayerWidget". Both layouts begin with the
    // render component.
    EXPECT_EQ(built.substr(0, 20), "widgetIdPlayerWidget");
    EXPECT_EQ(root.components().size(), layout.size());
    // Only the top components get the controller.
    EXPECT_EQ(root.components()[0]->vexoController, player);
    for (const auto& component : root.components()) {
      if (component->subWidgets) {
        EXPECT_FALSE(component->subWidgets->front()->vexoController);
      }
    }
  }
  Marker stage(Qt::magenta);
  auto* provider =
      vexo::fillWith(&stage, new vexo::WidgetConfigProvider(renderOnly(), player, nullptr));
  vexo::LumbraVideoWidget root(vexo::getFullScreenConfig(), player, provider);
  // Spells out the nesting in full, so moving a component in the built-in layout means changing
  // this text as well.
  EXPECT_EQ(shape(root.components()),
            "widgetIdPlayerWidget, widgetBarrage, widgetBottomExtend, "
            "widgetGesture(widgetControlLock(widgetToolPanelWidget(widgetTopMask, "
            "widgetBottomMask, widgetFullBottomBar, widgetFullTopBar, widgetCenter, "
            "widgetUnLock), widgetLock)), widgetPercent, widgetTopExtend, widgetBrightness, "
            "widgetLoadingInit, widgetError, widgetNet");
}

TEST_F(PlayerViewTest, FrameworkTreesContainersAndObservers) {
  playToFirstFrame();
  Marker stage(Qt::magenta);
  auto* provider =
      vexo::fillWith(&stage, new vexo::WidgetConfigProvider(renderOnly(), player, nullptr));
  const WidgetConfigList layout = {{"notAnId", {{"widgetIdPlayerWidget"}, {"widgetTimer"}}}};
  vexo::LumbraVideoWidget first(layout, player, provider);
  vexo::LumbraVideoWidget second(layout, player, provider);
  // Both overlays fill the same stage. The second is hidden so that the grabs below show the
  // first.
  second.hide();

  // An unknown id holds and draws its children.
  auto container = first.components()[0];
  ASSERT_TRUE(container->subWidgets);
  EXPECT_EQ(at(stage.grab().toImage(), 160, 120), QColor(0, 200, 0));
  EXPECT_EQ(container->getSubWidgetWithID("widgetTimer")->widgetID, "widgetTimer");
  // Looking up an id that is not in the subtree gives null.
  EXPECT_FALSE(container->getSubWidgetWithID("widgetTimer")->getSubWidgetWithID("x"));
  // Two builds of one layout are independent trees.
  EXPECT_NE(second.components()[0], container);
  EXPECT_NE(second.components()[0]->subWidgets->front(), container->subWidgets->front());

  // Hiding a container hides its children's drawing, each refreshed.
  auto render = container->subWidgets->front();
  const int builds = render->state()->buildCount();
  container->setInternalVisible(false);
  EXPECT_TRUE(render->isInternalHidden);
  EXPECT_EQ(render->state()->buildCount(), builds + 1);
  EXPECT_TRUE(debug.contains("mmVideoRenderWidget"));
  EXPECT_EQ(render->state()->content(), nullptr);
  // Black and not the marker's magenta: with the video hidden, the overlay still covers what lies
  // behind it.
  EXPECT_EQ(at(stage.grab().toImage(), 160, 120), QColor(Qt::black));
  container->setInternalVisible(true);
  EXPECT_EQ(at(stage.grab().toImage(), 160, 120), QColor(0, 200, 0));

  // A component whose dependencies change twice is one observer.
  const auto observers = player->observers().size();
  // Two different config objects, so the dependencies really change twice. A component that
  // registered again each time would raise the count.
  provider->setConfig(renderOnly());
  provider->setConfig(renderOnly());
  EXPECT_EQ(player->observers().size(), observers);

  // A new layout list replaces the whole tree.
  first.setConfigs({{"widgetTimer"}});
  ASSERT_EQ(first.components().size(), 1u);
  EXPECT_EQ(first.components()[0]->widgetID, "widgetTimer");
  // The test still holds the old container, which lets it check that the container lost its state
  // when the layout was replaced.
  EXPECT_FALSE(container->state());
  // The old tree's observers are gone and the new timer component has been added, a net change of
  // one. Observers left behind would keep the number higher.
  EXPECT_EQ(player->observers().size(), observers - 1);
}

TEST_F(PlayerViewTest, AThrowingBuildDrawsNothingAndEscapesNothing) {
  Marker stage(Qt::magenta);
  auto* provider =
      vexo::fillWith(&stage, new vexo::WidgetConfigProvider(renderOnly(), player, nullptr));
  auto component = std::make_shared<ThrowingWidget>();
  component->mount(provider);
  EXPECT_EQ(component->state()->content(), nullptr);
  EXPECT_TRUE(debug.contains("no drawing today"));
  // Laying out a component that has no content must work too. Anything that escapes from spawned
  // work during the pump is collected by the fixture's error zone and fails the test in TearDown.
  component->layout();
  pump();
  EXPECT_EQ(at(stage.grab().toImage(), 10, 10), QColor(Qt::magenta));
}

TEST_F(PlayerViewTest, OnlyTheNewestViewDrawsTheVideoOnceItHasPlayed) {
  auto config = renderOnly();
  vexo::LumbraPlayer first(player, config);
  first.resize(320, 240);
  // Before playback a second view resets nothing.
  {
    // Lives only in this block, so it is gone again before playback starts and the first view is
    // the newest once more.
    vexo::LumbraPlayer early(player, config);
    pump();
    EXPECT_FALSE(first.isReset());
  }
  playToFirstFrame();
  pump();
  EXPECT_FALSE(first.isReset());
  ASSERT_TRUE(first.videoWidget());
  EXPECT_EQ(at(first.grab().toImage(), 160, 120), QColor(0, 200, 0));

  // Held by pointer so that the test can destroy it halfway and watch the first view take the
  // video back.
  auto second = std::make_unique<vexo::LumbraPlayer>(player, config);
  second->resize(320, 240);
  pump();
  EXPECT_TRUE(first.isReset());
  // A reset view drops its whole overlay instead of hiding it, so two views never draw the one
  // texture together.
  EXPECT_FALSE(first.videoWidget());
  EXPECT_FALSE(second->isReset());
  EXPECT_EQ(at(second->grab().toImage(), 160, 120), QColor(0, 200, 0));

  // Destroying the newest view hands the video back: the first view builds a new overlay without
  // being asked.
  second.reset();
  pump();
  EXPECT_FALSE(first.isReset());
  ASSERT_TRUE(first.videoWidget());
  EXPECT_EQ(at(first.grab().toImage(), 160, 120), QColor(0, 200, 0));
  // One entry is left, so both destroyed views have removed themselves from the player.
  EXPECT_THAT(player->attachedHashCodes(), ElementsAre(first.hashCode()));
}

TEST_F(PlayerViewTest, ANewConfigObjectDispatchesInitActionAndKeepsTheStatistics) {
  playToFirstFrame();
  vexo::LumbraPlayer view(player, renderOnly());
  int inits = 0;
  // Subscribed after the view was built, so whatever the view dispatched on creation is not
  // counted.
  const auto id = player->store().subscribe([&](const vexo::VideoState&) { ++inits; });
  // Written straight into the state, past the reducers and without telling subscribers. It marks
  // the record, so a reset by InitAction would be noticed.
  player->store().mutableState().statInfo.playTime = 1234;
  view.setConfig(renderOnly());
  EXPECT_EQ(inits, 1);
  EXPECT_EQ(player->store().state().statInfo.playTime, 1234);
  // The callback refers to the local inits, while the player outlives this function, so it must be
  // removed before the end.
  player->store().unsubscribe(id);
}

// Raises a retry from inside a page's overlay, as the error view does.
void raiseRetry(vexo::LumbraVideoWidget* overlay) {
  // A failed ASSERT returns from this helper alone; the calling test goes on.
  ASSERT_TRUE(overlay);
  // Starts at the host widget of the last component, inside the overlay, so the notification has
  // to travel outwards to whoever handles it.
  QWidget* inner = overlay->components().back()->state()->host();
  vexo::dispatchClickNotification(inner, {vexo::ClickNotification::Kind::retry});
}

TEST_F(PlayerViewTest, FullScreenPageShowsTheFullLayoutAndForwardsRetries) {
  playToFirstFrame();
  auto config = renderOnly();
  vexo::LumbraPlayer view(player, config);
  // Taken before the page is created. The page must not attach itself as a newer view, or the view
  // underneath would be reset.
  const auto attached = player->attachedHashCodes();
  // The page is given the view's event handler, and through it a retry raised in the page reaches
  // the view.
  vexo::VEXOFullScreen page(player, config, view.eventHandler());
  page.resize(320, 240);
  EXPECT_EQ(player->attachedHashCodes(), attached);
  ASSERT_TRUE(page.videoWidget());
  EXPECT_EQ(page.videoWidget()->components().size(), config->fullConfigs.size());
  EXPECT_EQ(at(page.grab().toImage(), 160, 120), QColor(0, 200, 0));

  player->controller()->sendEvent({"onError", std::nullopt});
  pump();  // the page's brightness read
  // Drops the calls from start-up and the brightness read, so the list compared below holds what
  // the retry caused.
  m_script->clearCalls();
  raiseRetry(page.videoWidget());
  // Checked before pump(): the state changes at once, while the native calls follow from the event
  // loop.
  EXPECT_EQ(player->store().state().playerState, vexo::PlayerState::asyncPreparing);
  pump();
  // The order matters: the old native player is released before the new one is created.
  EXPECT_THAT(m_script->methods(), ElementsAre("dispose", "releaseExtendChannel", "create"));
}

// Here nothing is started by hand: building the page is what begins playback, and the pump lets
// its "create" call reach the native side.
TEST_F(PlayerViewTest, PluginPageStartsPlaybackAndHandlesRetryItself) {
  auto page = std::make_unique<vexo::PluginPage>(player, renderOnly());
  pump();
  EXPECT_EQ(m_script->callsOf("create").size(), 1u);
  // The page shows the built-in normal layout, while the list given to renderOnly() has a single
  // entry.
  EXPECT_EQ(page->videoWidget()->components().size(), vexo::_getNormalConfig().size());
  sendNative(player->controller(),
             {{"event", "initialized"}, {"duration", 10'000}, {"width", 64}, {"height", 36}});
  player->controller()->sendEvent({"onError", std::nullopt});
  raiseRetry(page->videoWidget());
  EXPECT_EQ(player->store().state().playerState, vexo::PlayerState::asyncPreparing);
  pump();
  // The calls were not cleared in this test, so two means one from the page's own start and one
  // from the retry.
  EXPECT_EQ(m_script->callsOf("create").size(), 2u);
}

}  // namespace
}  // namespace vexo_test
