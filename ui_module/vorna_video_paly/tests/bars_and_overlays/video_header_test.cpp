// The video header: title, fade, HDR badge, window buttons and the download
// flow with its mask.

#include "vorna_video_paly/widgets/video_paly/video_header.h"

#include "tulo/platform.h"
#include "video_chrome_fixture.h"
#include "vorna_video_paly/biz/series/series_text.h"
#include "vorna_video_paly/my_app.h"
#include "vorna_video_paly/widgets/video_paly/download_mask.h"

namespace {

using namespace std::chrono_literals;
using screen_test::Json;
using testing::ElementsAre;
using testing::IsEmpty;
using vorna::VideoSlot;
using vorna::WindowStyle;

// Drives the header from outside, through store actions and the video manager's file information,
// and reads the outcome from the widgets, the recording window manager, the journal and the
// messages sent to the fake desktop host. The store and the window state carry over between passes
// of a looping test, so the tests restore or clear what the next pass relies on.
class VideoHeaderTest : public screen_test::VideoChromeFixture {
 protected:
  // Looked up afresh on each call, so it stays right after app.reset() and a new showScreen(). The
  // cast gives null when the slot holds no header, and the tests use the result unchecked, so the
  // screen must be shown first.
  vorna::Header* header() const { return part<vorna::Header>(VideoSlot::header); }
  void setFileName(std::string name) {
    vorna::UpdateVideoLoadingStatusAction action;
    action.fileName = std::move(name);
    dispatch(std::move(action));
  }
  void setPlaying(bool playing) {
    vorna::UpdateVideoStateAction action;
    action.isPlaying = playing;
    dispatch(std::move(action));
  }
  // The current video's file information arrives.
  void giveFileInfo() {
    vorna::FileInfo file;
    file.fid = "f1";
    file.fileName = "movie.mp4";
    file.pdirFid = "d1";
    file.size = 4096;
    file.fileSource = "USER";
    file.fileType = 1;
    // The information is stored before the notification goes out, so a listener that reads it back
    // from the manager finds the new file. The download test expects these same values (f1, 4096,
    // USER, 1) in the request and the statistics.
    manager->setFileInfo(std::move(file));
    manager->notifyDidUpdateFileInfo();
    pump();
  }
  // Returns copies in the order the host holds them, so a request's id can still be answered after
  // host.received is cleared.
  std::vector<app_test::FakeDesktopHost::Message> requests(const std::string& event) const {
    std::vector<app_test::FakeDesktopHost::Message> found;
    for (const auto& message : host.messagesOf("base_req")) {
      if (message.event() == event) found.push_back(message);
    }
    return found;
  }
  vorna::DeleteDialog* mask() const {
    // Searches the overlay at every depth and skips hidden dialogs, so one that has been closed
    // but not yet deleted counts as gone.
    for (QWidget* child : app->overlay()->findChildren<QWidget*>()) {
      if (auto* found = dynamic_cast<vorna::DeleteDialog*>(child); found && found->isVisible())
        return found;
    }
    return nullptr;
  }
};

TEST_F(VideoHeaderTest, PausingPrefixesTheTitleAndChangesNothingElse) {
  showScreen();
  setFileName("第01集.mp4");
  const QString name = QString::fromStdString(vorna::toWrapLineString("第01集.mp4"));
  EXPECT_EQ(header()->title(), " " + name);
  QWidget* pin = header()->button("HeaderPin");
  // A copy taken before the pause. Comparing it afterwards shows that the play state reaches the
  // title without altering the view.
  const vorna::HeaderView view = header()->view();

  setPlaying(false);
  EXPECT_EQ(header()->title(), QString::fromUtf8("暂停播放 - ") + name);
  EXPECT_EQ(header()->button("HeaderPin"), pin) << "the buttons were not built again";
  EXPECT_EQ(header()->view(), view);
  keepGrab(app->grab().toImage(), "header_paused");

  setPlaying(true);
  EXPECT_EQ(header()->title(), " " + name);
  EXPECT_EQ(header()->button("HeaderPin"), pin);
}

TEST_F(VideoHeaderTest, FadesWhileIdleExceptInThePanelStyle) {
  const struct {
    WindowStyle style;
    // Opacity expected after 150 ms and after 300 ms. A normal window is near 0.5 and then at 0.0,
    // while the panel style stays at 1.0 throughout.
    double halfway;
    double end;
  } cases[] = {{WindowStyle::normal, 0.5, 0.0}, {WindowStyle::panel, 1.0, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.style));
    setWindow({.windowStyle = c.style});
    showScreen();
    // Here true starts the fade-out, and false further down brings the header back to full
    // opacity.
    dispatch(vorna::ToolbarShowAction(true));
    advance(150ms);
    EXPECT_NEAR(header()->opacity(), c.halfway, 0.06);
    advance(150ms);
    EXPECT_DOUBLE_EQ(header()->opacity(), c.end);
    // Faded or not, the bar still takes clicks.
    const QRect bar = header()->barRect();
    // childAt() passes over hidden widgets, so hiding the header at the end of the fade would fail
    // here even though it looks the same. The one point serves as both screen and header
    // coordinates, which needs the header to sit at the screen's origin.
    EXPECT_TRUE(header()->isAncestorOf(screen->childAt(bar.center())));
    EXPECT_TRUE(header()->mask().contains(bar.center()));
    dispatch(vorna::ToolbarShowAction(false));
    advance(300ms);
    EXPECT_DOUBLE_EQ(header()->opacity(), 1.0);
  }
}

TEST_F(VideoHeaderTest, TheHdrBadgeShowsOnlyInHdrMode) {
  showScreen();
  const QPoint inBadge(24, 84);  // inside the badge, below the shaded band
  QImage plain = app->grab().toImage();
  EXPECT_EQ(at(plain, inBadge.x(), inBadge.y()), QColor(Qt::black));
  EXPECT_FALSE(header()->hdrBadge()->isVisible());

  dispatch(vorna::UpdateHDRModeAction(true));
  QWidget* badge = header()->hdrBadge();
  ASSERT_TRUE(badge->isVisible());
  // The badge covers x 20 to 71 and y 52 to 87. The pixel count below scans exactly that area, and
  // the sample at x 80 lies 8 px beyond its right edge.
  EXPECT_EQ(QRect(badge->mapTo(screen, QPoint()), badge->size()), QRect(20, 52, 52, 36));
  const QImage image = app->grab().toImage();
  keepGrab(image, "header_hdr");
  EXPECT_NE(at(image, inBadge.x(), inBadge.y()), QColor(Qt::black));
  // Counts light pixels rather than comparing an image, so the check does not hang on the exact
  // shape of the glyphs.
  int white = 0;
  for (int y = 52; y < 88; ++y)
    for (int x = 20; x < 72; ++x)
      if (at(image, x, y).lightness() > 200) ++white;
  EXPECT_GT(white, 20) << "the text HDR";
  EXPECT_EQ(at(image, 80, 84), QColor(Qt::black)) << "nothing right of the badge";
  // The badge lets the pointer through to the video.
  QWidget* under = screen->childAt(QPoint(40, 70));
  // The point (40, 70) is inside the badge. childAt() ignores widgets that are transparent for
  // mouse events, so the hit must be the player region or something within it.
  EXPECT_TRUE(under == screen->playerRegion() || screen->playerRegion()->isAncestorOf(under));

  dispatch(vorna::UpdateHDRModeAction(false));
  EXPECT_FALSE(badge->isVisible());
}

TEST_F(VideoHeaderTest, TheWindowButtonsFollowTheWindowAndThePlatform) {
  struct Case {
    const char* name;
    tulo::Platform platform;
    bool fullScreen;
    std::vector<const char*> shown;
    QMargins padding;
    int barTop;
  };
  const Case cases[] = {
      {"Linux",
       tulo::Platform::Linux,
       false,
       {"HeaderPin", "HeaderMinimize", "HeaderMaximize", "HeaderClose"},
       {20, 0, 0, 0},
       2},
      {"Linux, full screen",
       tulo::Platform::Linux,
       true,
       {"HeaderPin", "HeaderMinimize", "HeaderClose"},
       {20, 0, 0, 0},
       2},
      {"macOS", tulo::Platform::MacOS, false, {"HeaderPin"}, {88, 3, 0, 0}, 0},
      {"macOS, full screen", tulo::Platform::MacOS, true, {"HeaderPin"}, {20, 3, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The override lasts for one pass and has to be in place before showScreen() builds the
    // header. The old screen is dropped first, so no buttons made for the previous platform
    // remain.
    tulo::ScopedPlatformOverride platform(c.platform);
    app.reset();
    dispatch(vorna::UpdateFullScreenAction(c.fullScreen));
    showScreen();
    std::vector<const char*> shown;
    // HeaderDownload is probed although no case lists it: no file information is given in this
    // test, so the button must be absent on both platforms.
    for (const char* name :
         {"HeaderDownload", "HeaderPin", "HeaderMinimize", "HeaderMaximize", "HeaderClose"}) {
      if (header()->button(name)) shown.push_back(name);
    }
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(header()->titlePadding(), c.padding);
    EXPECT_EQ(header()->barRect().top(), c.barTop);
  }
  // The last case left full screen on in the store, which app.reset() is not relied on to undo.
  // The checks below need the maximise button, and that is missing in full screen.
  dispatch(vorna::UpdateFullScreenAction(false));
  app.reset();
  showScreen();
  // The row ends 8 + 10 px from the right edge: close, then maximise.
  QWidget* close = header()->button("HeaderClose");
  // Works out to (1140, 12) in screen coordinates: 1200 - 8 - 10 - 10 - 32 across, and the bar top
  // of 2 plus 10 down.
  EXPECT_EQ(close->mapTo(screen, QPoint()), QPoint(1200 - 8 - 10 - 10 - 32, 2 + 10));
  EXPECT_EQ(close->toolTip(), QString::fromUtf8("关闭"));
  EXPECT_EQ(header()->button("HeaderMaximize")->toolTip(), QString::fromUtf8("最大化"));
  setWindow({.isMaximize = true});
  EXPECT_EQ(header()->button("HeaderMaximize")->toolTip(), QString::fromUtf8("还原"));
  keepGrab(app->grab().toImage(), "header_buttons");
}

TEST_F(VideoHeaderTest, ThePinTapSendsItsWordPinsAndToasts) {
  showScreen();
  // The order matters: the second case starts from the pinned window the first one leaves. The
  // tooltip names what the next tap will do, so it reads as unpin once the window is pinned.
  const struct {
    bool pin;
    const char* action;
    const char* toast;
    const char* tipAfter;
  } cases[] = {{true, "confilm", "已置顶", "取消置顶"}, {false, "cancel", "已取消置顶", "置顶"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    // Drops the previous tap's messages, since ElementsAre accepts exactly one statistic.
    host.received.clear();
    tap(header()->button("HeaderPin"));
    EXPECT_THAT(statistics("top", "fact.click"),
                ElementsAre(Json{{"c", "function"}, {"d", "top"}, {"action", c.action}}));
    EXPECT_EQ(store().state().window.isPinTop, c.pin);
    EXPECT_EQ(windowManager->alwaysOnTop, c.pin);
    EXPECT_EQ(vorna::Toast::message(), QString::fromUtf8(c.toast));
    EXPECT_EQ(header()->button("HeaderPin")->toolTip(), QString::fromUtf8(c.tipAfter));
  }
}

TEST_F(VideoHeaderTest, MinimiseMaximiseAndCloseGoThroughTheWindowService) {
  showScreen();
  // Forgets whatever showing the screen recorded, so the entries found below come from the taps.
  windowManager->calls.clear();
  tap(header()->button("HeaderMinimize"));
  EXPECT_THAT(windowManager->calls, testing::Contains("minimize"));
  tap(header()->button("HeaderMaximize"));
  EXPECT_THAT(windowManager->calls, testing::Contains("maximize"));
  tap(header()->button("HeaderClose"));
  // Close goes to the app service instead of the window manager, so it shows up in the journal and
  // not in windowManager->calls.
  EXPECT_TRUE(journalHas("closeVideo"));
}

TEST_F(VideoHeaderTest, ADragOnTheBarMovesTheWindow) {
  showScreen();
  QWidget* bar = header()->findChild<QWidget*>("HeaderBar");
  ASSERT_NE(bar, nullptr);
  const QPoint from(400, 20);
  mouse(bar, QEvent::MouseButtonPress, from);
  // Goes 2 px past Qt's drag threshold. With a threshold of 10 the pointer moves 12 px, from y 20
  // to y 32.
  const QPoint to = from + QPoint(0, QApplication::startDragDistance() + 2);
  QMouseEvent move(QEvent::MouseMove, to, bar->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(bar, &move);
  mouse(bar, QEvent::MouseButtonRelease, to);
  settle();
  EXPECT_TRUE(journalHas("startDragging"));
}

// --- Download ---

TEST_F(VideoHeaderTest, ThereIsNoDownloadButtonWithoutFileInformationOrInASharePreview) {
  showScreen();
  EXPECT_EQ(header()->button("HeaderDownload"), nullptr);
  giveFileInfo();
  EXPECT_NE(header()->button("HeaderDownload"), nullptr);
  EXPECT_EQ(header()->button("HeaderDownload")->toolTip(), QString::fromUtf8("下载"));

  app.reset();
  vorna::MediaSource preview;
  preview.isSharePreview = true;
  vorna::internal::setMediaSource(*manager, preview);
  // Clears the information left from the first half, so the new screen starts without any. The
  // same file is then delivered again, which leaves the share preview as the reason for the
  // missing button.
  manager->setFileInfo(std::nullopt);
  showScreen();
  giveFileInfo();
  EXPECT_EQ(header()->button("HeaderDownload"), nullptr);
}

TEST_F(VideoHeaderTest, ThePinnedWindowIsUnpinnedWhileTheMaskShowsAndPinnedAgainAfter) {
  enum class CloseBy { folderPicked, tap };
  for (CloseBy closeBy : {CloseBy::folderPicked, CloseBy::tap}) {
    SCOPED_TRACE(closeBy == CloseBy::tap ? "tap" : "folder picked");
    app.reset();
    showScreen();
    giveFileInfo();
    // The window has to be pinned beforehand, otherwise there would be no pin to suspend and
    // restore. Clearing the journal and the host afterwards limits the later checks to this
    // download.
    run(vorna::windowService().pinTop(true));
    journal.entries.clear();
    host.received.clear();

    int otherHeard = 0;
    // Stands in for an unrelated listener on the same event. It captures a local by reference, and
    // closing the mask is what removes it before that local goes out of scope.
    vorna::eventBus().on("downloadOnSelectPath", [&otherHeard](const std::any&) { ++otherHeard; });
    tap(header()->button("HeaderDownload"));
    EXPECT_TRUE(vorna::windowService().isPinCancelled);
    EXPECT_FALSE(windowManager->alwaysOnTop);
    EXPECT_TRUE(journalHas("pause"));
    EXPECT_EQ(statistics("function_download", "fact.click").size(), 1u);
    const auto started = statistics("download_stat_start", "fact.others");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0]["source"], "USER");
    EXPECT_EQ(started[0]["file_type"], 1);
    const auto asked = requests("sys.evokeMainWindow");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].data()["name"], "videoPlayer_download");
    EXPECT_EQ(asked[0].data()["fid"], "f1");
    EXPECT_EQ(asked[0].data()["size"], 4096);
    vorna::DeleteDialog* shown = mask();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->geometry(), app->rect());
    const QImage image = app->grab().toImage();
    keepGrab(image, "header_download_mask");
    EXPECT_EQ(at(image, 600, 400), QColor(0, 0, 0));
    // Playback must stay paused for as long as the mask is up; play is expected only after it
    // closes.
    EXPECT_FALSE(journalHas("play"));

    if (closeBy == CloseBy::tap) {
      tap(shown, QPoint(100, 500));
    } else {
      emit("downloadOnSelectPath", Json{{"path", "/tmp"}});
    }
    settle();
    settle();
    EXPECT_EQ(mask(), nullptr);
    EXPECT_TRUE(journalHas("play"));
    EXPECT_TRUE(windowManager->alwaysOnTop);
    EXPECT_FALSE(vorna::windowService().isPinCancelled);
    // Closing removes every folder-picked listener, the mask's and others.
    const int heard = otherHeard;
    emit("downloadOnSelectPath");
    EXPECT_EQ(otherHeard, heard);
    // The finishing statistic waits for the desktop application's answer.
    EXPECT_THAT(statistics("finish_download", "fact.others"), IsEmpty());
    // Answers by the id of the recorded request. The wait that follows ends as soon as the
    // statistic appears and gives up after 50 rounds, when the size assertion fails the test.
    host.reply(asked[0].id());
    // The answer reaches the download's coroutine through the messenger,
    // which may take more than one turn of the loop when the machine is busy.
    for (int i = 0; i < 50 && statistics("finish_download", "fact.others").empty(); ++i) settle();
    const auto finished = statistics("finish_download", "fact.others");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0]["source"], "USER");
    vorna::windowService().isPinCancelled = false;
  }
}

}  // namespace
