// Named events, the click handler with its retry, and the player
// configuration with the two built-in layouts.

#include <gmock/gmock.h>

#include <functional>

#include "player_fixture.h"
#include "vexo_video_plugin/api/app_lifecycle.h"
#include "vexo_video_plugin/api/debug_log.h"
#include "vexo_video_plugin/api/player_config.h"
#include "vexo_video_plugin/api/player_controller.h"
#include "vexo_video_plugin/model/event_handler.h"

namespace vexo_test {
namespace {

using ::testing::ElementsAre;
using vexo::Json;
using vexo::VEXOPlayerEvent;

// A duplicate is the same listener under the same key. The second call returns true, yet the count
// stays at 1 and one line is logged, so callers cannot tell a duplicate from the return value. A
// null listener is refused with false.
TEST(NamedEvents, DuplicateRegistrationKeepsOneEntryAndStillSucceeds) {
  vexo::ScopedDebugCapture debug;
  vexo::VideoEventHandler handler;
  auto listener = vexo::makeNamedEventListener([](const Json&) {});
  EXPECT_FALSE(handler.registerListener("showMore", nullptr));
  EXPECT_TRUE(handler.registerListener("showMore", listener));
  EXPECT_TRUE(handler.registerListener("showMore", listener));
  EXPECT_EQ(handler.listenerCount("showMore"), 1u);
  EXPECT_THAT(debug.lines(), ElementsAre("showMore重复注册"));
  // The enum overload follows the same rule, but its log line carries the qualified name,
  // "VEXOPlayerEvent." plus the event, where the string overload logs the bare key.
  EXPECT_TRUE(handler.registerListener(VEXOPlayerEvent::showPanel, listener));
  EXPECT_TRUE(handler.registerListener(VEXOPlayerEvent::showPanel, listener));
  EXPECT_EQ(debug.lines().back(), "VEXOPlayerEvent.showPanel重复注册");
}

// With a listener, unregistering takes out that one entry; without one, it clears everything under
// the key. The result is false when there was nothing to remove, both for a key never used and for
// one already dropped.
TEST(NamedEvents, UnregisterWithoutAListenerDropsTheKey) {
  vexo::VideoEventHandler handler;
  EXPECT_FALSE(handler.unregisterListener("refresh"));
  auto a = vexo::makeNamedEventListener([](const Json&) {});
  auto b = vexo::makeNamedEventListener([](const Json&) {});
  handler.registerListener("refresh", a);
  handler.registerListener("refresh", b);
  EXPECT_TRUE(handler.unregisterListener("refresh", a));
  EXPECT_EQ(handler.listenerCount("refresh"), 1u);
  // Puts a second entry back, so that the next call has to take the count from 2 to 0 rather than
  // remove a lone listener.
  handler.registerListener("refresh", a);
  EXPECT_TRUE(handler.unregisterListener("refresh"));
  EXPECT_EQ(handler.listenerCount("refresh"), 0u);
  EXPECT_FALSE(handler.unregisterListener("refresh", a));
}

// Posting walks the listeners from newest to oldest. The middle one removes itself while the walk
// is under way, and the older one must still get its turn, so a change to the posting loop has to
// cope with the list shrinking under it.
TEST(NamedEvents, PostCallsTheLastRegisteredFirstAndSurvivesSelfRemoval) {
  vexo::VEXOPlayerEventManger manager;
  std::vector<std::string> calls;
  // Declared ahead of the lambdas because the second one captures its own variable by reference
  // and passes it to removeEvent(); by the time it runs, the variable has been assigned.
  vexo::NamedEventListener first, second, third;
  first = vexo::makeNamedEventListener(
      [&](const Json& data) { calls.push_back("first " + data.dump()); });
  second = vexo::makeNamedEventListener([&](const Json&) {
    calls.push_back("second");
    manager.removeEvent(VEXOPlayerEvent::hidePanel, second);
  });
  third = vexo::makeNamedEventListener([&](const Json&) { calls.push_back("third"); });
  manager.registerEvent(VEXOPlayerEvent::hidePanel, first);
  manager.registerEvent(VEXOPlayerEvent::hidePanel, second);
  manager.registerEvent(VEXOPlayerEvent::hidePanel, third);
  // Posting without data hands the listeners a null Json, which dumps as "null" in the last entry.
  manager.postEvent(VEXOPlayerEvent::hidePanel);
  EXPECT_THAT(calls, ElementsAre("third", "second", "first null"));
  calls.clear();
  // The second post shows that the removal lasted while the other two kept their order.
  manager.postEvent(VEXOPlayerEvent::hidePanel);
  EXPECT_THAT(calls, ElementsAre("third", "first null"));
  manager.postEvent(VEXOPlayerEvent::showLock);  // no listeners
  manager.dispose();
  calls.clear();
  // dispose() has dropped the listeners, and a late post is then a quiet no-op.
  manager.postEvent(VEXOPlayerEvent::hidePanel);
  EXPECT_TRUE(calls.empty());
}

class EventHandlerTest : public LumbraPlayerFixture {
 protected:
  std::shared_ptr<const vexo::LumbraPlayerConfig> config =
      std::make_shared<vexo::LumbraPlayerConfig>();

  // Starts playback, then plays the native side by reporting an initialized video, after which the
  // start must be done. The ASSERT leaves only this helper when it fails; the calling test carries
  // on.
  void startPlayer() {
    auto out = start(player->startPlay());
    sendNative(player->controller(),
               {{"event", "initialized"}, {"duration", 5000}, {"width", 64}, {"height", 36}});
    ASSERT_TRUE(out->done);
  }
};

TEST_F(EventHandlerTest, RegistersOnTheEventManagerWhileItLives) {
  {
    // The handler registers itself in its constructor and leaves in its destructor, so the inner
    // block sets how long it listens: the count is 1 inside and 0 after the brace.
    vexo::EventHandler handler(player, nullptr, config);
    EXPECT_EQ(player->eventManger()->listenerCount("enterFullScreen"), 1u);
    EXPECT_TRUE(handler.handleNotification({vexo::ClickNotification::Kind::enterFullScreen}));
    // A kind cast from a bare number is reported as handled too, so true does not prove that an
    // action was taken.
    EXPECT_TRUE(handler.handleNotification({static_cast<vexo::ClickNotification::Kind>(9)}));
    player->eventManger()->postEvent("enterFullScreen");
    pump();
  }
  EXPECT_EQ(player->eventManger()->listenerCount("enterFullScreen"), 0u);
}

TEST_F(EventHandlerTest, RetryReinitialisesAndPlays) {
  startPlayer();
  vexo::EventHandler handler(player, nullptr, config);
  // This error carries no "error" record, only "extra", so retry is free to start over; the next
  // test shows the type that holds it back.
  player->controller()->sendEvent({"onError", vexo::EventData{{"extra", Json(4)}}});
  int valueUpdates = 0;
  auto sub = player->controller()->addVideoEventListener([&](const vexo::VideoStateEvent& event) {
    if (event.name == "onPlayerValueUpdate") ++valueUpdates;
  });
  // Forgets the calls of the first start, so that the lists checked below hold only what the retry
  // caused.
  m_script->clearCalls();
  EXPECT_TRUE(handler.handleNotification({vexo::ClickNotification::Kind::retry}));
  EXPECT_GE(valueUpdates, 1);
  // The state has changed before pump() runs; the native calls are checked only after it.
  EXPECT_EQ(player->store().state().playerState, vexo::PlayerState::asyncPreparing);
  pump();
  // The earlier native player goes before the new one is made.
  EXPECT_THAT(m_script->methods(), ElementsAre("dispose", "releaseExtendChannel", "create"));
  // The newly created player has to report itself as well. Once it has, exactly one "play" is on
  // record and the player counts as playing.
  sendNative(player->controller(),
             {{"event", "initialized"}, {"duration", 5000}, {"width", 64}, {"height", 36}});
  EXPECT_EQ(m_script->callsOf("play").size(), 1u);
  EXPECT_TRUE(player->isPlaying());
}

// A vps error blocks the retry: the notification still returns true, but no native call follows
// and the state stays at error. Check the calls or the state, not the return value, to know
// whether a retry ran.
TEST_F(EventHandlerTest, RetryWithAVideoParseErrorDoesNothing) {
  startPlayer();
  vexo::EventHandler handler(player, nullptr, config);
  player->controller()->sendEvent(
      {"onError", vexo::EventData{{"error", vexo::ErrorInfo{vexo::ErrorType::vps, -2}}}});
  m_script->clearCalls();
  EXPECT_TRUE(handler.handleNotification({vexo::ClickNotification::Kind::retry}));
  pump();
  EXPECT_TRUE(m_script->calls().empty());
  EXPECT_EQ(player->store().state().playerState, vexo::PlayerState::error);
}

// "id" or "id(child, child)".
std::string shape(const vexo::WidgetConfigList& nodes) {
  std::string text;
  for (const auto& node : nodes) {
    // The separator depends on the text gathered so far, so the first node of each level gets
    // none: a node a with children b and c gives "a(b, c)".
    if (!text.empty()) text += ", ";
    text += node.widgetID;
    if (!node.children.empty()) text += "(" + shape(node.children) + ")";
  }
  return text;
}

TEST(PlayerConfig, DefaultsAndBuiltInLayouts) {
  // Only the outer layout is given here, with a single widget; the rest of the checks read
  // defaults, including a full-screen layout that matches getFullScreenConfig().
  const vexo::LumbraPlayerConfig config({{"widgetIdPlayerWidget"}});
  EXPECT_EQ(config.color, QColor(0, 0, 0, 255));
  EXPECT_EQ(config.fullBgColor, QColor(0, 0, 0, 255));
  // A completed video shows the default completion view.
  ASSERT_EQ(config.stateWidgetConfigs.size(), 1u);
  EXPECT_EQ(config.stateWidgetConfigs.begin()->first, vexo::PlayerState::completed);
  EXPECT_EQ(config.stateWidgetConfigs.begin()->second.screenType, vexo::ScreenType::all);
  EXPECT_FALSE(config.cover);
  EXPECT_EQ(config.panelType, vexo::PanelType::noPanel);
  EXPECT_TRUE(config.showFullVerticalTitle);
  EXPECT_TRUE(config.showFullLandscapeTitle);
  EXPECT_EQ(shape(config.outConfigs), "widgetIdPlayerWidget");
  EXPECT_EQ(shape(config.fullConfigs), shape(vexo::getFullScreenConfig()));

  // The literals pin both nesting and order. In full screen the lock button sits beside the tool
  // panel, inside the control lock and the gesture layer, while the unlock button is inside the
  // panel. The normal layout has neither gesture nor lock layers, and places widgetBottomExtend
  // before widgetBarrage instead of after it.
  EXPECT_EQ(shape(vexo::getFullScreenConfig()),
            "widgetIdPlayerWidget, widgetBarrage, widgetBottomExtend, "
            "widgetGesture(widgetControlLock(widgetToolPanelWidget(widgetTopMask, "
            "widgetBottomMask, widgetFullBottomBar, widgetFullTopBar, widgetCenter, "
            "widgetUnLock), widgetLock)), widgetPercent, widgetTopExtend, widgetBrightness, "
            "widgetLoadingInit, widgetError, widgetNet");
  EXPECT_EQ(shape(vexo::_getNormalConfig()),
            "widgetIdPlayerWidget, widgetBottomExtend, widgetBarrage, "
            "widgetToolPanelWidget(widgetTopMask, widgetBottomMask, widgetMiniBottomBar, "
            "widgetTopBar, widgetCenter), widgetPercent, widgetTopExtend, widgetLoadingInit, "
            "widgetError, widgetNet");
  // The built-in entry names its widget by id alone and carries no widget of its own.
  EXPECT_FALSE(vexo::getFullScreenConfig()[0].widget);
}

}  // namespace
}  // namespace vexo_test
