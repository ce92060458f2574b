// The player controller against the scriptable native player on the manual
// clock: starts, destroys and switches, event routing into the store and to
// the observers, failures, scenes, attached views and the application life
// cycle.

#include "vexo_video_plugin/api/player_controller.h"

#include <gmock/gmock.h>

#include <QWidget>
#include <functional>
#include <utility>

#include "player_fixture.h"
#include "vexo_video_plugin/api/app_lifecycle.h"
#include "vexo_video_plugin/api/debug_log.h"
#include "vexo_video_plugin/component/barrage/barrage_controller.h"

namespace vexo_test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vexo::ErrorInfo;
using vexo::ErrorType;
using vexo::EventData;
using vexo::Json;
using vexo::LumbraPlayerController;
using vexo::PlayerState;
using vexo::ShellState;
using vexo::VideoStateEvent;

// Plays by itself unless told otherwise. Tests that look at the steps between "initialized" and
// the first play pass false, since the start would otherwise go straight on to playing.
vexo::VideoSource networkSource(const std::string& url = "http://127.0.0.1/v.mp4",
                                bool autoPlay = true) {
  vexo::VideoSource source;
  source.url = url;
  source.autoPlay = autoPlay;
  return source;
}

// A test calls the controller, which talks to the scripted native player; the test then supplies
// the native side's "initialized" event by hand, because a start stays pending until it comes.
// Results are read from three places: the store, the names collected in `seen` and the calls the
// script recorded.
class PlayerControllerTest : public PlayerFixture {
 protected:
  // Declared before the player, so the binding is still there when the player, which observes it,
  // is destroyed.
  vexo::ScopedAppLifecycleBinding lifecycle;
  vexo::ScopedDebugCapture debug;
  std::shared_ptr<LumbraPlayerController> player =
      std::make_shared<LumbraPlayerController>(networkSource());
  std::vector<std::string> seen;

  // The tag tells observers apart and shows the order between them. Value and progress updates are
  // left out, as they would break the exact lists the tests compare with.
  vexo::VideoObserver observer(const std::string& tag) {
    return vexo::makeVideoObserver([this, tag](const VideoStateEvent& event) {
      if (event.name != "onPlayerValueUpdate" && event.name != "onProgressUpdate")
        seen.push_back(tag + ":" + event.name);
    });
  }

  // startPlay, answered by "initialized".
  std::shared_ptr<Outcome<void>> startAndInitialize(std::int64_t duration = 10'000) {
    // The outcome is still open after this line; the event below lets the start finish.
    auto out = start(player->startPlay());
    sendInitialized(duration);
    return out;
  }
  void sendInitialized(std::int64_t duration = 10'000) {
    // Goes to the controller the player holds at this moment, so after a switch or a restart it
    // reaches the new one.
    sendNative(player->controller(),
               {{"event", "initialized"}, {"duration", duration}, {"width", 64}, {"height", 36}});
  }
  std::size_t calls(const std::string& method) const { return m_script->callsOf(method).size(); }
  std::optional<PlayerState> playerState() const { return player->store().state().playerState; }
  // ASSERT_EQ leaves this helper but not the calling test. On a wrong count the errors therefore
  // stay in the list and are not mistaken for handled ones.
  void takeEscapedErrors(std::size_t expected, const std::string& text) {
    ASSERT_EQ(m_escaped.size(), expected);
    for (const auto& error : m_escaped) EXPECT_THAT(error, HasSubstr(text));
    m_escaped.clear();
  }
};

// Follows one player through its whole life. The exact lists also fix the order of delivery: each
// event reaches A and then B before the next event begins.
TEST_F(PlayerControllerTest, StartPlayPauseDestroyAndSwitchDriveTheStoreAndTheObservers) {
  // Without auto play, so "initialized" leaves the player waiting and the later play() is what
  // starts it.
  player = std::make_shared<LumbraPlayerController>(networkSource("http://127.0.0.1/v.mp4", false));
  player->addVideoObserver(observer("A"));
  player->addVideoObserver(observer("B"));
  EXPECT_EQ(player->store().state().shellState, ShellState::Init);

  auto out = start(player->startPlay());
  // The shell shows the video as soon as the start begins, before the native player has answered.
  EXPECT_EQ(player->store().state().shellState, ShellState::Video);
  EXPECT_FALSE(out->done);
  EXPECT_EQ(player->isInitDone(), false);
  sendInitialized();
  ASSERT_TRUE(out->done);
  EXPECT_EQ(out->error, "");
  EXPECT_EQ(player->isInitDone(), true);
  EXPECT_TRUE(player->isPrepared());
  EXPECT_EQ(playerState(), PlayerState::initialized);
  EXPECT_THAT(seen, ElementsAre("A:onStartLoading", "B:onStartLoading", "A:onInit", "B:onInit"));

  seen.clear();
  run(player->play());
  EXPECT_EQ(playerState(), PlayerState::started);
  ASSERT_TRUE(player->store().state().playerValue);
  EXPECT_TRUE(player->store().state().playerValue->isPlaying);
  run(player->pause());
  EXPECT_EQ(playerState(), PlayerState::paused);
  run(player->destroy());
  EXPECT_EQ(playerState(), PlayerState::end);
  // Destroying takes the shell back to where it was before the first start.
  EXPECT_EQ(player->store().state().shellState, ShellState::Init);
  EXPECT_TRUE(player->isDestroyed());
  EXPECT_FALSE(player->isPrepared());
  // The native player's closing statistics come last.
  EXPECT_THAT(seen,
              ElementsAre("A:onStart", "B:onStart", "A:onPause", "B:onPause", "A:beforeDestroy",
                          "B:beforeDestroy", "A:onDestroy", "B:onDestroy", "A:onStat", "B:onStat"));

  seen.clear();
  // Kept for comparison: a switch has to install another controller, not reuse the destroyed one.
  const auto first = player->controller();
  auto switched = start(player->switchDataSource(networkSource("http://127.0.0.1/w.mp4", false)));
  ASSERT_NE(player->controller(), first);
  EXPECT_EQ(player->store().state().shellState, ShellState::Video);
  EXPECT_EQ(player->store().state().videoSource->url, "http://127.0.0.1/w.mp4");
  sendInitialized();
  ASSERT_TRUE(switched->done);
  EXPECT_EQ(switched->error, "");
  // One creation for the first start and one for the switch.
  EXPECT_EQ(calls("create"), 2u);
  EXPECT_EQ(playerState(), PlayerState::initialized);
  // The old player's stream is closed: its "beforeDestroy" reaches nobody.
  EXPECT_THAT(seen, ElementsAre("A:onStartLoading", "B:onStartLoading", "A:onInit", "B:onInit"));
  // Observers belong to the player and not to its controller, so they outlast both the destroy and
  // the switch.
  EXPECT_EQ(player->observers().size(), 2u);
}

// A new source reaches the player before the store: whoever the store's
// InitAction tells already finds the source in the player's value.
TEST_F(PlayerControllerTest, SetDataSourceHandsThePlayerTheSourceBeforeTheStore) {
  auto out = start(player->startPlay());
  sendInitialized();
  ASSERT_TRUE(out->done);
  const std::string url = "http://127.0.0.1/x.mp4";
  std::vector<std::string> inPlayer;
  const auto id = player->store().subscribe([&](const vexo::VideoState& state) {
    // Skips states that still carry the old source, so just the notifications about the new one
    // are recorded.
    if (!state.videoSource || state.videoSource->url != url) return;
    const auto& held = player->controller()->value().videoSource;
    // "none" stands for a player without a source, so a wrong order shows up as a readable
    // mismatch.
    inPlayer.push_back(held ? held->url : std::string("none"));
  });
  run(player->setDataSource(networkSource(url, false)));
  // The callback refers to local variables, and the player outlives this function, so the
  // subscription must end here.
  player->store().unsubscribe(id);
  ASSERT_FALSE(inPlayer.empty());
  // The first notification decides; later ones would find the source in the player whichever came
  // first.
  EXPECT_EQ(inPlayer.front(), url);
}

TEST_F(PlayerControllerTest, ObserversMayLeaveOrJoinWhileAnEventIsBeingDelivered) {
  // The walk covers the observers registered when it began and still
  // registered when their turn comes; the next event reaches the list as it
  // is then.
  enum class Change { removesItself, removesTheNext, addsAnother };
  struct Case {
    const char* name;
    Change change;
    // `first` lists who is called for the event during which the list changes, `second` who is
    // called for the next one.
    std::vector<std::string> first;
    std::vector<std::string> second;
  };
  // An observer removed before its turn is skipped at once, so "after" is missing from both lists
  // in the second case. One added during the walk waits for the next event, so "added" appears in
  // the second list alone.
  const Case cases[] = {
      {"removes itself", Change::removesItself, {"changer", "after"}, {"after"}},
      {"removes the next", Change::removesTheNext, {"changer"}, {"changer"}},
      {"adds another", Change::addsAnother, {"changer", "after"}, {"changer", "after", "added"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> calls;
    bool changed = false;
    vexo::VideoObserver changer;
    vexo::VideoObserver after = vexo::makeVideoObserver(
        [&calls](const VideoStateEvent&) { calls.push_back("after"); });
    const auto added =
        vexo::makeVideoObserver([&calls](const VideoStateEvent&) { calls.push_back("added"); });
    // Assigned after its declaration because the callback needs `changer` itself to remove it. The
    // callbacks refer to variables of this loop pass, which is why the observers are taken out
    // again before the pass ends.
    changer = vexo::makeVideoObserver([&](const VideoStateEvent&) {
      calls.push_back("changer");
      // The exchange returns the former value, so the change happens at the first call alone.
      // Otherwise the second event would add `added` once more.
      if (std::exchange(changed, true)) return;
      switch (c.change) {
        case Change::removesItself:
          player->removeVideoObserver(changer);
          break;
        case Change::removesTheNext:
          player->removeVideoObserver(after);
          break;
        case Change::addsAnother:
          player->addVideoObserver(added);
          break;
      }
    });
    player->addVideoObserver(changer);
    player->addVideoObserver(after);
    player->controller()->sendEvent({"onBufferStart", std::nullopt});
    EXPECT_EQ(calls, c.first);
    calls.clear();
    player->controller()->sendEvent({"onBufferEnd", std::nullopt});
    EXPECT_EQ(calls, c.second);
    // The streamed part is evaluated just when the check fails, so front() is not reached on an
    // empty list.
    EXPECT_TRUE(m_escaped.empty()) << m_escaped.front();
    m_escaped.clear();
    while (!player->observers().empty()) player->removeVideoObserver(player->observers().front());
  }
}

// An exception from one observer stops the delivery: those after it do not get the event. The
// error ends up among the escaped ones and does not reach the code that sent the event.
TEST_F(PlayerControllerTest, AThrowingObserverEndsTheWalkToo) {
  int later = 0;
  player->addVideoObserver(
      vexo::makeVideoObserver([](const VideoStateEvent&) { throw std::runtime_error("boom"); }));
  player->addVideoObserver(vexo::makeVideoObserver([&](const VideoStateEvent&) { ++later; }));
  player->controller()->sendEvent({"onBufferEnd", std::nullopt});
  EXPECT_EQ(later, 0);
  takeEscapedErrors(1, "boom");
}

// playSmart() picks its way by whether the player is prepared: a paused one gets a bare play call,
// while a fresh or destroyed one goes through a full start and waits for "initialized".
TEST_F(PlayerControllerTest, PlaySmartPlaysWhenPreparedAndStartsOtherwise) {
  auto smart = start(player->playSmart());
  sendInitialized();
  ASSERT_TRUE(smart->done);
  EXPECT_EQ(calls("create"), 1u);
  run(player->pause());
  // Cleared so that the next check sees one "play" and nothing else, and so that the count of
  // creations after the destroy begins at zero again.
  m_script->clearCalls();
  run(player->playSmart());
  EXPECT_THAT(m_script->methods(), ElementsAre("play"));

  run(player->destroy());
  smart = start(player->playSmart());
  EXPECT_EQ(calls("create"), 1u);
  sendInitialized();
  EXPECT_TRUE(smart->done);
}

TEST_F(PlayerControllerTest, ASecondStartSendsLoadingAgainButInitialisesOnce) {
  startAndInitialize();
  int loading = 0;
  // Added after the first start, so it counts the loading event of the second one alone.
  player->addVideoObserver(vexo::makeVideoObserver([&](const VideoStateEvent& event) {
    if (event.name == "onStartLoading") ++loading;
  }));
  const auto loadStart = player->store().state().statInfo.loadStartTime;
  // Moves the clock on so that the two loading times can differ at all.
  advance(500ms);
  // Finishes without a new "initialized", since the native player is already there.
  run(player->startPlay());
  EXPECT_EQ(loading, 1);
  EXPECT_EQ(calls("create"), 1u);
  EXPECT_NE(player->store().state().statInfo.loadStartTime, loadStart);
}

TEST_F(PlayerControllerTest, DestroyTwiceDisposesOnceButClearsBothTimes) {
  startAndInitialize();
  EXPECT_EQ(player->extendConfig().belowExtendConfigs.size(), 1u);
  EXPECT_EQ(player->extendConfig().upExtendConfigs.size(), 1u);
  run(player->destroy());
  EXPECT_TRUE(player->extendConfig().belowExtendConfigs.empty());
  // Registered between the two destroys: the second one skips the disposal but still has to clear
  // listeners added since.
  auto listener = vexo::makeNamedEventListener([](const Json&) {});
  player->eventManger()->registerEvent("showMore", listener);
  auto onBarrage = player->getLumbraController("widgetBarrage");
  run(player->destroy());
  EXPECT_EQ(calls("dispose"), 1u);
  EXPECT_EQ(player->eventManger()->listenerCount("showMore"), 0u);
  EXPECT_TRUE(player->extendConfig().upExtendConfigs.empty());
  // The register and the danmaku controller survive.
  EXPECT_EQ(player->getLumbraController("widgetBarrage"), onBarrage);
  EXPECT_EQ(player->barrageController()->config().barrageSwitch, false);
  EXPECT_EQ(player->barrageController()->config().maxBulletHeight, 25);
}

// The four tasks form a chain: the destroy interrupts the first start, the second start waits for
// that destroy, and the last destroy meets the first one still running. Each has to resume in the
// end, or its caller would hang.
TEST_F(PlayerControllerTest, ASecondDestroyWhileTheFirstWaitsLetsEveryWaiterResume) {
  // All four are under way before the native player has answered "create".
  const auto launch = [](QCoro::Task<> task) {
    auto out = std::make_shared<Outcome<void>>();
    // Spawned without pumping, so the next task begins before any native answer is delivered.
    tulo::spawn(capture(std::move(task), out));
    return out;
  };
  auto first = launch(player->startPlay());
  auto destroying = launch(player->destroy());
  auto restart = launch(player->startPlay());
  auto again = launch(player->destroy());
  pump();
  // Done although no "initialized" was ever sent to it: the destroy releases a start that is still
  // waiting.
  EXPECT_TRUE(first->done);
  EXPECT_TRUE(destroying->done);
  EXPECT_TRUE(again->done);
  // The second destroy joins the one under way and does not dispose again.
  EXPECT_EQ(calls("dispose"), 1u);
  // The start that waited for the destroy built a new player.
  EXPECT_EQ(calls("create"), 2u);
  // The first controller is gone by now, so this event reaches the one the second start created.
  sendInitialized();
  EXPECT_TRUE(restart->done) << "the start waiting for the first destroy never resumed";
  EXPECT_EQ(restart->error, "");
  EXPECT_TRUE(player->isPrepared());
}

TEST_F(PlayerControllerTest, ADestroyDuringTheStartLeavesTheAutoPlayUndone) {
  // The destroy is under way before the native player has answered "create".
  auto starting = std::make_shared<Outcome<void>>();
  tulo::spawn(capture(player->startPlay(), starting));
  // Runs the waiting start and the destroy together to their end.
  auto out = start(player->destroy());
  ASSERT_TRUE(out->done);
  EXPECT_TRUE(starting->done);
  // The source asks for auto play, but a start overtaken by a destroy must not play the player
  // that is going away.
  EXPECT_EQ(calls("play"), 0u);
  EXPECT_EQ(playerState(), PlayerState::end);
  ASSERT_TRUE(player->store().state().playerValue);
  EXPECT_FALSE(player->store().state().playerValue->isPlaying);
  // The controller's own value is checked beside the store, so a play that was begun without
  // reaching the store would show here.
  EXPECT_FALSE(player->controller()->value().isPlayed);
}

// The metadata is read while "initialized" is being handled. A failure there has to travel back to
// the caller of startPlay(), who would otherwise wait for an end that no longer comes.
TEST_F(PlayerControllerTest, FailingMetadataReadWhileInitialisingFailsTheStart) {
  m_script->fail("getMetaData", "META", "no metadata");
  auto out = startAndInitialize();
  ASSERT_TRUE(out->done) << "the start hangs";
  EXPECT_THAT(out->error, HasSubstr("no metadata"));
  // The initialised step stopped there: no "onInit".
  EXPECT_NE(playerState(), PlayerState::initialized);
  // Looping is set after the metadata read, so its absence shows that the remaining steps were
  // skipped.
  EXPECT_EQ(calls("setLooping"), 0u);
}

// A failed creation leaves nothing to wait for. playForNoAutoPlay() then writes a log line and
// returns without an error or a native call.
TEST_F(PlayerControllerTest, AfterAFailedCreatePlayForNoAutoPlayReturnsAtOnce) {
  m_script->fail("create", "CREATE", "cannot create");
  auto out = run(player->startPlay());
  EXPECT_THAT(out->error, HasSubstr("cannot create"));
  auto noAuto = run(player->playForNoAutoPlay());
  EXPECT_EQ(noAuto->error, "");
  EXPECT_TRUE(debug.contains("please init video first."));
  EXPECT_EQ(calls("play"), 0u);
}

TEST_F(PlayerControllerTest, PlayForNoAutoPlayWaitsForTheStart) {
  player = std::make_shared<LumbraPlayerController>(networkSource("http://127.0.0.1/v.mp4", false));
  auto out = start(player->startPlay());
  // Asked while the start is still pending, so it has to wait for the same "initialized" that
  // finishes the start.
  auto noAuto = start(player->playForNoAutoPlay());
  EXPECT_FALSE(noAuto->done);
  sendInitialized();
  EXPECT_TRUE(out->done);
  EXPECT_TRUE(noAuto->done);
  // The source does not play by itself, so this single call comes from playForNoAutoPlay().
  EXPECT_EQ(calls("play"), 1u);
}

// The observer runs inside startPlay(), in the middle of "onStartLoading". The start must already
// count as under way by then, or playForNoAutoPlay() would take the player for one never started,
// log its message and return without playing.
TEST_F(PlayerControllerTest, AStartLoadingListenerThatPlaysWaitsForTheStart) {
  player = std::make_shared<LumbraPlayerController>(networkSource("http://127.0.0.1/v.mp4", false));
  auto noAuto = std::make_shared<Outcome<void>>();
  bool asked = false;
  player->addVideoObserver(vexo::makeVideoObserver([&](const VideoStateEvent& event) {
    // `asked` keeps the request to a single one, even if loading were announced again.
    if (event.name != "onStartLoading" || asked) return;
    asked = true;
    tulo::spawn(capture(player->playForNoAutoPlay(), noAuto));
  }));
  auto out = start(player->startPlay());
  ASSERT_TRUE(asked);
  EXPECT_FALSE(noAuto->done);
  sendInitialized();
  EXPECT_TRUE(out->done);
  EXPECT_TRUE(noAuto->done);
  EXPECT_EQ(calls("play"), 1u);
  EXPECT_FALSE(debug.contains("please init video first."));
}

// The record depends on what the event carries: no data gives a net error without a code, a number
// in "extra" becomes the code of a player error, a ready record is taken over as it is, and data
// without "extra" gives a player error without a code.
TEST_F(PlayerControllerTest, ErrorEventsGiveTheirErrorRecords) {
  struct Case {
    const char* name;
    std::optional<EventData> data;
    ErrorInfo expected;
    const char* statCode;  // "-1": the statistics action had no error record
  };
  const Case cases[] = {
      {"no data", std::nullopt, {ErrorType::net, std::nullopt}, "-1"},
      {"extra", EventData{{"extra", Json(3)}}, {ErrorType::player, 3}, "3"},
      {"record", EventData{{"error", ErrorInfo{ErrorType::net, 7}}}, {ErrorType::net, 7}, "7"},
      {"no extra", EventData{{"what", Json("x")}}, {ErrorType::player, std::nullopt}, "199"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same player takes all the cases, so from the second one on the new record has to replace
    // an earlier error.
    player->controller()->sendEvent({"onError", c.data});
    EXPECT_EQ(playerState(), PlayerState::error);
    EXPECT_EQ(player->store().state().errorInfo, c.expected);
    // The statistics hold the code as text: the number 3 is expected as "3".
    EXPECT_EQ(player->store().state().statInfo.code, c.statCode);
  }
  // A pause reported in error keeps the error.
  player->controller()->sendEvent({"onPause", std::nullopt});
  EXPECT_EQ(playerState(), PlayerState::error);
}

TEST_F(PlayerControllerTest, VideoParseSourceFailsAtOnceWithoutACall) {
  vexo::VideoSource source = networkSource();
  // This kind of source puts the player into the error state on construction, before anything is
  // started.
  source.dataSourceType = vexo::DataSourceType::tavo;
  auto parse = std::make_shared<LumbraPlayerController>(source);
  EXPECT_EQ(parse->store().state().playerState, PlayerState::error);
  EXPECT_EQ(parse->store().state().errorInfo, (ErrorInfo{ErrorType::vps, -2}));
  // The start ends at once and asks nothing of the native player; the error already recorded
  // stands.
  run(parse->startPlay());
  EXPECT_TRUE(m_script->calls().empty());
  EXPECT_FALSE(parse->vpsController());
  int destroyed = 0;
  parse->addVideoObserver(vexo::makeVideoObserver([&](const VideoStateEvent& event) {
    if (event.name == "onDestroy") ++destroyed;
  }));
  run(parse->destroy());
  // Observers still hear of the destroy although no native player was ever created, and the empty
  // call list below shows that none is disposed either.
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(parse->store().state().playerState, PlayerState::end);
  EXPECT_TRUE(m_script->calls().empty());
}

// Entering twice must not stack two scenes, since a single hide takes one off. The removal is
// delayed: at 799 ms the scene is still there, at 800 ms it is gone.
TEST_F(PlayerControllerTest, FullScreenScenePushesOnceAndPops800msAfterHide) {
  player->controller()->sendEvent({"onEnterFullScreen", std::nullopt});
  player->controller()->sendEvent({"onEnterFullScreen", std::nullopt});
  EXPECT_THAT(player->sceneHandler().scenes(), ElementsAre(1000));
  EXPECT_TRUE(player->sceneHandler().canUse());
  player->controller()->sendEvent({"onFullScreenHide", std::nullopt});
  advance(799ms);
  EXPECT_EQ(player->sceneHandler().scenes().size(), 1u);
  advance(1ms);
  EXPECT_TRUE(player->sceneHandler().scenes().empty());
  // Popping with no scene left is allowed and changes nothing.
  player->popScene();
  EXPECT_FALSE(player->sceneHandler().canUse());
}

// Attached views act as a stack. Detaching 22 makes 11 the newest again, so 11 is announced a
// second time; detaching 11 leaves no view, and nothing is announced.
TEST_F(PlayerControllerTest, AttachedViewsAnnounceTheNewestOne) {
  std::vector<std::int64_t> announced;
  player->addVideoObserver(vexo::makeVideoObserver([&](const VideoStateEvent& event) {
    if (event.name == "onAttach") announced.push_back(event.data->json("hashCode")->get<int>());
  }));
  player->attachController(11);
  player->attachController(22);
  player->detachController(22);
  EXPECT_THAT(announced, ElementsAre(11, 22, 11));
  player->detachController(11);
  EXPECT_THAT(announced, ElementsAre(11, 22, 11));
}

// The player resumes on return only if leaving was what paused it. A pause by the user before
// leaving therefore survives the round trip.
TEST_F(PlayerControllerTest, TheApplicationLeavingPausesAndComingBackPlays) {
  startAndInitialize();
  ASSERT_TRUE(player->isPlaying());
  // The focus going to another application changes nothing.
  lifecycle.binding().handleApplicationState(Qt::ApplicationInactive);
  pump();
  EXPECT_TRUE(player->isPlaying());
  EXPECT_EQ(calls("pause"), 0u);
  lifecycle.binding().handleApplicationState(Qt::ApplicationHidden);
  pump();
  EXPECT_FALSE(player->isPlaying());
  EXPECT_EQ(calls("pause"), 1u);
  lifecycle.binding().handleApplicationState(Qt::ApplicationActive);
  pump();
  EXPECT_TRUE(player->isPlaying());

  // A player the user paused stays paused.
  run(player->pause());
  // Cleared so that a play call on return would be the sole one counted.
  m_script->clearCalls();
  lifecycle.binding().handleApplicationState(Qt::ApplicationSuspended);
  lifecycle.binding().handleApplicationState(Qt::ApplicationActive);
  pump();
  EXPECT_FALSE(player->isPlaying());
  EXPECT_EQ(calls("play"), 0u);

  run(player->destroy());
  // Destroying also withdraws the player from the life cycle, so later application states no
  // longer reach it.
  EXPECT_EQ(lifecycle.binding().observerCount(), 0u);
}

// Uses a real window that the binding follows. The steps build on each other: each restoring step
// undoes the pause of the step before it, so their order matters.
TEST_F(PlayerControllerTest, OnlyAMinimisedOrHiddenWindowPausesTheVideo) {
  QWidget window;
  window.resize(320, 180);
  window.show();
  lifecycle.binding().followWindows();
  startAndInitialize();
  ASSERT_TRUE(player->isPlaying());
  struct Step {
    const char* name;
    std::function<void()> act;
    bool playing;
  };
  const Step steps[] = {
      {"focus elsewhere",
       [&] { lifecycle.binding().handleApplicationState(Qt::ApplicationInactive); }, true},
      {"minimised", [&] { window.showMinimized(); }, false},
      {"restored", [&] { window.showNormal(); }, true},
      {"hidden", [&] { window.hide(); }, false},
      {"shown", [&] { window.show(); }, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    pump();
    pump();
    EXPECT_EQ(player->isPlaying(), step.playing);
  }
  // One pause for minimising and one for hiding; losing the focus added none.
  EXPECT_EQ(calls("pause"), 2u);
}

TEST_F(PlayerControllerTest, SeekToTakesWholeSeconds) {
  // 120 seconds long, so the target of 90 lies inside the video.
  startAndInitialize(120'000);
  run(player->seekTo(90));
  const auto seeks = m_script->callsOf("seekTo");
  ASSERT_FALSE(seeks.empty());
  // The caller gives seconds and the native player gets milliseconds: 90 × 1000 = 90'000.
  EXPECT_EQ(seeks.back().arguments["location"], 90'000);
  EXPECT_EQ(player->controller()->value().position, 90'000ms);
}

TEST_F(PlayerControllerTest, ReplaySendsOnReplayThenPlays) {
  startAndInitialize();
  run(player->pause());
  // Added after the pause, so "onPause" is not in the list and the check covers the replay alone.
  player->addVideoObserver(observer("A"));
  run(player->replay());
  // "onReplay" has to come before the "onStart" of the play that follows, so observers can tell a
  // replay from an ordinary start.
  EXPECT_THAT(seen, ElementsAre("A:onReplay", "A:onStart"));
  EXPECT_EQ(player->store().state().statInfo.result, "1");
}

}  // namespace
}  // namespace vexo_test
