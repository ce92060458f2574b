// The player factory on the scripted native player, a fake desktop
// application and the manual clock.

#include <filesystem>

#include "caspen_test_base.h"

namespace app_test {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using vorna::Json;
using vorna::TextMap;

// Each row runs on the platform its path belongs to, and the override ends with the loop round.
// The player is destroyed each time so that the next row starts from a fresh creation.
TEST_F(CaspenTest, SourcesAreNetworkForWebAddressesAndFilesForLocalPaths) {
  struct Case {
    std::string url;
    tulo::Platform platform;
    vexo::DataSourceType type;
  };
  for (const Case& c :
       {Case{"https://127.0.0.1/v.mp4", tulo::Platform::Linux, vexo::DataSourceType::network},
        Case{"D:\\video\\a.mp4", tulo::Platform::Windows, vexo::DataSourceType::file},
        Case{"/home/u/a.mp4", tulo::Platform::Linux, vexo::DataSourceType::file}}) {
    tulo::ScopedPlatformOverride platform(c.platform);
    auto player = createVideo(c.url);
    ASSERT_TRUE(player) << c.url;
    EXPECT_EQ(player->videoSource().dataSourceType, c.type) << c.url;
    EXPECT_EQ(player->videoSource().url, c.url);
    EXPECT_FALSE(player->videoSource().autoPlay);
    run(caspen->destroy());
  }
}

TEST_F(CaspenTest, PendingOptionsGoIntoTheNextCreationOnlyAndWinOverGivenOnes) {
  // Without a player there is nobody to send an option to, so the controller holds it for the next
  // creation; the empty call list below confirms that nothing went over the channel.
  run(caspen->setOption("k", "1"));
  run(caspen->setOption("given", "pending"));
  EXPECT_TRUE(m_script->callsOf("setOption").empty());
  auto first = create("http://127.0.0.1/a.mp4?sig=1", {{"given", "mine"}, {"other", "x"}});
  const TextMap& options = first->videoSource().option;
  EXPECT_EQ(options.at("k"), "1");
  // Both sides name "given", and the value set through setOption replaces "mine" from the call.
  EXPECT_EQ(options.at("given"), "pending");
  EXPECT_EQ(options.at("other"), "x");
  EXPECT_EQ(options.at("rw.instance.cache_key"),
            vorna::CommonUtil::generateCacheKey("http://127.0.0.1/a.mp4?sig=1"));

  run(caspen->destroy());
  auto second = create("http://127.0.0.1/b.mp4");
  // The first creation used up the pending options, so "k" must not leak into the second player.
  EXPECT_FALSE(second->videoSource().option.contains("k"));

  // With a player, options go to it over the channel.
  run(caspen->setOption("k", "2"));
  auto calls = m_script->callsOf("setOption");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].arguments["key"], "k");
  EXPECT_EQ(calls[0].arguments["value"], "2");
  // The texture id tells the native side which player a call is meant for.
  EXPECT_EQ(calls[0].arguments["textureId"], *second->controller()->textureId());
}

TEST_F(CaspenTest, CreationRunsItsStepsInOrder) {
  // Without the automatic reply, creation stops at its question for the app path, which lets the
  // test see what has happened up to that point.
  host.autoReplies.erase("sys.getAppPath");
  auto out = start(
      caspen->create("http://127.0.0.1/v.mp4?token=secret#t", false, false, {}, {}, std::nullopt));
  auto appPathAsk = host.waitForRequest("sys.getAppPath");
  ASSERT_TRUE(appPathAsk);
  // Both plugin initialisations come first; nothing is created yet.
  EXPECT_THAT(m_script->methods(), ElementsAre("init", "init"));
  // Answers the held request by its id; pump() then lets the creation run to its end.
  host.reply(appPathAsk->id(), Json{{"path", m_dir.path().toStdString()}});
  pump();
  ASSERT_TRUE(out->done);
  ASSERT_EQ(out->error, "");

  // The cache folder has to be set before "create", so that the native player already knows it
  // when it comes into being.
  EXPECT_THAT(m_script->methods(), ElementsAre("init", "init", "setGlobalOption", "create"));
  EXPECT_EQ(m_script->callsOf("setGlobalOption")[0].arguments,
            (Json{{"key", "rw.global.cache_dir"}, {"value", cacheDir()}}));
  EXPECT_THAT(hostEvents(), ElementsAre("sys.getAppPath", "sys.ulog", "crash.addExtraParameter"));
  EXPECT_EQ(hostData("sys.ulog")["data"], "initCaspenCachePath " + cacheDir());
  // The crash report keeps the address without its query and fragment.
  EXPECT_EQ(hostData("crash.addExtraParameter"),
            (Json{{"key", "caspenUrl"}, {"value", "http://127.0.0.1/v.mp4"}}));
  EXPECT_EQ(connectivity->subscribers.size(), 1u);
  // The observer was in place for the start.
  EXPECT_THAT(busNames(), ElementsAre("onStartLoading"));

  run(caspen->destroy());
  // Restores the automatic reply, so that the second creation cannot hang if it asks for the path
  // again.
  host.autoReplies["sys.getAppPath"] = Json{{"path", m_dir.path().toStdString()}};
  create("http://127.0.0.1/w.mp4");
  // The connectivity subscription is made once per controller; a second one would handle each
  // network change twice.
  EXPECT_EQ(connectivity->subscribers.size(), 1u);
}

// The cookie is kept for the loopback address, which counts as a service host in these tests, and
// dropped for a foreign host and for a local file. Other headers pass through in all three cases.
TEST_F(CaspenTest, CookiesGoOnlyToServiceHosts) {
  const TextMap headers{{"Cookie", "s=1"}, {"referer", "https://drive"}};
  struct Case {
    std::string url;
    bool isLocalFile;
    bool keepsCookie;
  };
  for (const Case& c :
       {Case{"http://127.0.0.1/v.mp4", false, true},
        Case{"http://other.example/v.mp4", false, false}, Case{"/home/u/v.mp4", true, false}}) {
    auto player = create(c.url, {}, headers, c.isLocalFile);
    const auto& sent = *player->videoSource().headers;
    EXPECT_EQ(sent.contains("Cookie"), c.keepsCookie) << c.url;
    EXPECT_EQ(sent.at("referer"), "https://drive") << c.url;
    run(caspen->destroy());
  }
  // A switch takes headers of its own, so it needs the same filter. The player begins on a service
  // host and moves to a foreign one, where the cookie must go.
  initialize(create("http://127.0.0.1/v.mp4"));
  run(caspen->destroy());
  // start() leaves the switch in flight while initialize() plays the native side's part;
  // completion is checked only after that. The other switch tests follow the same pattern.
  auto switched = start(caspen->setDataSource("http://other.example/w.mp4", source(), headers, {}));
  initialize(caspen->player());
  EXPECT_TRUE(switched->done);
  EXPECT_FALSE(caspen->player()->videoSource().headers->contains("Cookie"));
}

TEST_F(CaspenTest, CreateVideoReportsTheStartAroundTheCreation) {
  auto player = createVideo("http://127.0.0.1/v.mp4", 7);
  ASSERT_TRUE(player);
  EXPECT_EQ(player->videoSource().startPosition, 7);
  // The first two reports come before the creation, the next three belong to the creation itself,
  // and the last two follow its success.
  EXPECT_THAT(hostEvents(),
              ElementsAre("fact.baseParams", "fact.others", "sys.getAppPath", "sys.ulog",
                          "crash.addExtraParameter", "fact.baseParams", "fact.event"));
  const Json others = hostData("fact.others");
  EXPECT_EQ(others.dump(), Json({{"eventId", "12002"},
                                 {"arg1", "video_play"},
                                 {"data", {{"title", "a.mp4"}, {"fid", "f1"}}}})
                               .dump());
  // The id is the time in milliseconds, so this holds only while the test's clock stands still
  // between the creation and this line.
  EXPECT_EQ(hostData("fact.baseParams")["data"]["video_id"],
            static_cast<std::int64_t>(vorna::CommonUtil::currentTimeMillis()));
  EXPECT_EQ(hostData("fact.event")["arg1"], "play_success");

  // Without an address nothing is created, and the start is still reported.
  host.received.clear();
  // An empty PlayInfo and a missing one both yield a null player, and the player created earlier
  // stays the current one.
  auto nothing = run(caspen->createVideo(source(), {}, vorna::PlayInfo{}));
  EXPECT_EQ(nothing->value->get(), nullptr);
  EXPECT_THAT(hostEvents(), ElementsAre("fact.baseParams", "fact.others"));
  auto missing = run(caspen->createVideo(source(), {}, std::nullopt));
  EXPECT_EQ(missing->value->get(), nullptr);
  EXPECT_EQ(caspen->player(), player);
}

// With cloudPos set, the stored progress of 33 wins over the position "5.9". Without it, the text
// "12.9" is cut to whole seconds, giving 12. playAuto decides autoPlay in the same two rounds.
TEST_F(CaspenTest, CreateAudioStartsAtTheCloudOrTheGivenPosition) {
  InitializeActionsScope actions;
  vorna::AudioRequestData audio;
  audio.audioUrl = "http://127.0.0.1/a.mp3";
  audio.eventExtra = vorna::EventExtra{};
  audio.eventExtra->playProgress = 33;
  actions->audio = audio;

  vorna::MediaSource fromCloud = source();
  fromCloud.cloudPos = true;
  fromCloud.position = "5.9";
  fromCloud.playAuto = false;
  auto cloud = run(caspen->createAudio(fromCloud, {}, {}));
  ASSERT_TRUE(*cloud->value);
  EXPECT_EQ((*cloud->value)->videoSource().startPosition, 33);
  EXPECT_FALSE((*cloud->value)->videoSource().autoPlay);
  run(caspen->destroy());

  vorna::MediaSource given = source();
  given.position = "12.9";
  auto local = run(caspen->createAudio(given, {}, {}));
  ASSERT_EQ(local->error, "");
  ASSERT_TRUE(local->value && *local->value);
  EXPECT_EQ((*local->value)->videoSource().startPosition, 12);
  EXPECT_TRUE((*local->value)->videoSource().autoPlay);
  EXPECT_EQ(hostData("fact.others").dump(), Json({{"eventId", "12002"},
                                                  {"arg1", "audio_play"},
                                                  {"data", {{"fid", "f1"}, {"title", "a.mp4"}}}})
                                                .dump());
  // Unlike a video, an audio start sends no success event.
  EXPECT_THAT(hostEvents(), testing::Not(testing::Contains("fact.event")));

  // Without an address: nothing sent, the current player comes back.
  host.received.clear();
  // The audio details are still fetched when there is no address, hence three recorded calls at
  // the end for only two started players.
  actions->audio->audioUrl = "";
  auto none = run(caspen->createAudio(given, {}, {}));
  EXPECT_EQ(*none->value, caspen->player());
  EXPECT_TRUE(hostEvents().empty());
  EXPECT_THAT(actions->calls, ElementsAre("initializeAudioInfo(f1)", "initializeAudioInfo(f1)",
                                          "initializeAudioInfo(f1)"));
}

// The scope supplies no audio data and no player exists, so even the fallback to the current
// player gives a null pointer.
TEST_F(CaspenTest, CreateAudioWithoutAPlayerYieldsNothing) {
  InitializeActionsScope actions;
  auto none = run(caspen->createAudio(source(), {}, {}));
  EXPECT_EQ(none->value->get(), nullptr);
  EXPECT_TRUE(hostEvents().empty());
}

TEST_F(CaspenTest, SetDataSourceSwitchesWithItsOwnOptionsAndThePlayersPosition) {
  auto player = create("http://127.0.0.1/a.mp4");
  initialize(player);
  // The native side answers in milliseconds while startPosition counts whole seconds, so 12'900
  // becomes 12.
  m_script->answer("position", 12'900);
  run(caspen->setOption("pending", "1"));  // goes to the player, not into the switch
  host.received.clear();

  auto switched = start(caspen->setDataSource("http://127.0.0.1/b.mp4?x=1", source(), {},
                                              {{"given", "g"}}, {.title = "b"}));
  initialize(player);
  EXPECT_TRUE(switched->done);
  // The comparison covers the whole option map, so it also proves that "pending" stayed out. The
  // expected cache key is made from the address without "?x=1": a changed query must not change
  // the key.
  const vexo::VideoSource& next = caspen->player()->videoSource();
  EXPECT_EQ(next.url, "http://127.0.0.1/b.mp4?x=1");
  EXPECT_EQ(next.title, "b");
  EXPECT_EQ(next.startPosition, 12);
  EXPECT_EQ(next.option, (TextMap{{"given", "g"},
                                  {"rw.instance.cache_key", vorna::CommonUtil::generateCacheKey(
                                                                "http://127.0.0.1/b.mp4")}}));
  EXPECT_THAT(hostEvents(), ElementsAre("fact.others", "crash.addExtraParameter", "fact.baseParams",
                                        "fact.event"));

  // With isPosition false the given pos is used. The native player would still answer 12'900, so a
  // start at 4 shows that its position was ignored.
  switched = start(caspen->setDataSource("http://127.0.0.1/c.mp4", source(), {}, {},
                                         {.autoPlay = true, .isPosition = false, .pos = 4}));
  initialize(player);
  EXPECT_TRUE(switched->done);
  EXPECT_EQ(caspen->player()->videoSource().startPosition, 4);
  EXPECT_TRUE(caspen->player()->videoSource().autoPlay);
}

// Without a player, calls fall into three groups: some fail with "no player", queries give a
// neutral value such as 0 ms, and commands quietly do nothing. None of them may reach the native
// side, not even to initialise the plugin.
TEST_F(CaspenTest, CallsThatNeedAPlayerFailWithoutOne) {
  auto switched = run(caspen->setDataSource("http://127.0.0.1/b.mp4", source(), {}, {}));
  EXPECT_EQ(switched->error, "no player");
  EXPECT_EQ(run(caspen->getOption())->error, "no player");
  EXPECT_EQ(run(caspen->getCurrentVideoFrame(cacheDir() + "/f.jpg"))->error, "no player");
  EXPECT_EQ(caspen->getMetaData(), "");
  EXPECT_EQ(*run(caspen->getPosition())->value, 0ms);
  EXPECT_EQ(*run(caspen->getDuration())->value, 0ms);
  EXPECT_FALSE(caspen->isPrepared());
  caspen->play();
  caspen->smartPlay();
  run(caspen->seekTo(3));
  run(caspen->destroy());
  EXPECT_THAT(m_script->methods(), testing::IsEmpty());
}

TEST_F(CaspenTest, CommandsReachThePlayer) {
  auto player = create("http://127.0.0.1/a.mp4");
  initialize(player);
  // Drops the calls made by creation and initialisation, so that index 0 below is the call made by
  // this test.
  m_script->clearCalls();
  run(caspen->seekTo(5));
  run(caspen->setVolume(40));
  run(caspen->setSpeed(1.5));
  run(caspen->selectSubtitle(2));
  run(caspen->setMute());
  // Seconds become milliseconds, so 5 turns into 5000; below, a volume of 40 out of 100 turns into
  // 0.4, while speed passes unchanged.
  EXPECT_EQ(m_script->callsOf("seekTo")[0].arguments["location"], 5000);
  EXPECT_DOUBLE_EQ(player->controller()->value().volume, 0.4);
  EXPECT_EQ(player->controller()->value().speed.speed, 1.5);
  auto options = m_script->callsOf("setOption");
  ASSERT_FALSE(options.empty());
  // A subtitle is chosen through a player option, with its index sent as text.
  EXPECT_EQ(options.back().arguments["key"], "rw.instance.select_subtitle");
  EXPECT_EQ(options.back().arguments["value"], "2");
  EXPECT_THAT(busNames(), testing::Contains("onUnMute"));
  EXPECT_EQ(*run(caspen->getDuration())->value, 10'000ms);

  m_script->answer("getOption", "1");
  // getOption() takes no key from the caller; it asks for one fixed key, checked on the next line.
  EXPECT_EQ(*run(caspen->getOption())->value, "1");
  EXPECT_EQ(m_script->callsOf("getOption")[0].arguments["key"], "ro.metadata.is_hdr");
}

// With no configuration, expired entries are pruned with 180; the hard switch prunes everything
// instead, and a configured number replaces the 180.
TEST_F(CaspenTest, PruningOnEveryInitFollowsTheRemoteConfiguration) {
  auto player = create("http://127.0.0.1/a.mp4");
  // Creation sets a global option of its own, the cache folder, which would otherwise appear in
  // the list compared below.
  m_script->clearCalls();
  initialize(player);
  EXPECT_EQ(globalOptions(), (std::vector<std::string>{"rw.global.prune_cache_expired=180"}));

  setConfig({{"caspen_prune_cache_onplay_hard", true}});
  m_script->clearCalls();
  // A second "initialized" event on the same player must prune again: pruning hangs on the event,
  // not on the creation.
  sendNative(player->controller(), {{"event", "initialized"}, {"duration", 1000}});
  EXPECT_EQ(globalOptions(), (std::vector<std::string>{"rw.global.prune_cache=true"}));

  // The new configuration replaces the earlier one, hard switch included, which is why the expiry
  // option is back.
  setConfig({{"caspen_prune_cache_onplay_expired_sec", 60}});
  m_script->clearCalls();
  run(caspen->pruneCacheOnPlay());
  EXPECT_EQ(globalOptions(), (std::vector<std::string>{"rw.global.prune_cache_expired=60"}));
}

// A missing switch counts as allowed, so only an explicit false or an unknown folder prevents the
// setting. The log entry is sent exactly when the option is set, so both counts are 1 or both are
// 0.
TEST_F(CaspenTest, CacheFolderIsSetOnlyWhenAllowedAndKnown) {
  struct Case {
    std::optional<bool> optCacheDir;
    bool withFolder;
    bool sets;
  };
  for (const Case& c : {Case{std::nullopt, true, true}, Case{true, true, true},
                        Case{false, true, false}, Case{std::nullopt, false, false}}) {
    setConfig(c.optCacheDir ? Json{{"video_player_opt_cache_dir", *c.optCacheDir}} : Json{});
    vorna::appPath().caspenCachePath = c.withFolder ? std::optional(cacheDir()) : std::nullopt;
    m_script->clearCalls();
    host.received.clear();
    run(caspen->initCaspenCachePath());
    EXPECT_EQ(globalOptions().size(), c.sets ? 1u : 0u);
    EXPECT_EQ(hostEvents().size(), c.sets ? 1u : 0u);
  }
}

TEST_F(CaspenTest, ConnectivityChangesSetTheNetworkOptions) {
  // Creating a player is what subscribes to connectivity changes; without it, change() would have
  // no listener.
  create("http://127.0.0.1/a.mp4");
  struct Case {
    std::string kind;
    std::vector<std::string> options;
  };
  // The kinds differ in what they set: ethernet only the subtype, mobile and none only the type,
  // wifi both with the type first. An unknown kind sets no option but still goes into the crash
  // report.
  for (const Case& c :
       {Case{"ethernet", {"rw.global.connectivity_network_subtype=2"}},
        Case{"mobile", {"rw.global.connectivity_network_type=0"}},
        Case{"wifi",
             {"rw.global.connectivity_network_type=1", "rw.global.connectivity_network_subtype=1"}},
        Case{"none", {"rw.global.connectivity_network_type=-1"}}, Case{"other", {}}}) {
    m_script->clearCalls();
    host.received.clear();
    connectivity->change(c.kind);
    pump();
    EXPECT_EQ(globalOptions(), c.options) << c.kind;
    EXPECT_EQ(hostData("crash.addExtraParameter"), (Json{{"key", "netType"}, {"value", c.kind}}));
  }
}

// Keeps only the addresses of the controllers it is told about, which is enough to compare
// identity and count notifications.
class PrereadRecorder : public vorna::CaspenPrereadListener {
 public:
  void onPlayerPreread(vorna::CaspenController& caspen) override { seen.push_back(&caspen); }
  std::vector<vorna::CaspenController*> seen;
};

TEST_F(CaspenTest, EveryEventReachesTheBusAsJsonAndInitTellsThePrereadListener) {
  PrereadRecorder preread;
  caspen->setPrereadListener(&preread);
  auto player = create("http://127.0.0.1/a.mp4");
  initialize(player);
  ASSERT_EQ(preread.seen.size(), 1u);
  EXPECT_EQ(preread.seen[0], caspen.get());
  const Json* init = busData("onInit");
  ASSERT_TRUE(init);
  EXPECT_EQ((*init)["width"], 64);
  EXPECT_EQ((*init)["height"], 36);

  // "onError" carries the native player's map.
  sendNative(player->controller(), {{"event", "onError"}, {"extra", -5}});
  const Json* error = busData("onError");
  ASSERT_TRUE(error);
  EXPECT_EQ((*error)["extra"], -5);
  // The controller holds a plain pointer to a local object, so it has to be cleared before the
  // recorder goes out of scope.
  caspen->setPrereadListener(nullptr);
}

// The 300 ms run from the last accepted call, not from the last attempt. The call at 350 ms comes
// only 150 ms after the dropped one at 200 ms and still goes through, since the accepted one was
// at 0 ms.
TEST_F(CaspenTest, SmartPlayTogglesAtMostOncePer300Milliseconds) {
  auto player = create("http://127.0.0.1/a.mp4");
  initialize(player);
  m_script->clearCalls();
  caspen->smartPlay();  // 0 ms: plays
  pump();
  advance(200ms);
  caspen->smartPlay();  // dropped
  pump();
  EXPECT_THAT(toggles(), ElementsAre("play"));
  // Reports the playing state as the native player would, so that the next accepted call finds a
  // playing player and pauses it.
  sendNative(player->controller(), {{"event", "playStateChanged"}, {"isPlaying", true}});
  advance(150ms);
  caspen->smartPlay();  // 350 ms: pauses
  pump();
  EXPECT_THAT(toggles(), ElementsAre("play", "pause"));
}

// destroy() ends the event registration and the switch must set it up again, exactly once. A
// missing registration would give a count of 0, a doubled one a count of 2.
TEST_F(CaspenTest, EventsOfASwitchedPlayerReachTheBusOncePerSwitch) {
  auto player = create("http://127.0.0.1/a.mp4");
  initialize(player);
  for (const char* next : {"http://127.0.0.1/b.mp4", "http://127.0.0.1/c.mp4"}) {
    run(caspen->destroy());
    // Cleared after destroy(), so that only events of the switch are counted.
    bus.clear();
    auto switched = start(caspen->setDataSource(next, source(), {}, {}, {.isPosition = false}));
    initialize(player);
    EXPECT_TRUE(switched->done);
    EXPECT_EQ(busCount("onStartLoading"), 1) << next;
    EXPECT_EQ(busCount("onInit"), 1) << next;
  }
  // A switch without destroy keeps the single registration.
  bus.clear();
  auto switched = start(
      caspen->setDataSource("http://127.0.0.1/d.mp4", source(), {}, {}, {.isPosition = false}));
  initialize(player);
  EXPECT_TRUE(switched->done);
  EXPECT_EQ(busCount("onStartLoading"), 1);
}

TEST_F(CaspenTest, StartLoadingEndsTheStartPhaseAndStartsTheController) {
  vorna::Store::setFactory(nullptr);
  vorna::VideoStartLoadingAni ani;
  // Even without a file or a player the start phase must end, or the loading state would stay on;
  // there is simply nothing to play.
  run(ani.checkShowStartLoadingAnimation(std::nullopt, nullptr));
  pump();
  EXPECT_EQ(vorna::store().state().video.isStartLoading, false);
  EXPECT_TRUE(m_script->methods().empty());

  auto player = create("http://127.0.0.1/a.mp4");
  initialize(player);
  for (int round = 0; round < 2; ++round) {
    // Also drops the calls of the previous round's switch, so that "play" stands alone in the
    // check below.
    m_script->clearCalls();
    vorna::FileInfo file;
    file.fid = "f" + std::to_string(round);
    run(ani.checkShowStartLoadingAnimation(file, player));
    EXPECT_EQ(vorna::store().state().video.isStartLoading, false);
    // The animation object is reused across rounds, so it must hold the newest file: f0 in the
    // first round, f1 in the second.
    EXPECT_EQ(ani.fileInfo()->fid, file.fid);
    EXPECT_EQ(ani.controller(), player);
    EXPECT_THAT(m_script->methods(), ElementsAre("play")) << round;
    // A switch brings a second start the same way.
    auto switched = start(
        caspen->setDataSource("http://127.0.0.1/b.mp4", source(), {}, {}, {.isPosition = false}));
    initialize(player);
    EXPECT_TRUE(switched->done);
  }
  vorna::Store::setFactory(nullptr);
}

TEST_F(CaspenTest, FramesAreWrittenOnlyInsideTheCacheFolders) {
  auto player = create("http://127.0.0.1/a.mp4");
  initialize(player);
  const std::string cache = *vorna::appPath().cachePath;
  const std::filesystem::path outside = m_dir.filePath("outside").toStdString();
  std::filesystem::create_directories(cache);
  std::filesystem::create_directories(outside);
  std::filesystem::create_directory_symlink(outside, cache + "/link");
  // The target y.jpg is never created, so this link dangles. A check that follows links and asks
  // whether the file exists would see nothing, although writing through the link would land
  // outside.
  std::filesystem::create_symlink(outside / "y.jpg", cache + "/y.jpg");

  // A path is judged by where it really leads: "/../x.jpg" ends beside the cache folder,
  // "/link/x.jpg" in the outside folder. A relative name and the cache folder itself are refused
  // as well.
  for (const std::string& refused :
       {std::string("/tmp/x.jpg"), cache + "/../x.jpg", cache + "/link/x.jpg", cache + "/y.jpg",
        std::string("x.jpg"), std::string(), cache}) {
    auto out = run(caspen->getCurrentVideoFrame(refused));
    EXPECT_EQ(out->value, false) << refused;
  }
  // Refusal happens before the channel is used, so the native side never sees these paths.
  EXPECT_TRUE(m_script->callsOf("getCurrentVideoFrame").empty());

  // Set only now, so that a true result below comes from the native answer and not from the path
  // check.
  m_script->answer("getCurrentVideoFrame", true);
  // Both cache roots are accepted, a subfolder needs no link or prior file in it, and "/./g.jpg"
  // reduces to a name directly inside the cache.
  for (const std::string& allowed :
       {cache + "/course/f.jpg", cacheDir() + "/f.jpg", cache + "/./g.jpg"}) {
    auto out = run(caspen->getCurrentVideoFrame(allowed));
    EXPECT_EQ(out->value, true) << allowed;
  }
  auto calls = m_script->callsOf("getCurrentVideoFrame");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].arguments["textureId"], *player->controller()->textureId());
}

TEST_F(CaspenTest, WithoutCacheFoldersNoFrameIsWritten) {
  auto player = create("http://127.0.0.1/a.mp4");
  // The paths are process-wide, so the whole set is saved here and put back at the end.
  vorna::AppPath saved = vorna::appPath();
  vorna::appPath().cachePath.reset();
  vorna::appPath().caspenDefCachePath = "";
  vorna::appPath().caspenCachePath.reset();
  // The same kind of path is allowed while the folders are known; with none configured, the answer
  // must be a refusal rather than no restriction.
  EXPECT_EQ(run(caspen->getCurrentVideoFrame(*saved.cachePath + "/f.jpg"))->value, false);
  EXPECT_TRUE(m_script->callsOf("getCurrentVideoFrame").empty());
  vorna::appPath() = saved;
}

}  // namespace
}  // namespace app_test
