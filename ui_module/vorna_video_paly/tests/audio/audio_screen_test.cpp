// The audio screen in the root view with the real store, offscreen on the
// manual clock: a fake desktop application and small fakes of the audio
// manager, the player factory, the player readings, the window service and
// the application service.

#include "audio_screen_fixture.h"
#include "vorna_video_paly/widgets/audio_paly/audio_player.h"

namespace {

using namespace std::chrono_literals;
using audio_test::AudioScreenTest;
using audio_test::kT0;
using testing::ElementsAre;
using vorna::Json;

TEST_F(AudioScreenTest, NormalModeShowsTheHeaderTheRecordPlayerAndTheTitleOnWhite) {
  fileName("song.mp3");
  showApp();
  const QImage image = grab();
  keepGrab(image, "audio_screen_normal");
  ASSERT_NE(screen(), nullptr);
  // Two points outside the widgets, near the left edge and the bottom right corner, stand for the
  // background.
  EXPECT_EQ(image.pixelColor(4, 300), QColor(Qt::white));
  EXPECT_EQ(image.pixelColor(750, 510), QColor(Qt::white));

  const auto* header = part<vorna::AudioPlayerHeader>();
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(inWindow(header), QRect(0, 0, 760, 32));
  EXPECT_EQ(header->title(), QString::fromUtf8("正在播放 - song.mp3"));
  // The record player's card: 140 × 140 at the left of the content area,
  // centred in its 174 px; the tonearm reaches 16 px above it.
  const auto* record = part<vorna::CloudAudioPlayerAnimateWidget>();
  ASSERT_NE(record, nullptr);
  const QRect card(inWindow(record).topLeft() + QPoint(0, 16), QSize(140, 140));
  // The card's top is the 32 px header plus (174 - 140) / 2 = 17, so 49.
  EXPECT_EQ(card, QRect(16, 32 + 17, 140, 140));
  // 35 px left of the centre is halfway to the card's edge, on the dark record. A lightness below
  // 80 of 255 cannot come from the white background.
  EXPECT_LT(image.pixelColor(card.center() + QPoint(-35, 0)).lightness(), 80) << "no record";
  EXPECT_EQ(part<vorna::AudioPlayerTitle>()->text(), "song.mp3");
  // The card ends at 16 + 140 = 156, and the title starts 16 px after it.
  EXPECT_EQ(inWindow(part<vorna::AudioPlayerTitle>()).left(), 172);
  // The playlist heading follows the content area.
  EXPECT_EQ(inWindow(part<vorna::AudioPlayerListHeading>()).top(), 32 + 174);
}

TEST_F(AudioScreenTest, SimpleModeShowsNothingButStillStarts) {
  // Replaces the launch made in SetUp, before any window is open.
  launch({"action=audio", "playerId=p1", "fid=a1", "audioMode=simple", "t0=" + kT0});
  showApp();
  EXPECT_EQ(part<vorna::AudioPlayerHeader>(), nullptr);
  EXPECT_EQ(part<vorna::AudioPlayerListHeading>(), nullptr);
  // The screen widget itself exists in this mode. It just builds no content, while the reports and
  // the creation of the player below still happen.
  EXPECT_EQ(screen()->content(), nullptr);
  EXPECT_EQ(store().state().audio.audioMode, "simple");
  EXPECT_FALSE(store().state().audio.requestPlaylist);
  EXPECT_TRUE(contains("initialization(simple)"));
  EXPECT_TRUE(contains("createAudio(a1)"));
  EXPECT_EQ(sent("fact.exposure", "audioplayer").size(), 1u);
}

TEST_F(AudioScreenTest, TheHeaderReadsThePlayStateAndTheRecordFollowsThePlayingFlag) {
  fileName("song.mp3");
  showApp();
  const auto* header = part<vorna::AudioPlayerHeader>();
  const auto* record = part<vorna::CloudAudioPlayerAnimateWidget>();
  struct Case {
    vorna::PlayState state;
    bool playerPlaying;
    const char* title;
    bool turning;
  };
  // The play state decides alone except while buffering. Playing turns the record even with the
  // player's flag off, and pause or stop halts it with the flag on. Buffering keeps the playing
  // title in both cases and lets the flag decide about the record.
  const Case cases[] = {
      {vorna::PlayState::playing, false, "正在播放 - song.mp3", true},
      {vorna::PlayState::pause, true, "暂停播放 - song.mp3", false},
      {vorna::PlayState::buffering, true, "正在播放 - song.mp3", true},
      {vorna::PlayState::stop, true, "暂停播放 - song.mp3", false},
      {vorna::PlayState::buffering, false, "正在播放 - song.mp3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // The flag goes first, because only the dispatch that follows makes the widgets read it.
    readings->playing = c.playerPlaying;
    playState(c.state);
    EXPECT_EQ(header->title(), QString::fromUtf8(c.title));
    EXPECT_EQ(record->boxRunning(), c.turning);
  }
}

TEST_F(AudioScreenTest, TheTimeLineAndTheHeadingReadTheAudioState) {
  showApp();
  EXPECT_EQ(part<vorna::AudioPlayerListHeading>()->text(), QString::fromUtf8("播放列表  0"));
  vorna::UpdateAudioTimeAction times;
  times.duration = 3725;
  times.playPos = 65;
  times.curPos = 65;
  set(times);
  // 65 s is 1 minute 5 s and shows no hour part, while 3725 = 3600 + 2 * 60 + 5 gets one.
  EXPECT_EQ(part<vorna::AudioPlayerTimeLine>()->position(), "01:05");
  EXPECT_EQ(part<vorna::AudioPlayerTimeLine>()->duration(), "01:02:05");
  vorna::UpdateAudioListAction list;
  // Twelve default entries are enough, since the heading shows just their number.
  list.playList.resize(12);
  set(list);
  EXPECT_EQ(part<vorna::AudioPlayerListHeading>()->text(), QString::fromUtf8("播放列表  12"));
}

TEST_F(AudioScreenTest, ThePlayerIsCreatedAfterTheUserAndCookiesAndDestroyedAtTheEnd) {
  vexo::VideoSource source;
  source.url = "http://127.0.0.1/a.mp3";
  // Must be set before showApp, as the screen asks for its player during startup.
  manager->player = std::make_shared<vorna::LumbraPlayerController>(source);
  showApp();
  // An exact list. The two host requests stand in it because createAudio copies what the host had
  // received, so their place shows that creation waited for both. The observer starts after the
  // player exists.
  EXPECT_THAT(journal.entries, ElementsAre("initialization(normal)", "account.getUserInfo",
                                           "sys.cookies", "createAudio(a1)", "observer"));
  EXPECT_EQ(screen()->player(), manager->player);
  ASSERT_NE(screen()->playerView(), nullptr);
  // The player's view is part of the window, but its parent has no size, so it takes no room in
  // the layout.
  EXPECT_EQ(inWindow(screen()->playerView()->parentWidget()).size(), QSize(0, 0));
  EXPECT_EQ(store().state().audio.playerId, "p1");
  // Closing the window is what must release the player, and the pump lets that call reach the
  // journal.
  app.reset();
  pump();
  EXPECT_TRUE(contains("destroy"));
}

TEST_F(AudioScreenTest, TheOpeningStatisticCostsFromAUsableT0Only) {
  struct Case {
    std::vector<std::string> t0;
    double cost;
  };
  // kT0 plus 1234 ms is the clock's 1700000000000. A missing, non-numeric, negative or zero t0
  // gives a cost of 0, and the event is still sent.
  const Case cases[] = {
      {{"t0=" + kT0}, 1234}, {{}, 0}, {{"t0=soon"}, 0}, {{"t0=-5"}, 0}, {{"t0=0"}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t0.empty() ? "none" : c.t0[0]);
    // Without this the count of one below would include the event of the case before.
    host.received.clear();
    std::vector<std::string> arguments{"action=audio", "fid=a1"};
    arguments.insert(arguments.end(), c.t0.begin(), c.t0.end());
    launch(arguments);
    showApp();
    const auto opened = sent("fact.event", "platform_pc_open_player_success");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_DOUBLE_EQ(opened[0]["data"]["cost"].get<double>(), c.cost);
    EXPECT_EQ(opened[0]["data"]["open_window_type"], "audio");
    app.reset();
    pump();
  }
}

TEST_F(AudioScreenTest, TheRecordTurnsWhilePlayingAndStandsAfterStop) {
  showApp();
  readings->playing = true;
  playState(vorna::PlayState::playing);
  advance(600ms);
  pump();
  const auto* record = part<vorna::CloudAudioPlayerAnimateWidget>();
  // The lever runs from 0, off the record, to 1, on it. 600 ms is enough for the full way in
  // either direction.
  EXPECT_DOUBLE_EQ(record->leverValue(), 1.0);
  const QRect card(inWindow(record).topLeft() + QPoint(0, 16), QSize(140, 140));
  // Cropped to the card, so that a change elsewhere in the window cannot decide the comparison.
  const QImage first = grab().copy(card);
  advance(1s);
  pump();
  const QImage second = grab().copy(card);
  keepGrab(grab(), "audio_screen_playing");
  // At one turn in 20 s, one second turns the record by 18 degrees, enough to change the picture.
  EXPECT_NE(first, second) << "the record does not turn";

  playState(vorna::PlayState::stop);
  advance(600ms);
  pump();
  EXPECT_DOUBLE_EQ(record->leverValue(), 0.0);
  const QImage stopped = grab().copy(card);
  advance(1s);
  pump();
  EXPECT_EQ(grab().copy(card), stopped) << "the record turns after stop";
  keepGrab(grab(), "audio_screen_stopped");
  // The record turns one whole turn in 20 s, and starts again.
  playState(vorna::PlayState::playing);
  // Read after the restart, so the check does not depend on where the record stood. 5 s of 20 s is
  // a quarter turn.
  const double at = record->boxValue();
  advance(5s);
  pump();
  EXPECT_NEAR(record->boxValue(), at + 0.25, 0.01);
}

TEST_F(AudioScreenTest, HeaderButtonsAndDraggingPerPlatform) {
  {
    showApp();
    auto* header = part<vorna::AudioPlayerHeader>();
    ASSERT_NE(header->minimizeButton(), nullptr);
    EXPECT_EQ(inWindow(header->closeButton()), QRect(760 - 6 - 20, 6, 20, 20));
    QTest::mouseClick(header->minimizeButton(), Qt::LeftButton);
    QTest::mouseClick(header->closeButton(), Qt::LeftButton);
    // x = 100 is far from the buttons at the right end, so the press lands on the bare header.
    QTest::mousePress(header, Qt::LeftButton, {}, QPoint(100, 10));
    pump();
    app_test::FakeDesktopHost::spin();
    // A superset, because the journal also holds the startup entries and the order of these three
    // does not matter here.
    EXPECT_THAT(journal.entries,
                testing::IsSupersetOf({"minimize", "closeAudio", "startDragging"}));
    const auto minimized = sent("fact.click", "audio_minimize");
    ASSERT_EQ(minimized.size(), 1u);
    EXPECT_EQ(minimized[0]["data"], (Json{{"c", "function"}, {"d", "minimize"}}));
    ASSERT_EQ(sent("fact.click", "audio_close").size(), 1u);
    EXPECT_EQ(sent("fact.click", "audio_close")[0]["data"]["d"], "close");
    app.reset();
    pump();
  }
  // Otherwise the drag of the first window would satisfy the last check.
  journal.entries.clear();
  // In force until the test ends, and set before the second window, whose header must be built
  // under it.
  tulo::ScopedPlatformOverride mac(tulo::Platform::MacOS);
  showApp();
  auto* header = part<vorna::AudioPlayerHeader>();
  EXPECT_EQ(header->minimizeButton(), nullptr);
  EXPECT_EQ(header->closeButton(), nullptr);
  // No image widget at all may be left in the header, so the buttons are absent and not just
  // unreachable through their getters.
  for (QWidget* child : header->findChildren<QWidget*>())
    EXPECT_EQ(dynamic_cast<vorna::ImageWidget*>(child), nullptr);
  // On the other platform x = 740 lies on the close button, which spans 734 to 753. Here the same
  // place drags the window.
  QTest::mousePress(header, Qt::LeftButton, {}, QPoint(740, 10));
  pump();
  EXPECT_TRUE(contains("startDragging"));
}

TEST_F(AudioScreenTest, TheScreensImagesArePackaged) {
  for (const char* name :
       {"small.svg", "close.svg", "audio_player/audio_play_box.png",
        "audio_player/audio_play_box_bg.png", "audio_player/audio_play_box_lever.png",
        "audio_player/audio_player_Cloud.png"}) {
    SCOPED_TRACE(name);
    // Loads each image through its resource path, so a file left out of the packaged resources
    // fails here under its own name.
    EXPECT_TRUE(vorna::sourceLoads(QStringLiteral(":/vorna_video_paly/assets/images/") + name));
  }
}

}  // namespace
