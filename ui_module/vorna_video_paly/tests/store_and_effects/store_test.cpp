// The application store: the container's rules, the slices' reducers and the
// window thunks against a fake window service.
#include "sent_statistics.h"
#include "vorna_video_paly/store/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge_test_base.h"
#include "recording_bridge_services.h"
#include "recording_store_services.h"
#include "recording_ui_state.h"
#include "state_printers.h"
#include "tulo/error_zone.h"
#include "vorna_video_paly/biz/common/ui_state.h"
#include "vorna_video_paly/biz/episode/episode_list_state.h"
#include "vorna_video_paly/biz/series/series_page_state.h"
#include "vorna_video_paly/biz/subtitle/video_subtitle_state.h"
#include "vorna_video_paly/desktop_channel.h"
#include "vorna_video_paly/utils/app_service.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using vorna::AppState;
using vorna::PanelState;
using vorna::PlayState;
using vorna::SubPanelState;
using vorna::WindowStyle;

struct Unhandled : vorna::Action {};

void spin() {
  app_test::FakeDesktopHost::spin();
}

// A fresh real store for each test.
class StoreTest : public ::testing::Test {
 protected:
  StoreTest() { vorna::Store::setFactory(nullptr); }
  ~StoreTest() override { vorna::Store::setFactory(nullptr); }
  vorna::Store& store() { return vorna::store(); }
};

QCoro::Task<int> answerAfter(vorna::Store& store, int* reached) {
  co_await tulo::delay(10ms);
  store.dispatch(vorna::ToolbarShowAction(true));
  ++*reached;
  co_return 42;
}

QCoro::Task<> keepAnswer(QCoro::Task<int> task, std::optional<int>* answer) {
  *answer = co_await std::move(task);
}

QCoro::Task<> doNothing(vorna::Store&) {
  co_return;
}

TEST_F(StoreTest, ContainerRules) {
  tulo::ManualClock clock;
  tulo::ScopedClock clockScope(clock);
  int notified = 0;
  auto subscription = store().container().subscribe([&](const AppState&) { ++notified; });

  // An action no slice handles: a new state equal slice by slice.
  const AppState* before = &store().state();
  const AppState copy = *before;
  store().dispatch(Unhandled{});
  EXPECT_NE(&store().state(), before);
  EXPECT_EQ(store().state(), copy);

  // A plain dispatch is visible at once; listeners hear of it later, once.
  store().dispatch(vorna::ToolbarShowAction(true));
  store().dispatch(vorna::UpdateFullScreenAction(true));
  EXPECT_TRUE(store().state().video.hoverOff);
  EXPECT_EQ(notified, 0);
  spin();
  EXPECT_EQ(notified, 1);

  // A thunk that dispatches nothing reaches no reducer.
  EXPECT_TRUE(store().dispatch(vorna::Thunk{"nothing", doNothing}).isReady());
  spin();
  EXPECT_EQ(notified, 1);

  // A thunk with a result yields it once it has finished.
  int reached = 0;
  std::optional<int> answer;
  tulo::spawn(
      keepAnswer(store().dispatch(vorna::ThunkOf<int>{
                     "answer", [&reached](vorna::Store& s) { return answerAfter(s, &reached); }}),
                 &answer));
  EXPECT_FALSE(answer);
  clock.advance(10ms);
  EXPECT_EQ(answer, 42);
  EXPECT_EQ(reached, 1);
}

TEST_F(StoreTest, ConnectorsCallBackOnlyWhenTheirViewModelChanges) {
  std::vector<bool> seen;
  auto connection =
      store().container().connect<bool>([](const AppState& s) { return s.video.hoverOff; },
                                        [&](const bool& v) { seen.push_back(v); });
  store().dispatch(vorna::UpdateFullScreenAction(true));
  spin();
  EXPECT_TRUE(seen.empty());
  store().dispatch(vorna::ToolbarShowAction(true));
  store().dispatch(vorna::ToolbarShowAction(false));
  store().dispatch(vorna::ToolbarShowAction(true));
  spin();
  EXPECT_THAT(seen, ElementsAre(true));

  // The silent replacement tells nobody.
  int notified = 0;
  auto subscription = store().container().subscribe([&](const AppState&) { ++notified; });
  vorna::VideoState video = store().state().video;
  video.lastPlayTime = 0;
  video.hoverOff = false;
  store().replaceVideoSilently(video);
  spin();
  EXPECT_EQ(notified, 0);
  EXPECT_FALSE(store().state().video.hoverOff);
}

TEST_F(StoreTest, VideoSlice) {
  using vorna::VideoState;
  struct Case {
    const char* name;
    std::function<void(vorna::Store&)> dispatch;
    std::function<void(const VideoState&)> check;
  };
  const Case cases[] = {
      {"isPlaying alone keeps the rest",
       [](vorna::Store& s) {
         vorna::UpdateVideoStateAction a;
         a.volume = 70;
         a.speed = 1.5;
         a.downloadSpeed = 300;
         a.isFinishDownload = true;
         s.dispatch(a);
         vorna::UpdateVideoStateAction b;
         b.isPlaying = false;
         s.dispatch(b);
       },
       [](const VideoState& v) {
         EXPECT_FALSE(v.isPlaying);
         EXPECT_EQ(v.volume, 70);
         EXPECT_EQ(v.speed, 1.5);
         EXPECT_EQ(v.downloadSpeed, 300);
         EXPECT_TRUE(v.isFinishDownload);
       }},
      {"isLoading alone clears an error",
       [](vorna::Store& s) {
         vorna::UpdateVideoLoadingStatusAction a;
         a.errorCode = 21004;
         s.dispatch(a);
         vorna::UpdateVideoLoadingStatusAction b;
         b.isLoading = true;
         s.dispatch(b);
       },
       [](const VideoState& v) {
         EXPECT_FALSE(v.error);
         EXPECT_TRUE(v.isLoading);
       }},
      {"an error code alone keeps isLoading",
       [](vorna::Store& s) {
         vorna::UpdateVideoLoadingStatusAction a;
         a.isLoading = true;
         s.dispatch(a);
         vorna::UpdateVideoLoadingStatusAction b;
         b.errorCode = 21002;
         s.dispatch(b);
       },
       [](const VideoState& v) {
         ASSERT_TRUE(v.error);
         EXPECT_EQ(v.error->showMsg(), "视频正在转码中，请稍后重试");
         EXPECT_TRUE(v.isLoading);
       }},
      {"other actions keep the error",
       [](vorna::Store& s) {
         vorna::UpdateVideoLoadingStatusAction a;
         a.errorCode = 22002;
         s.dispatch(a);
         vorna::UpdateFileInfoAction f;
         f.fid = "f1";
         s.dispatch(f);
         s.dispatch(vorna::UpdateSourceIndexAction(2));
         s.dispatch(vorna::UpdateHDRModeAction(true));
         s.dispatch(vorna::UpdateVideoPlayerInfoAction("p1"));
         vorna::UpdatePlayDataAction p;
         p.lastPlayTime = 12;
         s.dispatch(p);
       },
       [](const VideoState& v) {
         ASSERT_TRUE(v.error);
         EXPECT_EQ(v.error->code, 22002);
         EXPECT_EQ(v.fid, "f1");
         EXPECT_EQ(v.defaultIdx, 2);
         EXPECT_TRUE(v.hdrMode);
         EXPECT_EQ(v.playerId, "p1");
         EXPECT_EQ(v.lastPlayTime, 12);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vorna::Store::setFactory(nullptr);
    c.dispatch(store());
    c.check(store().state().video);
  }
}

TEST(VideoStateTest, DerivedValuesAndErrorTexts) {
  vorna::VideoState v;
  v.fileName = "movie.part1.mkv";
  EXPECT_EQ(v.fileTitle(), "movie.part1");
  v.fileName = "";
  EXPECT_EQ(v.fileTitle(), "未知文件");
  struct Case {
    const char* fid;
    const char* source;
    bool reports;
  };
  for (const auto& c : {Case{"f", "backup", false}, Case{"f", "BackUp", false},
                        Case{"f", "LOCAL", false}, Case{"", "", false}, Case{"f", "", true}}) {
    SCOPED_TRACE(std::string(c.fid) + "/" + c.source);
    v.fid = c.fid;
    v.fileSource = c.source;
    EXPECT_EQ(v.canReportPlayProgress(), c.reports);
  }
  EXPECT_EQ(vorna::VideoError{12345}.showMsg(), "播放失败");
  EXPECT_EQ(vorna::VideoError{42004}.showMsg(), "视频正在转码中，请稍后重试");
  EXPECT_EQ(vorna::VideoError{-2}.showMsg(), "播放失败");
  EXPECT_EQ(vorna::VideoError{-1}.toString(), "-1:该视频无法播放，换一个试试吧");
}

// A failed comparison of video slices names each field with its value.
TEST(VideoStateTest, PrintsEveryFieldByName) {
  vorna::VideoState v;
  v.fid = "fid-1";
  v.isLoading = true;
  v.error = vorna::VideoError{-1};
  v.data = std::vector<vorna::VideoList>(1);
  v.data->front()._resolution = "high";
  v.downloadSpeed = 2.5;
  const std::string printed = ::testing::PrintToString(v);
  for (const char* part :
       {"fid: \"fid-1\"", "isLoading: true", "isPlaying: true", "error: -1:该视频无法播放",
        "\"resolution\":\"high\"", "downloadSpeed: 2.5", "isStartLoading: none", "volume: 40"}) {
    EXPECT_THAT(printed, ::testing::HasSubstr(part));
  }
  EXPECT_THAT(printed, ::testing::HasSubstr("playData: none"));
  v.playData = vorna::V2PlayData{};
  v.playData->fileName = "v.mp4";
  EXPECT_THAT(::testing::PrintToString(v), ::testing::HasSubstr("\"file_name\":\"v.mp4\""));
}

TEST_F(StoreTest, UserSlice) {
  EXPECT_TRUE(store().state().user.isLogin);
  EXPECT_EQ(store().state().user.uid, "");
  vorna::UpdateUserInfoAction full;
  full.isLogin = false;
  full.uid = "u0";
  full.cookies = "a=1";
  full.userInfo = vorna::JsonMap{{"name", "x"}};
  store().dispatch(full);
  vorna::UpdateUserInfoAction onlyUid;
  onlyUid.uid = "u1";
  store().dispatch(onlyUid);
  const auto& user = store().state().user;
  EXPECT_EQ(user.uid, "u1");
  EXPECT_FALSE(user.isLogin);
  EXPECT_EQ(user.cookies, "a=1");
  EXPECT_EQ(user.userInfo->dump(), R"({"name":"x"})");
}

std::vector<vorna::AudioRequestDataList> tracks(int count) {
  std::vector<vorna::AudioRequestDataList> list(count);
  for (int i = 0; i < count; ++i) list[i].fid = "a" + std::to_string(i);
  return list;
}

TEST_F(StoreTest, AudioSlice) {
  EXPECT_EQ(store().state().audio, vorna::AudioState{});
  struct Case {
    int tracks;
    int idx;
    bool isPrev;
    bool isNext;
  };
  for (const auto& c : {Case{1, 0, true, true}, Case{0, 0, true, true}, Case{5, 3, false, false},
                        Case{5, 4, false, true}}) {
    SCOPED_TRACE(std::to_string(c.tracks) + "/" + std::to_string(c.idx));
    vorna::UpdateAudioListAction list;
    list.playList = tracks(c.tracks);
    store().dispatch(list);
    store().dispatch(vorna::UpdateCurAudioIndexAction(c.idx));
    EXPECT_EQ(store().state().audio.isPrev, c.isPrev);
    EXPECT_EQ(store().state().audio.isNext, c.isNext);
  }
  // A longer list keeps isNext until the next index.
  vorna::UpdateAudioListAction longer;
  longer.playList = tracks(8);
  store().dispatch(longer);
  EXPECT_TRUE(store().state().audio.isNext);
  store().dispatch(vorna::UpdateCurAudioIndexAction(4));
  EXPECT_FALSE(store().state().audio.isNext);

  vorna::UpdateAudioTimeAction time;
  time.duration = 300;
  time.playPos = 5;
  time.curPos = 5;
  store().dispatch(time);
  vorna::UpdateAudioTimeAction drag;
  drag.playPos = 40;
  drag.curPos = 6;
  store().dispatch(drag);
  EXPECT_EQ(store().state().audio.duration, 300);
  EXPECT_EQ(store().state().audio.playPos, 40);
  EXPECT_EQ(store().state().audio.curPos, 6);

  vorna::UpdateAudioStateAction paused;
  paused.playState = PlayState::pause;
  store().dispatch(paused);
  vorna::UpdateAudioStateAction faster;
  faster.speed = 1.5;
  store().dispatch(faster);
  EXPECT_EQ(store().state().audio.playState, PlayState::pause);
  EXPECT_EQ(store().state().audio.speed, 1.5);

  vorna::UpdateAudioPlayerInfoAction info;
  info.playerId = "p";
  info.requestPlaylist = false;
  info.audioMode = "simple";
  store().dispatch(info);
  EXPECT_EQ(store().state().audio.audioMode, "simple");
  EXPECT_FALSE(store().state().audio.requestPlaylist);
}

TEST(PlayStateTest, TableAndTextForm) {
  const auto& table = vorna::playState();
  const std::pair<const char*, PlayState> rows[] = {
      {"onInit", PlayState::init},
      {"onStop", PlayState::stop},
      {"onProgressUpdate", PlayState::playing},
      {"onFirstFrame", PlayState::prepared},
      {"onPause", PlayState::pause},
      {"onComplete", PlayState::pause},
      {"onBufferStart", PlayState::buffering},
      {"onBufferEnd", PlayState::bufferingEnd},
  };
  EXPECT_EQ(table.size(), std::size(rows));
  for (const auto& [name, state] : rows) EXPECT_EQ(table.at(name), state) << name;
  EXPECT_EQ(table.count("onStart"), 0u);
  EXPECT_EQ(vorna::toString(PlayState::bufferingEnd), "PlayState.bufferingEnd");
}

TEST_F(StoreTest, SubtitlesEpisodesAndTheSeriesPage) {
  app_test::FakeWindowServiceScope window;
  AppState changed = store().state();
  changed.videoSubtitleState = {2, "large"};
  store().container().replaceSilently(changed);
  EXPECT_TRUE(store().dispatch(vorna::resetVideoSubtitleState()).isReady());
  EXPECT_EQ(*store().state().videoSubtitleState, (vorna::VideoSubtitleState{-1, "default"}));

  vorna::EpisodeUpdateListAction first;
  first.fid = "f1";
  vorna::CloudEpisodeFileInfo episode;
  episode.fid = "e1";
  first.episodes = {episode};
  store().dispatch(first);
  AppState disabled = store().state();
  disabled.episodeList->autoPlayEnabled = false;
  store().container().replaceSilently(disabled);
  vorna::EpisodeUpdateListAction withoutId;
  store().dispatch(withoutId);
  EXPECT_EQ(store().state().episodeList->curFid, "f1");
  EXPECT_TRUE(store().state().episodeList->episodes.empty());
  EXPECT_TRUE(store().state().episodeList->autoPlayEnabled);

  auto video = std::make_shared<vorna::CloudVideoTabSeriesVideo>();
  (*video->json)["fid"] = "v1";
  vorna::CloudVideoSeriesPageState page;
  page.videoList = {video};
  store().dispatch(vorna::UpdateStateAction(page));
  const auto before = *store().state().series;
  store().dispatch(vorna::PlaySeriesVideoAction(video));
  EXPECT_EQ(store().state().series->playingVideo, video);
  EXPECT_EQ(store().state().series->videoList, before.videoList);
  EXPECT_EQ(store().state().series->playingVideo->fid(), "v1");

  EXPECT_TRUE(store().dispatch(vorna::controlSeriesPanel(true)).isReady());
  EXPECT_EQ(store().state().window.windowStyle, WindowStyle::panel);
  EXPECT_EQ(store().state().window.panelState, PanelState::series);
  EXPECT_TRUE(store().dispatch(vorna::controlSeriesPanel(false)).isReady());
  EXPECT_EQ(store().state().window.windowStyle, WindowStyle::normal);
}

class StoreUserTest : public app_test::BridgeTestBase {};

TEST_F(StoreUserTest, UserInformationReachesTheRealUserSlice) {
  vorna::Store::setFactory(nullptr);
  vorna::DesktopChannel::setInstance(nullptr);
  host.autoReplies["account.getUserInfo"] = {
      {"isLogin", true}, {"uid", "u9"}, {"userInfo", {{"nick", "n"}}}};
  auto outcome = std::make_shared<app_test::Outcome>();
  tulo::spawn(app_test::record(vorna::desktopChannel().updateUserInfo(), outcome));
  spin();
  EXPECT_TRUE(outcome->done);
  EXPECT_FALSE(outcome->error);
  EXPECT_EQ(vorna::store().state().user.uid, "u9");
  EXPECT_EQ(vorna::store().state().user.userInfo->dump(), R"({"nick":"n"})");
  vorna::DesktopChannel::setInstance(nullptr);
  vorna::Store::setFactory(nullptr);
}

// The window thunks against the fake window service, with the panel timing
// and the statistics recorded.
class WindowThunksTest : public app_test::BridgeTestBase {
 protected:
  WindowThunksTest() {
    vorna::Store::setFactory(nullptr);
    vorna::internal::resetRememberedFullScreenStyle();
    m_window->screenSize = {1920, 1080};
    m_window->windowSize = {1200, 678};
  }
  ~WindowThunksTest() override {
    vorna::Store::setFactory(nullptr);
    vorna::internal::resetRememberedFullScreenStyle();
  }
  vorna::Store& store() { return vorna::store(); }
  void setWindow(vorna::WindowState window) {
    AppState state = store().state();
    state.window = window;
    store().container().replaceSilently(state);
  }
  void run(vorna::Thunk thunk) {
    auto outcome = std::make_shared<app_test::Outcome>();
    tulo::spawn(app_test::record(store().dispatch(std::move(thunk)), outcome));
    m_clock.advance(100ms);
    ASSERT_TRUE(outcome->done);
    EXPECT_FALSE(outcome->error) << *outcome->error;
  }
  std::vector<vorna::Json> panelCloses() {
    spin();
    return app_test::sentData(host, "fact.exposure", "panel_close");
  }

  app_test::FakeWindowServiceScope m_window;
  app_test::UiStateScope m_uiState;
};

TEST_F(WindowThunksTest, PanelWidthFollowsTheScreen) {
  struct Case {
    double screen;
    double window;
    const char* resize;
  };
  for (const auto& c :
       {Case{1920, 1200, "setSize(1360x678)"}, Case{1340, 1200, "setSize(1315x678)"},
        Case{1280, 1000, "setSize(1200x678)"}, Case{1920, 1500, nullptr}}) {
    SCOPED_TRACE(c.screen);
    vorna::Store::setFactory(nullptr);
    m_window->calls.clear();
    m_window->screenSize = {c.screen, 1080};
    m_window->windowSize = {c.window, 678};
    run(vorna::updateWindowState(
        {.windowStyle = WindowStyle::panel, .subPanelState = SubPanelState::note}));
    std::vector<std::string> expected = {"adaptMinSize"};
    if (c.resize) expected.push_back(c.resize);
    EXPECT_EQ(m_window->calls, expected);
    EXPECT_EQ(store().state().window.windowStyle, WindowStyle::panel);
    EXPECT_EQ(store().state().window.subPanelState, SubPanelState::none);
  }
}

TEST_F(WindowThunksTest, NothingIsResizedInFullScreen) {
  m_window->fullScreen = true;
  run(vorna::updateWindowState({.windowStyle = WindowStyle::panel}));
  setWindow({.windowStyle = WindowStyle::panel});
  run(vorna::updateWindowState({.subPanelState = SubPanelState::note}));
  EXPECT_THAT(m_window->calls, ElementsAre("adaptMinSize"));
}

TEST_F(WindowThunksTest, PanelChangesAndTheNoteSubPanel) {
  setWindow({.windowStyle = WindowStyle::panel, .panelState = PanelState::document});
  run(vorna::updateWindowState({.panelState = PanelState::course}));
  EXPECT_THAT(m_uiState.panelChanges, ElementsAre("onPanelChange(next=ppt, previous=summary)"));
  EXPECT_TRUE(m_window->calls.empty());
  EXPECT_EQ(store().state().window.panelState, PanelState::course);

  // The note from the panel style is stored and widens the window.
  run(vorna::updateWindowState(
      {.windowStyle = WindowStyle::panel, .subPanelState = SubPanelState::note}));
  EXPECT_EQ(store().state().window.subPanelState, SubPanelState::note);
  EXPECT_THAT(m_window->calls, ElementsAre("setSize(1360x678)"));
}

TEST_F(WindowThunksTest, ClosingThePanelReportsItsClose) {
  setWindow({.windowStyle = WindowStyle::panel, .panelState = PanelState::document});
  run(vorna::updateWindowState({.windowStyle = WindowStyle::normal}));
  EXPECT_EQ(store().state().window.windowStyle, WindowStyle::normal);
  auto closes = panelCloses();
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].dump(), R"({"c":"function","d":"panel_tabbar","status":""})");
  EXPECT_EQ(m_uiState.panelCloses, 1);
  EXPECT_THAT(m_window->calls, ElementsAre("adaptMinSize"));
}

TEST_F(WindowThunksTest, FullScreenRemembersTheStyle) {
  // Leaving with nothing remembered changes nothing.
  m_window->fullScreen = true;
  setWindow({.windowStyle = WindowStyle::pip});
  run(vorna::changeFullScreen());
  EXPECT_EQ(store().state().window.windowStyle, WindowStyle::pip);

  setWindow({.windowStyle = WindowStyle::panel, .panelState = PanelState::series});
  run(vorna::changeFullScreen());
  EXPECT_TRUE(m_window->fullScreen);
  EXPECT_EQ(store().state().window.windowStyle, WindowStyle::normal);
  EXPECT_EQ(panelCloses().size(), 1u);
  run(vorna::changeFullScreen());
  EXPECT_FALSE(m_window->fullScreen);
  EXPECT_EQ(store().state().window.windowStyle, WindowStyle::panel);
}

TEST_F(WindowThunksTest, FoldPinMaximiseAndExit) {
  setWindow({.windowStyle = WindowStyle::pip});
  run(vorna::foldPanel());
  EXPECT_EQ(store().state().window.windowStyle, WindowStyle::pip);
  setWindow({});
  run(vorna::foldPanel());
  EXPECT_EQ(store().state().window.windowStyle, WindowStyle::panel);
  run(vorna::foldPanel());
  EXPECT_EQ(store().state().window.windowStyle, WindowStyle::normal);

  // The pin is stored only once the window service has set it.
  m_window->pinWait = 30ms;
  auto outcome = std::make_shared<app_test::Outcome>();
  tulo::spawn(app_test::record(store().dispatch(vorna::pinTop(true)), outcome));
  m_clock.advance(20ms);
  EXPECT_FALSE(store().state().window.isPinTop);
  m_clock.advance(10ms);
  EXPECT_TRUE(outcome->done);
  EXPECT_TRUE(store().state().window.isPinTop);

  m_window->calls.clear();
  run(vorna::maximize(true));
  run(vorna::exitApp());
  EXPECT_THAT(m_window->calls, ElementsAre("maximize(true)"));
  EXPECT_EQ(m_window->closesFinished, 1);
}

}  // namespace
