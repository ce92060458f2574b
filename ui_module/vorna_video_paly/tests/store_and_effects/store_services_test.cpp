#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "recording_bridge_services.h"
#include "recording_startup.h"
#include "recording_store_services.h"
#include "tulo/clock.h"
#include "tulo/manual_clock.h"
#include "vorna_video_paly/store/effects/controller/caspen_controller.h"
#include "vorna_video_paly/store/effects/manager/audio_manager.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/store/store.h"

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

QCoro::Task<> probeCaspen(int* failures) {
  auto& caspen = vorna::CaspenController::instance();
  try {
    co_await caspen.getOption();
  } catch (const std::logic_error&) {
    ++*failures;
  }
}

// The built-in store is the real one; the managers are still harmless
// stand-ins, and the player factory without a player refuses what needs one.
TEST(StoreServicesTest, BuiltInStoreKeepsActionsAndTheOtherServicesNeverCrash) {
  app_test::FakeWindowServiceScope window;
  vorna::Store::setFactory(nullptr);
  vorna::Store& store = vorna::store();
  EXPECT_EQ(&store, &vorna::store());
  EXPECT_EQ(store.state(), vorna::AppState{});
  store.dispatch(vorna::ToolbarShowAction(true));
  EXPECT_TRUE(store.state().video.hoverOff);
  EXPECT_TRUE(store.dispatch(vorna::pinTop(true)).isReady());
  EXPECT_TRUE(store.state().window.isPinTop);
  vorna::Store::setFactory(nullptr);

  vorna::videoManager().launch();
  EXPECT_TRUE(vorna::videoManager().switchVideo("f1", {}).isReady());
  // The built-in audio manager is the real one: without a player it is not
  // prepared, an absent speed changes nothing, and it reads the store.
  vorna::audioManager().handleSpeed(std::nullopt);
  EXPECT_FALSE(vorna::audioManager().isPrepared());
  EXPECT_EQ(vorna::audioManager().state(), vorna::store().state());

  int failures = 0;
  EXPECT_TRUE(probeCaspen(&failures).isReady());
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(vorna::caspenController().player(), nullptr);
}

QCoro::Task<> waitingThunk(vorna::Store&, int* finished) {
  co_await tulo::delay(20ms);
  ++*finished;
}

TEST(StoreServicesTest, DispatchedThunkCompletesWhenTheThunkHasFinished) {
  tulo::ManualClock clock;
  tulo::ScopedClock clockScope(clock);
  app_test::StoreScope scope;
  int finished = 0;
  auto dispatched = vorna::store().dispatch(
      vorna::Thunk{"wait", [&finished](vorna::Store& s) { return waitingThunk(s, &finished); }});
  EXPECT_FALSE(dispatched.isReady());
  clock.advance(20ms);
  EXPECT_TRUE(dispatched.isReady());
  EXPECT_EQ(finished, 1);
  EXPECT_THAT(scope.store()->thunks, ElementsAre("wait"));
}

TEST(StoreServicesTest, ThunkBuildersRunTheInstalledThunks) {
  app_test::Journal journal;
  app_test::StoreScope scope(&journal);
  app_test::StoreThunksScope thunks(&journal);
  vorna::Store& store = vorna::store();
  vorna::WindowStateUpdate toPanel;
  toPanel.windowStyle = vorna::WindowStyle::panel;
  for (auto&& thunk : {vorna::pinTop(false), vorna::updateWindowState(toPanel),
                       vorna::cleanCacheAndClose(), vorna::exitPip()}) {
    EXPECT_TRUE(store.dispatch(thunk).isReady());
  }
  EXPECT_THAT(scope.store()->thunks,
              ElementsAre("pinTop", "updateWindowState", "cleanCacheAndClose", "exitPip"));
  EXPECT_THAT(journal.entries, ElementsAre("store created", "pinTop(false)", "updateWindowState",
                                           "cleanCacheAndClose", "exitPip"));
  EXPECT_EQ(thunks->windowUpdates.at(0).windowStyle, vorna::WindowStyle::panel);

  store.dispatch(vorna::UpdateFullScreenAction(true));
  auto fullScreen = scope.store()->actionsOf<vorna::UpdateFullScreenAction>();
  ASSERT_EQ(fullScreen.size(), 1u);
  EXPECT_EQ(fullScreen[0].isFullScreen, true);
  EXPECT_TRUE(scope.store()->actionsOf<vorna::ToolbarShowAction>().empty());
}

TEST(StoreServicesTest, VideoFromTypeKeepsItsNumbersAndTexts) {
  struct Case {
    vorna::VideoFromType type;
    int number;
    const char* text;
  };
  for (const auto& c :
       {Case{vorna::VideoFromType::main, 0, "VideoFromType.main"},
        Case{vorna::VideoFromType::seriesPanel, 2, "VideoFromType.seriesPanel"},
        Case{vorna::VideoFromType::toolbarNext, 3, "VideoFromType.toolbarNext"},
        Case{vorna::VideoFromType::nextDialogPlay, 4, "VideoFromType.nextDialogPlay"}}) {
    EXPECT_EQ(static_cast<int>(c.type), c.number);
    EXPECT_EQ(vorna::toString(c.type), c.text);
  }
}

}  // namespace
