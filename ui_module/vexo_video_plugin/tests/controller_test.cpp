// The video player controller against the scriptable native player on the
// manual clock: initialisation, settings, play/pause and the progress timer,
// seeking and volume, events, dispose and the extended channel, and the view.

#include <gmock/gmock.h>

#include "player_fixture.h"
#include "tulo/platform.h"
#include "tulo/ui/texture_view.h"
#include "vexo_video_plugin/api/video_player.h"
#include "vexo_video_plugin/channel/method_channel_video_player.h"

namespace vexo_test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vexo::Json;
using vexo::VideoPlayerController;

// Drives a controller for a network source through its life against a scripted native side, then
// compares what came out of it. A test starts a call, feeds native events in through sendNative or
// m_script, and reads two logs: the method calls the script recorded and the events the controller
// sent. The logs pile up from creation onwards, so they are cleared just before the step whose
// exact list is compared. Time limits are checked by advancing the clock to one millisecond short
// of the limit and then onto it. Tests that walk a table of cases make a fresh player for each
// case when the state of one would colour the next.
class ControllerTest : public PlayerFixture {
 protected:
  // Built together with the test object, before SetUp() runs, so making it cannot rely on anything
  // the fixture prepares there. No native player exists until initialize() is called.
  std::shared_ptr<VideoPlayerController> controller =
      VideoPlayerController::network("http://127.0.0.1/v.mp4");

  void SetUp() override {
    // The base fixture goes first; recording starts before the test body, so events from the very
    // first call are in the log.
    PlayerFixture::SetUp();
    record(controller);
  }

  std::vector<std::string> callsAfterCreate() const {
    auto names = callNames();
    auto it = std::find(names.begin(), names.end(), "create");
    return it == names.end() ? names : std::vector<std::string>(it + 1, names.end());
  }
};

TEST_F(ControllerTest, InitializedAppliesTheSettingsBeforeOnInitWithoutWaiting) {
  vexo::VideoSource source;
  source.startPosition = 5;
  // The configuration has to be in place before the start, because the start position is applied
  // while "initialized" is being handled.
  run(controller->updateConfig(source));
  auto out = start(controller->initialize());
  // The native "create" has answered by now, but initialize() stays pending until the native side
  // reports "initialized" or an error.
  EXPECT_FALSE(out->done);
  int callsWhenOnInit = -1;
  // Starts at -1 ms, which differs from the expected 0 ms, so an "onInit" that never arrives
  // cannot pass for one that came before the seek.
  std::chrono::milliseconds positionWhenOnInit{-1};
  auto watcher = controller->addVideoEventListener([&](const vexo::VideoStateEvent& event) {
    if (event.name != "onInit") return;
    callsWhenOnInit = static_cast<int>(m_script->calls().size());
    positionWhenOnInit = controller->value().position;
  });
  // Drops "create" and whatever went with it, so that index 0 below is the first call made in
  // answer to "initialized".
  m_script->clearCalls();
  sendNative(controller, {{"event", "initialized"},
                          {"duration", 60'000},
                          {"width", 1920},
                          {"height", 1080},
                          {"needFristFrameCallback", true}});
  ASSERT_TRUE(out->done);
  EXPECT_EQ(controller->value().duration, 60'000ms);
  EXPECT_EQ(controller->value().size, (vexo::VideoSize{1920, 1080}));
  EXPECT_EQ(controller->value().metaData, "{}");
  EXPECT_TRUE(controller->value().needFristFrameCallback);

  const auto calls = m_script->calls();
  std::vector<std::string> sent;
  for (const auto& call : calls) {
    // Options are flattened to "method key=value", so one list checks order, keys and values
    // together; calls without a key keep their bare name. Reading the value as a string also
    // requires options to be sent as text: "1", not 1.
    sent.push_back(call.method + (call.arguments.contains("key")
                                      ? " " + call.arguments["key"].get<std::string>() + "=" +
                                            call.arguments["value"].get<std::string>()
                                      : ""));
  }
  // The indexes used below follow this order: 3 is setLooping, 4 setVolume, 5 setMute and 7
  // seekTo.
  EXPECT_THAT(sent,
              ElementsAre("getMetaData", "setOption rw.instance.precise_seek=1",
                          "setOption rw.instance.enable_precise_seek=1", "setLooping", "setVolume",
                          "setMute", "setOption rw.instance.set_playback_speed=1.0", "seekTo"));
  EXPECT_EQ(calls[3].arguments["looping"], false);
  EXPECT_EQ(calls[4].arguments["volume"], 1.0);
  EXPECT_EQ(calls[5].arguments["mute"], false);
  // The start position is given in seconds and sent in milliseconds: 5 becomes 5000.
  EXPECT_EQ(calls[7].arguments["location"], 5000);
  // "onInit" went out before the seek had answered.
  EXPECT_EQ(positionWhenOnInit, 0ms);
  // At most the metadata read and the two precise-seek options had been sent when "onInit" went
  // out; the other five calls came after it.
  EXPECT_LE(callsWhenOnInit, 3);
  ASSERT_TRUE(lastEvent("onInit"));
  EXPECT_EQ(*lastEvent("onInit")->data->json("width"), 1920);
  EXPECT_EQ(controller->value().position, 5000ms);
  // The watcher writes to locals of this test while the controller is a member that outlives them,
  // so it is cancelled before they go.
  watcher.cancel();
}

// An error settles the pending initialize() just as "initialized" would, but leaves the value
// uninitialised. The native fields travel on with the event, here "extra" as -5.
TEST_F(ControllerTest, InitializeEndsOnAnEarlierError) {
  auto out = start(controller->initialize());
  sendNative(controller, {{"event", "onError"}, {"extra", -5}});
  ASSERT_TRUE(out->done);
  EXPECT_FALSE(controller->value().initialized());
  EXPECT_EQ(*lastEvent("onError")->data->json("extra"), -5);
  // A later "initialized" still counts.
  sendNative(controller, {{"event", "initialized"}, {"duration", 3000}});
  EXPECT_EQ(controller->value().duration, 3000ms);
  EXPECT_TRUE(lastEvent("onInit"));
}

// A player that failed before it initialised may open its stream again on
// a play, a pause or a seek: they reach it, and once it initialises the
// play is applied as any other (told, followed by the progress timer).
TEST_F(ControllerTest, AfterAnErrorBeforeInitialisingCommandsStillReachThePlayer) {
  auto out = start(controller->initialize());
  sendNative(controller, {{"event", "onError"}, {"extra", -17}});
  ASSERT_TRUE(out->done);
  m_script->clearCalls();
  m_events.clear();
  // Clamping works without a duration as well: -500 ms is sent as 0, while 4000 ms goes out
  // unchanged, as no duration has arrived to cap it.
  run(controller->seekTo(-500ms));
  run(controller->pause());
  run(controller->seekTo(4000ms));
  run(controller->play());
  ASSERT_THAT(callNames(), ElementsAre("seekTo", "pause", "seekTo", "play"));
  EXPECT_EQ(m_script->callsOf("seekTo")[0].arguments["location"], 0);
  EXPECT_EQ(m_script->callsOf("seekTo")[1].arguments["location"], 4000);
  // Nothing plays yet: no "onStart", no progress.
  EXPECT_FALSE(lastEvent("onStart"));
  // Three progress periods pass without the position being asked, because the play was passed on
  // but has not been applied yet.
  advance(900ms);
  EXPECT_THAT(m_script->callsOf("position"), IsEmpty());

  m_script->clearCalls();
  sendNative(controller,
             {{"event", "initialized"}, {"duration", 10'000}, {"width", 64}, {"height", 36}});
  pump();
  ASSERT_TRUE(lastEvent("onInit"));
  // The play asked for before the start is sent once more now that the player is initialised,
  // without a new call from the test.
  EXPECT_EQ(m_script->callsOf("play").size(), 1u);
  EXPECT_TRUE(lastEvent("onStart"));
  // One period after that play there is exactly one position request, so a single timer is
  // running.
  advance(300ms);
  EXPECT_EQ(m_script->callsOf("position").size(), 1u);

  // Initialised, it is an ordinary player: a second "initialized" (none is
  // sent by a reopen, but a stray one) plays nothing again.
  m_script->clearCalls();
  sendNative(controller,
             {{"event", "initialized"}, {"duration", 10'000}, {"width", 64}, {"height", 36}});
  // The remembered play was used up by the first "initialized"; were it kept, each stray repeat
  // would restart playback.
  EXPECT_THAT(m_script->callsOf("play"), IsEmpty());

  // Disposed, it hears nothing more.
  run(controller->dispose());
  m_script->clearCalls();
  run(controller->play());
  run(controller->seekTo(1000ms));
  EXPECT_THAT(m_script->callsOf("play"), IsEmpty());
  EXPECT_THAT(m_script->callsOf("seekTo"), IsEmpty());
}

// Without an error, a player that has not initialised hears no command.
TEST_F(ControllerTest, BeforeInitialisingWithoutAnErrorCommandsAreDropped) {
  auto out = start(controller->initialize());
  m_script->clearCalls();
  run(controller->play());
  run(controller->seekTo(1000ms));
  EXPECT_THAT(callNames(), IsEmpty());
  // The dropped commands leave the start itself untouched: initialize() is still pending and ends
  // normally on this event.
  sendNative(controller, {{"event", "initialized"}, {"duration", 3000}});
  EXPECT_TRUE(out->done);
}

// Both faults arrive on the event stream rather than as an "onError" event. They end initialize()
// too, and are left in the value as an error description.
TEST_F(ControllerTest, StreamErrorsBeforeSettlingEndInitializeWithAnErroneousValue) {
  const struct {
    const char* name;
    std::function<void(std::int64_t id)> fault;
    std::string description;
  } cases[] = {
      {"channel error",
       [this](std::int64_t id) { m_script->emitError(id, "decoder", "cannot decode"); },
       "cannot decode"},
      {"undecodable event",
       [this](std::int64_t id) {
         // The duration is text where a number is expected, so decoding this event fails. The
         // failure has to end the start instead of leaving initialize() waiting.
         m_script->emitEvent(id, {{"event", "initialized"}, {"duration", "long"}});
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto player = VideoPlayerController::network("http://127.0.0.1/e.mp4");
    auto out = start(player->initialize());
    // The texture id can be read here because "create" has answered, although initialize() itself
    // is still waiting.
    c.fault(*player->textureId());
    pump();
    ASSERT_TRUE(out->done);
    ASSERT_TRUE(player->value().errorDescription);
    if (!c.description.empty()) {
      EXPECT_EQ(*player->value().errorDescription, c.description);
    }
    EXPECT_FALSE(player->value().initialized());
    run(player->dispose());
  }
}

TEST_F(ControllerTest, PlaySendsAnEarlyProgressOnlyWithMoreThan300msLeft) {
  const struct {
    std::chrono::milliseconds position;
    // With a duration of 1000 ms, a play from 600 ms has 400 ms left and sends progress at once;
    // from 800 ms it has 200 ms left, less than one timer period, and does not.
    bool early;
  } cases[] = {{600ms, true}, {800ms, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position.count());
    auto player = VideoPlayerController::network("http://127.0.0.1/p.mp4");
    record(player);
    m_events.clear();
    initialize(player, 1000);
    run(player->seekTo(c.position));
    // The start and the seek have filled both logs; what follows must hold the effects of play()
    // alone.
    m_events.clear();
    m_script->clearCalls();
    run(player->play());
    if (c.early) {
      // The early progress comes before "onStart", so listeners have the position when playback is
      // announced.
      EXPECT_THAT(eventNames(), ElementsAre("onProgressUpdate", "onStart"));
      EXPECT_EQ(*lastEvent("onProgressUpdate")->data->json("position"), c.position.count());
      EXPECT_EQ(*lastEvent("onProgressUpdate")->data->json("duration"), 1000);
    } else {
      EXPECT_THAT(eventNames(), ElementsAre("onStart"));
    }
    // The early progress takes its position from the controller's own value: no "position" request
    // goes to the native player.
    EXPECT_THAT(callNames(), ElementsAre("play"));
    // The event carries the whole player value under the key "videoSource", not the video source
    // itself.
    EXPECT_TRUE(lastEvent("onStart")->data->get<vexo::VideoPlayerValue>("videoSource"));
    run(player->dispose());
  }
}

// The stoppers cover the ways out of playback: a call, a native event and the end of the
// controller. Each has to stop the timer, or it would go on asking a player that no longer plays.
TEST_F(ControllerTest, ProgressEvery300msWhilePlayingUntilStopped) {
  const struct {
    const char* name;
    std::function<void(const std::shared_ptr<VideoPlayerController>&)> stop;
  } stoppers[] = {
      {"pause", [this](const auto& c) { run(c->pause()); }},
      {"completed",
       [this](const auto& c) {
         sendNative(c, {{"event", "completed"}});
       }},
      {"dispose", [this](const auto& c) { run(c->dispose()); }},
  };
  for (const auto& s : stoppers) {
    SCOPED_TRACE(s.name);
    auto player = VideoPlayerController::network("http://127.0.0.1/t.mp4");
    record(player);
    initialize(player, 10'000);
    run(player->play());
    m_events.clear();
    m_script->clearCalls();
    // The scripted answer becomes the controller's position on the next tick, which shows that
    // progress comes from the native player and not from counting elapsed time.
    m_script->answer("position", 1234);
    // Nothing is asked at 299 ms, and the next millisecond completes the period and brings the
    // first request.
    advance(299ms);
    EXPECT_THAT(callNames(), IsEmpty());
    advance(1ms);
    EXPECT_THAT(callNames(), ElementsAre("position"));
    EXPECT_THAT(eventNames(), ElementsAre("onProgressUpdate"));
    EXPECT_EQ(player->value().position, 1234ms);
    advance(300ms);
    EXPECT_EQ(m_script->callsOf("position").size(), 2u);
    s.stop(player);
    // Cleared after the stop, so that the 900 ms below, enough for three ticks, would show any
    // tick still to come.
    m_script->clearCalls();
    advance(900ms);
    EXPECT_THAT(m_script->callsOf("position"), IsEmpty());
    // The script is shared by all the cases, so the answer is taken back before the next player
    // starts.
    m_script->clearAnswer("position");
    // The "dispose" stopper has already done this.
    if (!player->isDisposed()) run(player->dispose());
  }
}

// Seeks are held between 0 and the duration: with 8000 ms, 9000 is sent as 8000, -5 as 0, and 2500
// as it is. The controller's position takes the clamped number too, so both sides agree. The
// volume is capped in the same way, 1.7 becoming 1.0.
TEST_F(ControllerTest, SeekAndVolumeAreClamped) {
  initialize(controller, 8000);
  const struct {
    std::chrono::milliseconds asked;
    std::int64_t sent;
  } seeks[] = {{9000ms, 8000}, {-5ms, 0}, {2500ms, 2500}};
  for (const auto& s : seeks) {
    SCOPED_TRACE(s.asked.count());
    m_script->clearCalls();
    run(controller->seekTo(s.asked));
    ASSERT_EQ(m_script->callsOf("seekTo").size(), 1u);
    EXPECT_EQ(m_script->callsOf("seekTo")[0].arguments["location"], s.sent);
    EXPECT_EQ(controller->value().position.count(), s.sent);
  }
  m_script->clearCalls();
  run(controller->setVolume(1.7));
  EXPECT_EQ(controller->value().volume, 1.0);
  EXPECT_EQ(m_script->callsOf("setVolume").at(0).arguments["volume"], 1.0);
}

TEST_F(ControllerTest, NativeEventsBecomePlayerEvents) {
  initialize(controller, 4000);
  const struct {
    Json native;
    std::vector<std::string> events;
    // What is passed on differs by event: "bufferingUpdate" renames "values" to "bufferRange",
    // "onDownloadSpeed" keeps the speed and drops the extra "x", and "subtitlesRender",
    // "onCaspenLog" and "firstFrame" hand over the whole native map, its "event" key included.
    Json data;  // null: no data
  } cases[] = {
      {{{"event", "bufferingUpdate"}, {"values", {{0, 1500}}}, {"result", 1}},
       {"onBufferUpdate"},
       {{"result", 1}, {"bufferRange", {{0, 1500}}}}},
      {{{"event", "bufferPercent"}, {"percent", 40}}, {"onBufferPercent"}, {{"percent", 40}}},
      {{{"event", "bufferingStart"}}, {"onBufferStart"}, nullptr},
      {{{"event", "bufferingEnd"}}, {"onBufferEnd"}, nullptr},
      {{{"event", "onDownloadSpeed"}, {"speed", 512}, {"x", 1}},
       {"onDownloadSpeed"},
       {{"speed", 512}}},
      {{{"event", "subtitlesRender"}, {"text", "hi"}},
       {"onSubtitlesRender"},
       {{"event", "subtitlesRender"}, {"text", "hi"}}},
      {{{"event", "subtitlesStop"}}, {"onSubtitlesStop"}, nullptr},
      {{{"event", "onCaspenLog"}, {"msg", "m"}},
       {"onCaspenLog"},
       {{"event", "onCaspenLog"}, {"msg", "m"}}},
      {{{"event", "firstFrame"}, {"width", 64}, {"height", 36}},
       {"onFirstFrame"},
       {{"event", "firstFrame"}, {"width", 64}, {"height", 36}}},
      {{{"event", "onStart"}}, {}, nullptr},
      {{{"event", "onStat"}}, {}, nullptr},
      {{{"event", "somethingNew"}}, {}, nullptr},
      {{{"event", "completed"}}, {"onComplete"}, nullptr},
      // Buffering after the end changes nothing.
      {{{"event", "bufferingStart"}}, {}, nullptr},
  };
  // The rows share one controller and their order matters: "completed" comes just before the last
  // "bufferingStart", which is ignored for that reason, while the same event earlier in the table
  // is reported.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.native.dump());
    m_events.clear();
    sendNative(controller, c.native);
    EXPECT_EQ(eventNames(), c.events);
    // For these rows the silence is the result, and there is no event whose data could be looked
    // at.
    if (c.events.empty()) continue;
    const auto* event = lastEvent(c.events.back());
    if (c.data.is_null()) {
      EXPECT_FALSE(event->data);
    } else {
      ASSERT_TRUE(event->data);
      // Maps reach the UI module with their keys sorted.
      EXPECT_EQ(nlohmann::json::parse(event->data->toJson().dump()),
                nlohmann::json::parse(c.data.dump()));
    }
  }
  // The state left by the whole table: the percentage from its own row, no buffering because the
  // late "bufferingStart" was ignored, and a position of 4000 ms because "completed" moves it to
  // the duration.
  EXPECT_EQ(controller->value().percent, 40);
  EXPECT_TRUE(controller->value().isFirstFrame);
  EXPECT_TRUE(controller->value().completed);
  EXPECT_FALSE(controller->value().isBuffering);
  EXPECT_EQ(controller->value().position, 4000ms);
}

// One change of the value gives three signals in a fixed order: the plain listeners, then
// "onPlayerValueUpdate" with the new value, then the event of the action. A handler of the last
// can therefore rely on the value being up to date.
TEST_F(ControllerTest, EveryAssignmentNotifiesThenSendsTheValue) {
  std::vector<std::string> order;
  controller->addListener([&] { order.push_back("listener"); });
  auto watch = controller->addVideoEventListener(
      [&](const vexo::VideoStateEvent& event) { order.push_back(event.name); });
  controller->enterFullScreen();
  EXPECT_THAT(order, ElementsAre("listener", "onPlayerValueUpdate", "onEnterFullScreen"));
  EXPECT_TRUE(
      lastEvent("onPlayerValueUpdate")->data->get<vexo::VideoPlayerValue>("value")->fullScreen);
  watch.cancel();
}

TEST_F(ControllerTest, MuteIsTheUnmuteAndNeedsAVideoSource) {
  initialize(controller);
  // No configuration has been set, so there is no video source to hold the mute flag, and the call
  // fails with an error instead of doing nothing.
  EXPECT_THAT(run(controller->mute())->error, ::testing::HasSubstr("video source"));
  vexo::VideoSource source;
  // Starting from true makes the change visible: mute() turns the flag to false, sends "onUnMute"
  // and passes false to the native player.
  source.mute = true;
  run(controller->updateConfig(source));
  m_script->clearCalls();
  run(controller->mute());
  EXPECT_EQ(controller->value().videoSource->mute, false);
  EXPECT_TRUE(lastEvent("onUnMute"));
  EXPECT_EQ(m_script->callsOf("setMute").at(0).arguments["mute"], false);
  run(controller->setSpeed({1.25}));
  // The speed reaches the native player as the text "1.25" in an option, while the event carries
  // it as a number.
  EXPECT_EQ(m_script->callsOf("setOption").back().arguments["value"], "1.25");
  EXPECT_EQ(*lastEvent("onSpeedChange")->data->json("speed"), 1.25);
}

// Each step of the start has to notice that the controller was disposed while it waited. Otherwise
// settings would go to a released player and "onInit" would follow "onDestroy".
TEST_F(ControllerTest, ADisposeDuringTheStartStopsItsRemainingSteps) {
  struct Case {
    const char* name;
    bool duringPreciseSeek;  // else during the metadata read
  };
  for (const Case c :
       {Case{"during the metadata read", false}, Case{"during the precise-seek switch", true}}) {
    SCOPED_TRACE(c.name);
    auto player = VideoPlayerController::network("http://127.0.0.1/v.mp4");
    run(player->updateConfig(vexo::VideoSource{}));
    auto init = start(player->initialize());
    ASSERT_TRUE(player->textureId());
    record(player);
    m_events.clear();
    m_script->clearCalls();
    // The dispose runs from the event loop, after the calls already queued.
    auto disposal = std::make_shared<Outcome<void>>();
    bool asked = false;
    // The dispose is posted, not called in place, so it does not run inside the event handler that
    // asks for it.
    const auto disposeLater = [&] {
      asked = true;
      tulo::postTask(QCoreApplication::instance(),
                     [&] { tulo::spawn(capture(player->dispose(), disposal)); });
    };
    auto watcher = player->addVideoEventListener([&](const vexo::VideoStateEvent& event) {
      // The first value update that has a duration marks the moment "initialized" was taken in.
      // Later updates, including those of the dispose itself, also match, so the flag keeps it to
      // one request.
      if (c.duringPreciseSeek && !asked && event.name == "onPlayerValueUpdate" &&
          player->value().duration)
        disposeLater();
    });
    // Emitted straight through the script, with the pump left for later, so that in the metadata
    // case the dispose is queued right behind the event.
    ASSERT_TRUE(m_script->emitEvent(
        *player->textureId(),
        {{"event", "initialized"}, {"duration", 10'000}, {"width", 64}, {"height", 36}}));
    if (!c.duringPreciseSeek) disposeLater();
    pump();
    ASSERT_TRUE(disposal->done);
    // The interrupted initialize() still completes; a caller waiting on it is not left hanging.
    EXPECT_TRUE(init->done);
    EXPECT_FALSE(lastEvent("onInit"));
    const auto names = eventNames(true);
    const auto destroyed = std::find(names.begin(), names.end(), "onDestroy");
    ASSERT_NE(destroyed, names.end());
    EXPECT_THAT(std::vector<std::string>(destroyed, names.end()),
                ElementsAre("onDestroy", "onStat"));
    const auto calls = callNames();
    const auto released = std::find(calls.begin(), calls.end(), "dispose");
    ASSERT_NE(released, calls.end());
    // After the native "dispose" the release of the extended channel is the one call allowed; any
    // setting here would come from a start that went on.
    EXPECT_THAT(std::vector<std::string>(released + 1, calls.end()),
                ElementsAre("releaseExtendChannel"));
    EXPECT_THAT(m_escaped, IsEmpty());
    m_escaped.clear();
    watcher.cancel();
  }
}

TEST_F(ControllerTest, DisposeBeforeInitializeSendsNothingAndResets) {
  // A volume other than 1.0 makes the reset by dispose() visible.
  run(controller->setVolume(0.3));
  int notified = 0;
  controller->addListener([&] { ++notified; });
  run(controller->dispose());
  EXPECT_EQ(controller->value().volume, 1.0);
  EXPECT_TRUE(controller->isDisposed());
  EXPECT_THAT(callNames(), IsEmpty());
  // The listeners were released.
  notified = 0;
  controller->enterFullScreen();
  EXPECT_EQ(notified, 0);
}

// The second call comes before anything else is awaited. Both complete, yet the native player is
// told once and the closing events are sent once.
TEST_F(ControllerTest, DisposeTwiceSendsDisposeOnceAndTheFinalStatisticsRelease) {
  initialize(controller);
  m_script->clearCalls();
  m_events.clear();
  auto first = start(controller->dispose());
  auto second = start(controller->dispose());
  EXPECT_TRUE(first->done);
  EXPECT_TRUE(second->done);
  // The stand-in answers "dispose" with the extended statistics; the
  // controller then closes its stream and releases the extended channel.
  EXPECT_THAT(callNames(), ElementsAre("dispose", "releaseExtendChannel"));
  EXPECT_THAT(eventNames(), ElementsAre("onDestroy", "onStat"));
  const auto* stat = lastEvent("onStat");
  const Json values = *stat->data->json("values");
  for (const char* key : {"a_ave_a_speed", "an_buf_s_c", "an_buf_t_dur"})
    EXPECT_TRUE(values[key].is_string()) << key;
  EXPECT_TRUE(stat->data->get<vexo::VideoPlayerValue>("videoSource")->disposed);
  EXPECT_EQ(m_streamDone, 1);
  // Events sent after the stream has closed are dropped, so "onStat" stays the last one.
  controller->sendEvent({"late", std::nullopt});
  EXPECT_EQ(eventNames().back(), "onStat");
}

// The channel player, with a main subscription whose cancel takes `cancelTime`.
class SlowCancelPlayer : public vexo::MethodChannelVideoPlayer {
 public:
  std::chrono::milliseconds cancelTime{500};
  // Set when the delayed cancel has run to its end, which can be well after the controller stopped
  // waiting for it.
  bool cancelled = false;

  // Wraps the real subscription, so events arrive as usual and just the cancel is slow.
  std::unique_ptr<vexo::VideoEventSubscription> videoEventsFor(
      std::int64_t textureId, vexo::VideoEventHandlers handlers) override {
    struct Slow : vexo::VideoEventSubscription {
      std::unique_ptr<vexo::VideoEventSubscription> inner;
      // Not owned. A pending cancel still writes through it after its delay, so the player must
      // outlive every cancel that has begun.
      SlowCancelPlayer* owner;
      QCoro::Task<> cancel() override {
        // The real subscription ends first; the delay then holds back the completion alone,
        // measured on the clock the test advances.
        co_await inner->cancel();
        co_await tulo::delay(owner->cancelTime);
        owner->cancelled = true;
      }
    };
    auto slow = std::make_unique<Slow>();
    slow->inner = MethodChannelVideoPlayer::videoEventsFor(textureId, std::move(handlers));
    slow->owner = this;
    return slow;
  }
};

// dispose() waits at most 300 ms for the event subscription to close and then sends the native
// "dispose" anyway. With a cancel of 500 ms, the call appears at 300 ms while the cancel is still
// pending.
TEST_F(ControllerTest, SlowSubscriptionCancelStillSendsDispose) {
  SlowCancelPlayer slow;
  vexo::ScopedVideoPlayerPlatform use(slow);
  initialize(controller);
  m_script->clearCalls();
  auto out = start(controller->dispose());
  advance(299ms);
  EXPECT_THAT(m_script->callsOf("dispose"), IsEmpty());
  advance(1ms);
  EXPECT_EQ(m_script->callsOf("dispose").size(), 1u);
  EXPECT_TRUE(out->done);
  EXPECT_FALSE(slow.cancelled);
  // Takes the clock to 600 ms, past the 500 ms of the cancel, so it finishes while the local
  // player it writes to still exists.
  advance(300ms);
  EXPECT_TRUE(slow.cancelled);
}

// Without a texture id there is nothing to release, so "create" stays the one call recorded.
// dispose() must also not wait for an id that will never come.
TEST_F(ControllerTest, FailedCreateFailsInitializeAndDisposeDoesNotHang) {
  m_script->fail("create", "no_decoder", "no decoder");
  EXPECT_THAT(run(controller->initialize())->error, ::testing::HasSubstr("no decoder"));
  run(controller->dispose());
  EXPECT_TRUE(controller->isDisposed());
  EXPECT_THAT(callNames(), ElementsAre("create"));
}

TEST_F(ControllerTest, DisposeWhileCreatingWaitsForTheAnswer) {
  auto init = start(controller->initialize());
  // Both are under way before "create" has answered.
  auto other = VideoPlayerController::network("http://127.0.0.1/w.mp4");
  // A QCoro task runs at once up to its first suspension, so both calls have begun when these two
  // lines are done, before the event loop can deliver the answer to "create".
  auto initOther = other->initialize();
  auto disposal = other->dispose();
  tulo::spawn(std::move(initOther));
  auto out = start(std::move(disposal));
  EXPECT_TRUE(out->done);
  // The dispose held back until "create" had answered and then released the player that answer
  // named; sent earlier, it would have had no id to name.
  EXPECT_EQ(m_script->callsOf("dispose").size(), 1u);
  run(controller->dispose());
}

TEST_F(ControllerTest, ExtendedDestroyReleasesOneSecondLaterUnlessReleased) {
  initialize(controller);
  m_script->clearCalls();
  ASSERT_TRUE(m_script->emitExtendEvent(*controller->textureId(), {{"event", "onDestroy"}}));
  pump();
  // Half of the first second has passed. If the second "onDestroy" did not restart the wait, the
  // release would come 500 ms after it and break the check at 999 ms.
  advance(500ms);
  // A second onDestroy while the first waits starts the second over.
  ASSERT_TRUE(m_script->emitExtendEvent(*controller->textureId(), {{"event", "onDestroy"}}));
  pump();
  advance(999ms);
  EXPECT_THAT(callNames(), IsEmpty());
  EXPECT_EQ(m_streamDone, 0);
  advance(1ms);
  EXPECT_THAT(callNames(), ElementsAre("releaseExtendChannel"));
  EXPECT_EQ(m_streamDone, 1);
  // Long enough for the replaced timer to fire as well, had it been left running.
  advance(2000ms);
  EXPECT_THAT(callNames(), ElementsAre("releaseExtendChannel"));

  // After the final statistics, a later onDestroy releases nothing more.
  auto other = VideoPlayerController::network("http://127.0.0.1/o.mp4");
  initialize(other);
  m_script->clearCalls();
  // The final statistics release the channel at once, without the one-second wait.
  m_script->emitExtendEvent(*other->textureId(), {{"event", "onStat"}, {"values", Json::object()}});
  pump();
  EXPECT_THAT(callNames(), ElementsAre("releaseExtendChannel"));
  m_script->emitExtendEvent(*other->textureId(), {{"event", "onDestroy"}});
  pump();
  advance(1000ms);
  EXPECT_THAT(callNames(), ElementsAre("releaseExtendChannel"));

  // A player created again by the same controller (a retry) has an extended
  // channel of its own, released once after its onDestroy.
  initialize(other);
  m_script->clearCalls();
  ASSERT_TRUE(m_script->emitExtendEvent(*other->textureId(), {{"event", "onDestroy"}}));
  pump();
  advance(1000ms);
  EXPECT_THAT(callNames(), ElementsAre("releaseExtendChannel"));
}

// A retry after a player error creates a new native player on the same
// controller; the earlier one goes first, texture and channels, and its final
// statistics do not close the stream the new player's events use.
TEST_F(ControllerTest, ARetryReleasesTheEarlierPlayerBeforeCreatingTheNext) {
  initialize(controller);
  const std::int64_t first = *controller->textureId();
  ASSERT_TRUE(m_textures.texture(first));
  ASSERT_TRUE(m_script->emitError(first, "net", "the stream was cut"));
  pump();
  // Cleared after the error, so the list starts with the release of the earlier player.
  m_script->clearCalls();
  initialize(controller);
  const std::int64_t second = *controller->textureId();
  EXPECT_NE(second, first);
  const auto names = callNames();
  ASSERT_GE(names.size(), 3u);
  // Just the first three calls are compared, since the settings of the new player follow them.
  // Releasing before creating keeps two native players from existing side by side.
  EXPECT_THAT(std::vector<std::string>(names.begin(), names.begin() + 3),
              ElementsAre("dispose", "releaseExtendChannel", "create"));
  EXPECT_EQ(m_script->callsOf("dispose").at(0).arguments["textureId"], first);
  EXPECT_FALSE(m_textures.texture(first));
  EXPECT_TRUE(m_textures.texture(second));
  EXPECT_EQ(m_streamDone, 0);
  // The earlier player's final statistics are held back from listeners, who would take them for
  // the end of the session.
  EXPECT_EQ(lastEvent("onStat"), nullptr);
  sendNative(controller, {{"event", "bufferingStart"}});
  EXPECT_EQ(eventNames().back(), "onBufferStart");

  // The last player is the one a dispose releases.
  m_script->clearCalls();
  run(controller->dispose());
  ASSERT_EQ(m_script->callsOf("dispose").size(), 1u);
  EXPECT_EQ(m_script->callsOf("dispose")[0].arguments["textureId"], second);
}

// While a retry releases the earlier player (its channels' cancel may take up
// to 300 ms each, then "dispose"), the controller has no player to talk to:
// play, pause, seek and volume calls of that window reach no native player,
// neither the one released nor one not made yet, and each leaves a log line.
TEST_F(ControllerTest, CallsWhileARetryReleasesTheEarlierPlayerAreDropped) {
  SlowCancelPlayer slow;
  // Stays below the 300 ms limit, so the release waits the full 250 ms and leaves a window in
  // which to make the calls.
  slow.cancelTime = 250ms;
  vexo::ScopedVideoPlayerPlatform use(slow);
  vexo::ScopedDebugCapture debug;
  initialize(controller);
  sendNative(controller, {{"event", "onError"}, {"extra", -13}});
  m_script->clearCalls();
  auto retry = start(controller->initialize());
  // The id is already gone while the old player is being released, which is how the calls below
  // find no player to go to.
  ASSERT_FALSE(controller->textureId());
  ASSERT_FALSE(retry->done);
  const struct {
    const char* method;
    // Kept as functions because a task starts running when it is created; stored as tasks, all
    // four would begin while the table is built.
    std::function<QCoro::Task<>()> call;
  } calls[] = {
      {"play", [&] { return controller->play(); }},
      {"pause", [&] { return controller->pause(); }},
      {"seekTo", [&] { return controller->seekTo(2000ms); }},
      {"setVolume", [&] { return controller->setVolume(0.5); }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.method);
    // A dropped call completes without an error, so callers need no special handling during a
    // retry.
    EXPECT_EQ(run(c.call())->error, "");
    EXPECT_THAT(m_script->callsOf(c.method), IsEmpty());
    EXPECT_TRUE(debug.contains(std::string(c.method) + " while the earlier player is released"));
  }
  // Not even "dispose" has been sent yet: the retry is still waiting for the slow cancel.
  EXPECT_THAT(callNames(), IsEmpty());
  // The release goes on, and the new player is made and set up as usual.
  advance(250ms);
  ASSERT_TRUE(controller->textureId());
  sendNative(controller,
             {{"event", "initialized"}, {"duration", 10'000}, {"width", 64}, {"height", 36}});
  EXPECT_TRUE(retry->done);
  m_script->clearCalls();
  run(controller->play());
  ASSERT_EQ(m_script->callsOf("play").size(), 1u);
  // The play carries the id of the new player, not the one that was released.
  EXPECT_EQ(m_script->callsOf("play")[0].arguments["textureId"], *controller->textureId());
}

TEST_F(ControllerTest, ViewShowsTheTextureOnceThePlayerExists) {
  // Chosen before the player exists, so that the frame drawn at "firstFrame" has a colour the test
  // can recognise.
  m_script->setFrameColor(0, 200, 0);
  vexo::VideoPlayer view(controller);
  EXPECT_FALSE(view.textureView());
  initialize(controller);
  ASSERT_TRUE(view.textureView());
  auto* texture = qobject_cast<tulo::ui::TextureView*>(view.textureView());
  ASSERT_TRUE(texture);
  EXPECT_EQ(texture->textureId(), *controller->textureId());
  EXPECT_FALSE(texture->freeze());
  EXPECT_EQ(texture->filterQuality(), tulo::ui::TextureView::FilterQuality::Low);
  // The reported size decides the size of the frame: 8 by 4 pixels, of which one inside is
  // sampled.
  sendNative(controller, {{"event", "firstFrame"}, {"width", 8}, {"height", 4}});
  const QImage frame = m_textures.texture(*controller->textureId())->frame();
  ASSERT_EQ(frame.size(), QSize(8, 4));
  EXPECT_EQ(frame.pixelColor(3, 2), QColor(0, 200, 0));

  auto other = VideoPlayerController::network("http://127.0.0.1/x.mp4");
  view.setController(other);
  // The new controller has no player yet, so the view drops the old texture instead of showing the
  // last video under the new controller.
  EXPECT_FALSE(view.textureView());
  initialize(other);
  EXPECT_EQ(view.shownTextureId(), other->textureId());
  run(controller->dispose());
  run(other->dispose());
}

}  // namespace
}  // namespace vexo_test
