// The full-window image viewer over the player window, offscreen on the
// manual clock, with its pictures served by the local cloud-drive service
// through the picture cache.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

#include "cloud_test_base.h"
#include "common_views_fixture.h"
#include "vorna_video_paly/component/image_preview_dialog.h"
#include "vorna_video_paly/component/image_preview_helper.h"
#include "vorna_video_paly/utils/app_path.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/image_util.h"

namespace {

using namespace std::chrono_literals;
using fake_cloud::Answer;
using fake_cloud::Route;
using ::testing::ElementsAre;
using vorna::ImagePreviewHelper;
using vorna::ImagePreviewItem;
using vorna::ImagePreviewOptions;
using Dialog = vorna::internal::ImagePreviewDialog;

// Chosen to pass isRed() below, with red over 200 and green and blue under 60.
const QColor kRed(220, 30, 30);

using app_test::png;
using app_test::track;
using FakeClipboard = app_test::RecordingImageClipboard;
using FakeDialog = app_test::CancellingSaveDialog;

// Does nothing unless the environment variable names a directory. Commas and spaces in the name
// become underscores: "zoomed, left and up" is written as preview_zoomed__left_and_up.png.
void saved(const QImage& picture, const std::string& name) {
  if (const char* dir = std::getenv("VEXO_GRAB_DIR")) {
    picture.save(QString(dir) + "/preview_" +
                 QString::fromStdString(name).replace(',', '_').replace(' ', '_') + ".png");
  }
}

class ImagePreviewTest : public app_test::CloudTestBase {
 protected:
  void SetUp() override {
    // The base goes first, since the clock and cloud() used below belong to it.
    CloudTestBase::SetUp();
    clock.advance(24h);
    vorna::internal::resetCommonUtilState();
    ASSERT_TRUE(cacheDir.isValid());
    // The path is global to the process, so the old one is kept for TearDown(). The new directory
    // belongs to this test alone, and no picture cached by another one can stand in for a request.
    previousCache = vorna::appPath().cachePath;
    vorna::appPath().cachePath = cacheDir.path().toStdString();
    // The shapes differ on purpose: one is limited by the width of the area, one by its height.
    // The colours tell in a grab which picture is on screen.
    cloud().script(Route{"GET", "/wide.png", std::nullopt}, {png({400, 100}, kRed)});
    cloud().script(Route{"GET", "/tall.png", std::nullopt}, {png({100, 400}, Qt::green)});
    cloud().script(Route{"GET", "/small.png", std::nullopt}, {png({40, 30}, Qt::blue)});
    cloud().script(Route{"GET", "/preview.png", std::nullopt}, {png({40, 10}, Qt::yellow)});
    Answer missing;
    missing.status = 404;
    missing.body = "{}";
    cloud().script(Route{"GET", "/missing.png", std::nullopt}, {missing});
    // Built last, when the cache path and the answers are in place, and reset first in TearDown(),
    // before the path goes back.
    harness.emplace();
    harness->buildWindow(1340, 884);
  }
  void TearDown() override {
    harness.reset();
    vorna::appPath().cachePath = previousCache;
    vorna::internal::resetCommonUtilState();
    CloudTestBase::TearDown();
  }

  QString address(const std::string& path) const {
    return QString::fromStdString(cloud().baseUrl() + path);
  }
  // The name is "lecture" plus the path, for example "lecture/wide.png"; the expected entries of
  // `loads` are made from it.
  ImagePreviewItem item(const std::string& path, std::optional<std::string> preview = {}) {
    ImagePreviewItem result;
    result.url = address(path);
    if (preview) result.previewUrl = address(*preview);
    result.name = QString::fromStdString("lecture" + path);
    return result;
  }
  // Opens the viewer; the flag is set when show() completes.
  std::shared_ptr<bool> open(std::vector<ImagePreviewItem> items, int index = 0,
                             ImagePreviewOptions options = {}) {
    // A test that brings its own callback keeps it; otherwise each finished load adds its name and
    // result to `loads`.
    if (!options.onLoadFinish) {
      options.onLoadFinish = [this](const ImagePreviewItem& item, bool ok) {
        loads.push_back(item.name.toStdString() + (ok ? " ok" : " failed"));
      };
    }
    // Shared between the caller and the tracking, so a test may drop the returned flag while the
    // viewer is still open.
    auto done = std::make_shared<bool>(false);
    track(ImagePreviewHelper::show(std::move(items), index, std::move(options)), done);
    return done;
  }
  // Null when the top route is not the viewer, which the tests use to see that it has closed.
  Dialog* dialog() const { return harness->top<Dialog>(); }
  // Waits until loading has ended in either way. A failed picture also counts as settled, so tests
  // that need the picture check for `decoded` afterwards.
  bool settled() {
    return pumpUntil([&] { return dialog() && dialog()->phase() != Dialog::Phase::loading; });
  }
  // Null both when there is no function bar and when the bar lacks this button. The viewer itself
  // must be open.
  QWidget* barButton(const char* name) const {
    return dialog()->functionBar() ? dialog()->functionBar()->findChild<QWidget*>(name) : nullptr;
  }
  void click(QWidget* widget) {
    // An ASSERT leaves just this helper: the test is marked as failed but goes on with its next
    // line.
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
  }
  QString errorText() const {
    auto* label = dialog()->findChild<QLabel*>("previewErrorText");
    return label ? label->text() : QString();
  }

  QTemporaryDir cacheDir;
  std::optional<std::string> previousCache;
  std::optional<app_test::CommonViewsHarness> harness;
  std::vector<std::string> loads;
};

TEST_F(ImagePreviewTest, OpensOverTheWindowFittedAndCentredAndATapCloses) {
  auto closed = open({item("/wide.png")});
  ASSERT_TRUE(settled());
  EXPECT_TRUE(ImagePreviewHelper::isImagePreviewHelperShowing());
  ASSERT_EQ(dialog()->phase(), Dialog::Phase::decoded);
  EXPECT_THAT(loads, ElementsAre("lecture/wide.png ok"));
  EXPECT_EQ(dialog()->size(), QSize(1340, 884));

  // 1000 x 250 centred on (670, 442): x 170..1170, y 317..567.
  const QImage shot = harness->grab();
  // The 400 × 100 picture is enlarged 2.5 times. Ranges are used instead of the exact colour, to
  // leave room for scaling and blending.
  auto isRed = [&](int x, int y) {
    const QColor c = shot.pixelColor(x, y);
    return c.red() > 200 && c.green() < 60 && c.blue() < 60;
  };
  auto isDark = [&](int x, int y) {
    const QColor c = shot.pixelColor(x, y);
    return c.red() < 40 && c.green() < 40 && c.blue() < 40;
  };
  EXPECT_TRUE(isRed(670, 442));
  // This point and the next lie 5 px inside two opposite corners; the dark ones after them lie 5
  // to 8 px outside the four sides. Together they fix the position and the size.
  EXPECT_TRUE(isRed(175, 322));
  EXPECT_TRUE(isRed(1165, 562));
  EXPECT_TRUE(isDark(165, 442));
  EXPECT_TRUE(isDark(1175, 442));
  EXPECT_TRUE(isDark(670, 310));
  EXPECT_TRUE(isDark(670, 575));
  EXPECT_TRUE(isDark(20, 20));

  // One item: zoom, one divider, copy and save; no stepping.
  ASSERT_NE(dialog()->functionBar(), nullptr);
  EXPECT_NE(barButton("zoomOut"), nullptr);
  EXPECT_NE(barButton("zoomIn"), nullptr);
  EXPECT_EQ(barButton("previous"), nullptr);
  EXPECT_EQ(barButton("next"), nullptr);
  EXPECT_EQ(dialog()->functionBar()->findChildren<QWidget*>("divider").size(), 1);
  EXPECT_NE(barButton("copy"), nullptr);
  EXPECT_NE(barButton("download"), nullptr);
  const QRect bar = dialog()->functionBar()->geometry();
  // QRect::bottom() is the last row inside the rectangle, hence the extra 1: the gap below the bar
  // is 24 px.
  EXPECT_EQ(884 - bar.bottom() - 1, 24);
  EXPECT_NEAR(bar.center().x(), 670, 1);

  // The zoom buttons act on the view's matrix.
  click(barButton("zoomIn"));
  // One step multiplies the scale by 1.1, and the step back must land on the identity again,
  // without a leftover shift.
  EXPECT_NEAR(dialog()->transform().m11(), 1.1, 1e-12);
  click(barButton("zoomOut"));
  EXPECT_TRUE(dialog()->transform().isIdentity());

  // A tap on the image passes to the backdrop too: the viewer closes.
  QTest::mouseClick(dialog(), Qt::LeftButton, {}, QPoint(670, 442));
  EXPECT_TRUE(pumpUntil([&] { return *closed; }));
  EXPECT_FALSE(ImagePreviewHelper::isImagePreviewHelperShowing());
  EXPECT_EQ(dialog(), nullptr);
  // The whole route history: one dialog pushed over the page and popped once, so the tap that
  // reaches both image and backdrop does not pop twice.
  EXPECT_THAT(harness->observer->events,
              ElementsAre("push PageRoute /", "push DialogRoute", "pop DialogRoute"));
}

TEST_F(ImagePreviewTest, ALoadedImageClosesByTheCloseIconTheBackdropAndEscape) {
  // A press outside the image still lands on the image view (it fills the
  // dialog); its release must reach the dialog all the same.
  struct Case {
    const char* name;
    std::function<void()> act;
  };
  QWidget* screen = nullptr;
  const std::vector<Case> cases{
      {"close icon",
       [&] {
         QWidget* icon = dialog()->findChild<QWidget*>("previewClose");
         ASSERT_NE(icon, nullptr);
         // The click goes to the dialog at the icon's place, not to the icon widget itself, so it
         // takes the same way as the backdrop click.
         QTest::mouseClick(dialog(), Qt::LeftButton, {}, icon->geometry().center());
       }},
      {"backdrop", [&] { QTest::mouseClick(dialog(), Qt::LeftButton, {}, QPoint(20, 442)); }},
      {"Escape", [&] { QTest::keyClick(harness->app->windowHandle(), Qt::Key_Escape); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The screen below has the keyboard, as the video screen does.
    screen = harness->home();
    // A plain QWidget has no focus policy, so it is given one before it plays the part of the
    // video screen.
    screen->setFocusPolicy(Qt::StrongFocus);
    QApplication::setActiveWindow(harness->app.get());
    screen->setFocus();
    auto closed = open({item("/wide.png")});
    ASSERT_TRUE(settled());
    ASSERT_EQ(dialog()->phase(), Dialog::Phase::decoded);
    c.act();
    EXPECT_TRUE(pumpUntil([&] { return *closed; }));
    EXPECT_EQ(dialog(), nullptr);
    // The keyboard is back with the screen, not on a control of the window.
    EXPECT_EQ(QApplication::focusWidget(), screen);
    // Reached with an open viewer only if the case failed. It is popped then, because the next
    // show() would be ignored while this one is open.
    if (dialog()) harness->navigator().pop();
    pumpUntil([&] { return *closed; });
  }
}

TEST_F(ImagePreviewTest, ADragOrTheWheelCannotTakeTheImageOffTheView) {
  open({item("/wide.png")});
  ASSERT_TRUE(settled());
  QWidget* view = dialog()->imageArea();
  ASSERT_NE(view, nullptr);
  const QRectF box(QPointF(), QSizeF(view->size()));
  // The moves are built by hand so that each carries the held left button. Ten steps of a tenth
  // each lead far beyond the view, as a long real drag would.
  const auto drag = [&](QPoint from, QPoint by) {
    QTest::mousePress(view, Qt::LeftButton, {}, from);
    for (int step = 1; step <= 10; ++step) {
      const QPointF at = from + by * step / 10;
      QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                       Qt::NoModifier);
      QCoreApplication::sendEvent(view, &move);
    }
    QTest::mouseRelease(view, Qt::LeftButton, {}, from + by);
  };
  // The box the image is centred in, as the view shows it.
  const auto shown = [&] { return dialog()->transform().mapRect(box); };
  struct Case {
    const char* name;
    int zoomSteps;
    QPoint by;
    QPointF topLeft;  // where the box ends up
  };
  // Three clicks on zoomIn, each a factor of 1.1, give 1.331.
  const double zoomed = 1.1 * 1.1 * 1.1;
  // The top left corner when the enlarged box has its right and lower edges on those of the view:
  // 1 - 1.331 = -0.331 of the width and height. It is the furthest the box may go left and up.
  const QPointF farCorner(box.width() * (1 - zoomed), box.height() * (1 - zoomed));
  for (const Case& c : {Case{"unzoomed", 0, {3000, 2000}, {0, 0}},
                        Case{"zoomed, right and down", 3, {3000, 2000}, {0, 0}},
                        Case{"zoomed, left and up", 3, {-3000, -2000}, farCorner}}) {
    SCOPED_TRACE(c.name);
    // Each case starts from the identity, or the previous case's zoom and shift would add to it.
    dialog()->setTransform(QTransform());
    for (int i = 0; i < c.zoomSteps; ++i) click(barButton("zoomIn"));
    drag(QPoint(670, 442), c.by);
    EXPECT_NEAR(shown().x(), c.topLeft.x(), 0.5);
    EXPECT_NEAR(shown().y(), c.topLeft.y(), 0.5);
    if (c.zoomSteps > 0) saved(harness->grab(), c.name);
  }

  // Zooming out with the wheel near the right edge of a box pushed to the
  // left edge keeps the box over the view.
  dialog()->setTransform(QTransform::fromScale(zoomed, zoomed));
  // Shrinking about this point pulls the left edge to the right: with a factor of 0.9 it would
  // move to 1150 × 0.1 = 115 and open a gap, unless the view pushes the box back.
  const QPointF at(1150, 442);  // inside the image area, near its right end
  // Half a notch of a common mouse wheel, which reports 120; the negative sign means turning
  // towards the user.
  QWheelEvent wheel(at, view->mapToGlobal(at), QPoint(), QPoint(0, -60), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(view, &wheel);
  EXPECT_LT(dialog()->transform().m11(), zoomed);
  // The box must still be larger than the view after the wheel; at scale 1 the check below would
  // say little about the pushing back.
  EXPECT_GT(dialog()->transform().m11(), 1.0);
  // The half pixel on each side takes up rounding in the matrix.
  EXPECT_TRUE(shown().adjusted(-0.5, -0.5, 0.5, 0.5).contains(box));
}

TEST_F(ImagePreviewTest, ATallImageIsFittedToTheAreaHeight) {
  auto closed = open({item("/tall.png")});
  ASSERT_TRUE(settled());
  // 200 x 800 centred: x 570..770, y 42..842.
  const QImage shot = harness->grab();
  auto isGreen = [&](int x, int y) {
    const QColor c = shot.pixelColor(x, y);
    return c.green() > 200 && c.red() < 60;
  };
  // The 100 × 400 picture is doubled here, since the height is the side that runs out first. The
  // two points that must not be green lie 10 px beyond its sides.
  EXPECT_TRUE(isGreen(575, 47));
  EXPECT_TRUE(isGreen(765, 760));  // the function bar covers the bottom
  EXPECT_FALSE(isGreen(560, 442));
  EXPECT_FALSE(isGreen(780, 442));
}

TEST_F(ImagePreviewTest, SteppingThrottlesToastsAtTheEndsAndKeepsTheBar) {
  Answer held = png({40, 30}, Qt::blue);
  // The service keeps this answer back until release("first"), so the loading state lasts as long
  // as the test needs it.
  held.kind = Answer::Kind::held;
  held.gate = "first";
  cloud().script(Route{"GET", "/held.png", std::nullopt}, {held});
  auto closed = open({item("/small.png"), item("/held.png"), item("/wide.png")}, 1);

  // No function bar before the first decode, and the spinner shows.
  ASSERT_TRUE(pumpUntil([&] { return cloud().heldCount("first") == 1; }));
  ASSERT_NE(dialog(), nullptr);
  EXPECT_EQ(dialog()->functionBar(), nullptr);
  EXPECT_NE(dialog()->findChild<QWidget*>("previewLoading"), nullptr);
  cloud().release("first");
  ASSERT_TRUE(settled());
  ASSERT_NE(dialog()->functionBar(), nullptr);
  // Several items add the stepping buttons and with them a second divider.
  EXPECT_EQ(dialog()->functionBar()->findChildren<QWidget*>("divider").size(), 2);

  // Two quick clicks on "next" step once.
  click(barButton("next"));
  // The clock has not moved since the first click, so this one falls into the same throttle
  // interval and is dropped.
  click(barButton("next"));
  EXPECT_EQ(dialog()->currentIndex(), 2);
  // The old picture's data goes at once with the step, before the next picture has arrived.
  EXPECT_EQ(dialog()->imageInfo(), nullptr);
  EXPECT_NE(dialog()->functionBar(), nullptr);  // stays while the next one loads
  ASSERT_TRUE(settled());
  // The tests move 301 ms on before another click in the same direction, which puts it past the
  // throttle interval.
  clock.advance(301ms);
  click(barButton("next"));
  EXPECT_EQ(vorna::Toast::message(), "已经是最后一张图片了");
  EXPECT_EQ(dialog()->currentIndex(), 2);

  // No time has passed since the click on "next" that ended in a toast, and still this step
  // counts: that click does not hold back the other direction.
  click(barButton("previous"));
  EXPECT_EQ(dialog()->currentIndex(), 1);
  ASSERT_TRUE(settled());
  clock.advance(301ms);
  click(barButton("previous"));
  EXPECT_EQ(dialog()->currentIndex(), 0);
  ASSERT_TRUE(settled());
  clock.advance(301ms);
  click(barButton("previous"));
  EXPECT_EQ(vorna::Toast::message(), "已经是第一张图片了");
  // A click past either end shows its toast and starts no load. That leaves four reports, the
  // opening and three real steps, with the middle picture reported again on the way back.
  EXPECT_EQ(dialog()->currentIndex(), 0);
  // One report per load of the current item.
  EXPECT_THAT(loads, ElementsAre("lecture/held.png ok", "lecture/wide.png ok",
                                 "lecture/held.png ok", "lecture/small.png ok"));
}

TEST_F(ImagePreviewTest, AFailedImageShowsItsErrorOverThePreviewOrAlone) {
  struct Case {
    std::optional<std::string> preview;
    QString text;
  };
  const Case cases[] = {{"/preview.png", "高清大图加载失败"}, {std::nullopt, "图片加载失败"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    // Both cases run in one test and share `loads`, which would otherwise still hold the first
    // failure.
    loads.clear();
    auto closed = open({item("/missing.png", c.preview)});
    ASSERT_TRUE(settled());
    EXPECT_EQ(dialog()->phase(), Dialog::Phase::failed);
    EXPECT_EQ(errorText(), c.text);
    EXPECT_THAT(loads, ElementsAre("lecture/missing.png failed"));
    // The bar appears with the first decoded picture, and here there has been none.
    EXPECT_EQ(dialog()->functionBar(), nullptr);
    EXPECT_EQ(dialog()->findChild<QWidget*>("previewLoading"), nullptr);
    if (c.preview) {
      // The preview is drawn, dimmed, behind the error row.
      ASSERT_TRUE(pumpUntil([&] {
        // The preview is yellow, so red and green stay well above blue even when dimmed. The grab
        // is repeated, as the preview may come in later than the failure.
        const QColor centre = harness->grab().pixelColor(670, 400);
        return centre.red() > 120 && centre.green() > 120 && centre.blue() < 40;
      }));
    }
    QTest::mouseClick(dialog(), Qt::LeftButton, {}, QPoint(20, 20));
    // The next case can open its viewer only after this one has closed.
    ASSERT_TRUE(pumpUntil([&] { return *closed; }));
  }
}

TEST_F(ImagePreviewTest, ASecondShowWhileOpenIsIgnored) {
  auto first = open({item("/wide.png")});
  ASSERT_TRUE(settled());
  auto second = open({item("/tall.png")});
  // The ignored call completes at once instead of waiting for the viewer that is already open.
  EXPECT_TRUE(*second);
  // The page and one dialog; a second dialog would make three.
  EXPECT_EQ(harness->navigator().routes().size(), 2u);
  EXPECT_EQ(dialog()->currentItem().url, address("/wide.png"));
  EXPECT_FALSE(*first);
  QTest::mouseClick(dialog(), Qt::LeftButton, {}, QPoint(20, 20));
  ASSERT_TRUE(pumpUntil([&] { return *first; }));

  // Before the video screen recorded its context nothing opens.
  ImagePreviewHelper::recordContext(nullptr);
  auto none = open({item("/wide.png")});
  // Without a context the call also completes at once, and the page stays the single route.
  EXPECT_TRUE(*none);
  EXPECT_EQ(harness->navigator().routes().size(), 1u);
}

TEST_F(ImagePreviewTest, CopyAndSaveUseTheCurrentItemAndTheCookieStaysOnServiceHosts) {
  // Both fakes are in place before the viewer opens and stay until the end of the test, so copy
  // and save touch neither the real clipboard nor a real file dialog.
  app_test::Installed<FakeClipboard, &vorna::ImageClipboard::setInstance> clipboard;
  app_test::Installed<FakeDialog, &vorna::SaveFileDialog::setInstance> saveDialog;
  setDesktopCookieText("sid=desk");
  cloud().script(Route{"GET", "/foreign.png", std::nullopt}, {png({40, 30}, Qt::blue)});
  ImagePreviewItem foreign;
  // The same service answers under another host, which lets its request log show whether the
  // cookie went along.
  foreign.url = QString::fromStdString(foreignBase() + "/foreign.png");
  foreign.name = "lecture_笔记截图_2";
  int copies = 0;
  int downloads = 0;
  ImagePreviewOptions options;
  options.onCopy = [&] { ++copies; };
  options.onDownload = [&] { ++downloads; };
  // Opens on the second item, so copy and save have to use the foreign picture and not the first
  // of the list.
  auto closed = open({item("/wide.png"), foreign}, 1, std::move(options));
  ASSERT_TRUE(settled());
  ASSERT_EQ(dialog()->phase(), Dialog::Phase::decoded);

  click(barButton("copy"));
  EXPECT_EQ(copies, 1);
  // The callback has run with the click itself, but the picture reaches the clipboard later, so
  // the test pumps until it does.
  ASSERT_TRUE(pumpUntil([&] { return clipboard->paths.size() == 1; }));
  click(barButton("download"));
  EXPECT_EQ(downloads, 1);
  ASSERT_TRUE(pumpUntil([&] { return saveDialog->proposed.size() == 1; }));
  // The item's name is proposed as the file name unchanged.
  EXPECT_EQ(saveDialog->proposed[0], "lecture_笔记截图_2");

  for (const auto& request : cloud().requests()) {
    SCOPED_TRACE(request.path);
    // Each request must have carried the cookie unless it went to the foreign host.
    EXPECT_EQ(request.hadCookie, request.path != "/foreign.png");
  }
  // The loop above would also pass with no requests at all.
  EXPECT_FALSE(cloud().requests().empty());

  // Without copy and save their buttons and their divider are gone.
  QTest::mouseClick(dialog(), Qt::LeftButton, {}, QPoint(20, 20));
  ASSERT_TRUE(pumpUntil([&] { return *closed; }));
  ImagePreviewOptions bare;
  bare.enableCopy = false;
  bare.enableDownload = false;
  closed = open({item("/wide.png")}, 0, std::move(bare));
  ASSERT_TRUE(settled());
  EXPECT_EQ(barButton("copy"), nullptr);
  EXPECT_EQ(barButton("download"), nullptr);
  // With a single item there is no stepping group, and without copy and save the zoom buttons
  // stand alone, so nothing is left to divide.
  EXPECT_TRUE(dialog()->functionBar()->findChildren<QWidget*>("divider").isEmpty());
}

}  // namespace
