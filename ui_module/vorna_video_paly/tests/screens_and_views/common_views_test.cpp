// The shared study views offscreen on the manual clock: the viewer's zoom
// geometry, the turning loading image, the tool button, the feedback panel
// and the panel open-time tracking with its agreement flag.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCursor>
#include <QEnterEvent>
#include <QLabel>
#include <QTest>
#include <cmath>

#include "common_views_fixture.h"
#include "recording_ui_state.h"
#include "tulo/manual_clock.h"
#include "vorna_video_paly/biz/common/ui_state.h"
#include "vorna_video_paly/component/feedback_panel.h"
#include "vorna_video_paly/component/image_edit_tool_item.h"
#include "vorna_video_paly/component/image_preview_zoom.h"
#include "vorna_video_paly/component/rotate_loading_image.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/common_util.h"

namespace {

using namespace std::chrono_literals;
using app_test::track;
using ::testing::ElementsAre;
using vorna::FeedbackPanel;
using vorna::PanelState;
using vorna::UiState;
using vorna::WindowStyle;
namespace zoom = vorna::image_preview;

TEST(ImagePreviewZoom, FitAndLimits) {
  struct Case {
    QSizeF image;
    QSizeF display;
    double maxScale;
  };
  const QSizeF window(1340, 884);  // image area 1000 x 800
  const Case cases[] = {
      {{4000, 1000}, {1000, 250}, 5.0},   // wide: W wide
      {{1000, 4000}, {200, 800}, 6.7},    // tall: H high
      {{1000, 800}, {1000, 800}, 5.0},    // the area's own shape; the floor of 5 holds
      {{100000, 10}, {1000, 0.1}, 8840},  // a strip: the height gives the limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image.width());
    const zoom::PreviewFit fit = zoom::fitPreview(c.image, window);
    EXPECT_NEAR(fit.display.width(), c.display.width(), 1e-9);
    EXPECT_NEAR(fit.display.height(), c.display.height(), 1e-9);
    EXPECT_NEAR(fit.maxScale, c.maxScale, 1e-9);
    EXPECT_GE(fit.maxScale, 5.0);
    EXPECT_NEAR(fit.minScale,
                std::min(c.display.width() / window.width(), c.display.height() / window.height()),
                1e-12);
  }
}

TEST(ImagePreviewZoom, ButtonsKeepTheWindowCentre) {
  const QSizeF window(1340, 884);
  const QPointF centre(670, 442);
  // One step in from the identity keeps the centre and scales 1.1.
  const QTransform in = zoom::zoomIn(QTransform(), window);
  EXPECT_NEAR(zoom::maxAxisScale(in), 1.1, 1e-12);
  EXPECT_NEAR(in.dx(), -0.05 * 1340, 1e-9);
  EXPECT_NEAR(in.dy(), -0.05 * 884, 1e-9);
  EXPECT_NEAR(QLineF(in.map(centre), centre).length(), 0, 1e-9);

  // At 1.1 zooming out gives the identity.
  EXPECT_TRUE(zoom::zoomOut(in, window).isIdentity());

  // From 1.331, panned off centre, the scene point under the centre stays.
  QTransform deep = zoom::zoomIn(zoom::zoomIn(in, window), window);
  deep = deep * QTransform::fromTranslate(-123.25, 57.5);
  ASSERT_NEAR(zoom::maxAxisScale(deep), 1.331, 1e-12);
  const QPointF scene = deep.inverted().map(centre);
  const QTransform out = zoom::zoomOut(deep, window);
  EXPECT_NEAR(zoom::maxAxisScale(out), 1.21, 1e-12);
  EXPECT_NEAR(QLineF(out.map(scene), centre).length(), 0, 1e-9);

  // Wheel zoom stops at the limits and keeps the point under the pointer.
  const QPointF pointer(300, 200);
  const QTransform capped = zoom::zoomAround(QTransform(), pointer, 100, 0.5, 5);
  EXPECT_NEAR(zoom::maxAxisScale(capped), 5, 1e-12);
  EXPECT_NEAR(QLineF(capped.map(pointer), pointer).length(), 0, 1e-9);
  EXPECT_NEAR(zoom::maxAxisScale(zoom::zoomAround(QTransform(), pointer, 0.01, 0.5, 5)), 0.5,
              1e-12);
}

class CommonViewsTest : public ::testing::Test {
 protected:
  CommonViewsTest() {
    clock.advance(24h);
    vorna::internal::resetCommonUtilState();
    vorna::internal::resetUiState();
  }
  ~CommonViewsTest() override {
    vorna::internal::resetUiState();
    vorna::internal::resetCommonUtilState();
  }

  tulo::ManualClock clock;
  tulo::ScopedClock clockScope{clock};
  app_test::CommonViewsHarness harness;
};

TEST_F(CommonViewsTest, RotateLoadingImageTurnsOnTheEngineClockAndStopsWhenRemoved) {
  QWidget host;
  host.resize(64, 64);
  auto* image = new vorna::RotateLoadingImage(
      ":/vorna_video_paly/assets/images/video_player/courseware_pic_loading.png", 2000, &host);
  image->resize(32, 32);
  host.show();
  ASSERT_TRUE(image->isAnimating());
  EXPECT_NEAR(image->turn(), 0, 1e-9);
  clock.advance(1000ms);
  EXPECT_NEAR(image->turn(), 0.5, 1e-9);
  clock.advance(1000ms);
  EXPECT_NEAR(std::min(image->turn(), 1 - image->turn()), 0, 1e-9);  // one full turn
  clock.advance(500ms);
  EXPECT_NEAR(image->turn(), 0.25, 1e-9);  // and on again

  // The turn drawn: the bright arc of the picture moves with it.
  const QImage before = image->grab().toImage();
  clock.advance(500ms);
  EXPECT_NE(image->grab().toImage(), before);

  const std::size_t withTurn = clock.pendingTimerCount();
  image->hide();
  EXPECT_FALSE(image->isAnimating());
  EXPECT_LT(clock.pendingTimerCount(), withTurn);
  image->show();
  EXPECT_TRUE(image->isAnimating());
  delete image;
  EXPECT_LT(clock.pendingTimerCount(), withTurn);
}

TEST_F(CommonViewsTest, ImageEditToolItemHoversWithATooltipBelowAndTaps) {
  QWidget window;
  window.resize(200, 120);
  int taps = 0;
  auto* item = new vorna::ImageEditToolItem(
      "复制", ":/vorna_video_paly/assets/images/video_player/video_image_zoom_in.svg",
      [&] { ++taps; }, &window);
  item->move(40, 30);
  window.show();
  EXPECT_EQ(item->size(), QSize(22, 22));
  const QImage resting = item->grab().toImage();

  QEnterEvent enter(QPointF(5, 5), QPointF(45, 35), QPointF(45, 35));
  QApplication::sendEvent(item, &enter);
  ASSERT_TRUE(item->hovered());
  QLabel* tip = item->tooltipLabel();
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(tip->text(), "复制");
  EXPECT_TRUE(tip->isVisible());
  EXPECT_GE(tip->y(), 30 + 22);                           // below the button
  EXPECT_NEAR(tip->geometry().center().x(), 40 + 11, 1);  // centred on it
  EXPECT_NE(item->grab().toImage(), resting);             // the border brightened

  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(item, &leave);
  EXPECT_FALSE(item->hovered());
  EXPECT_EQ(item->tooltipLabel(), nullptr);
  EXPECT_EQ(item->grab().toImage(), resting);

  QTest::mouseClick(item, Qt::LeftButton, {}, QPoint(11, 11));
  EXPECT_EQ(taps, 1);
  QTest::mousePress(item, Qt::LeftButton, {}, QPoint(11, 11));
  QTest::mouseRelease(item, Qt::LeftButton, {}, QPoint(60, 11));  // released outside
  EXPECT_EQ(taps, 1);
}

// The tip lives in the window, beside the tool's own parents. When the
// window hides, Qt walks its children and, as it hides the widget the
// pointer last moved over, tells the widget now under the pointer (the
// tool) that the pointer came in: the tool's tip changes in the middle of
// that walk, which still holds the tip it had.
TEST_F(CommonViewsTest, ImageEditToolItemEnteredWhileItsWindowHides) {
  QWidget window;
  window.resize(200, 120);
  auto* other = new QWidget(&window);
  other->setGeometry(0, 0, 20, 20);
  auto* toolbox = new QWidget(&window);
  toolbox->setGeometry(20, 20, 100, 60);
  auto* item = new vorna::ImageEditToolItem(
      "复制", ":/vorna_video_paly/assets/images/video_player/video_image_zoom_in.svg", [] {},
      toolbox);
  item->move(20, 10);
  window.show();
  // The pointer moved last over the other widget; the tool shows its tip
  // (as when the pointer is on it while a viewer above closes).
  QEnterEvent into(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QApplication::sendEvent(window.windowHandle(), &into);
  QTest::mouseMove(window.windowHandle(), QPoint(5, 5));
  QCursor::setPos(window.mapToGlobal(QPoint(51, 41)));
  QEnterEvent enter(QPointF(11, 11), QPointF(51, 41), window.mapToGlobal(QPointF(51, 41)));
  QApplication::sendEvent(item, &enter);
  const QPointer<QLabel> tip = item->tooltipLabel();
  ASSERT_NE(tip, nullptr);
  bool hiding = false;
  bool goneWhileHiding = false;
  QObject::connect(tip, &QObject::destroyed, [&] { goneWhileHiding = hiding; });

  hiding = true;
  window.hide();
  hiding = false;
  EXPECT_FALSE(goneWhileHiding);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(tip.isNull());  // replaced, and gone once the walk is over
}

const QStringList kCourseOptions{"无法提取",   "重复截图", "重要页缺失",   "涂画内容多",
                                 "页面不清晰", "空白页",   "语言类型不对", "内容侵权违规"};

class FeedbackPanelTest : public CommonViewsTest {
 protected:
  FeedbackPanelTest() { harness.buildWindow(1000, 600); }

  // Opens a panel over the window; the returned flag is set when it closes.
  std::shared_ptr<bool> open(FeedbackPanel::Options options) {
    auto done = std::make_shared<bool>(false);
    track(FeedbackPanel::show(harness.home(), std::move(options)), done);
    return done;
  }
  FeedbackPanel::Options options(double right = 0) {
    FeedbackPanel::Options o;
    o.title = "请选择需要反馈的课件问题";
    o.width = 338;
    o.bottom = 48;
    o.right = right;
    o.options = kCourseOptions;
    o.onSubmit = [this](const QStringList& selected) { submitted.push_back(selected); };
    return o;
  }
  FeedbackPanel* panel() { return harness.top<FeedbackPanel>(); }
  QWidget* cell(const QString& text) {
    for (auto* cell : panel()->grid()->findChildren<QWidget*>("feedbackOption")) {
      if (cell->accessibleName() == text) return cell;
    }
    return nullptr;
  }
  void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
  }

  std::vector<QStringList> submitted;
};

TEST_F(FeedbackPanelTest, GridAndCardLayout) {
  EXPECT_EQ(FeedbackPanel::gridHeight(7), 108);
  EXPECT_EQ(FeedbackPanel::gridHeight(8), 108);
  EXPECT_EQ(FeedbackPanel::gridHeight(9), 108);
  EXPECT_EQ(FeedbackPanel::gridHeight(10), 144);
  EXPECT_DOUBLE_EQ(FeedbackPanel::cellWidth(338), 100);

  struct Case {
    double right;
    int rightGap;
  };
  for (const Case c : {Case{0, 8}, Case{354, 362}}) {
    SCOPED_TRACE(c.right);
    auto closed = open(options(c.right));
    ASSERT_NE(panel(), nullptr);
    const QRect card = panel()->card()->geometry();
    EXPECT_EQ(panel()->size(), QSize(1000, 600));  // fills the window
    EXPECT_EQ(1000 - (card.x() + card.width()), c.rightGap);
    EXPECT_EQ(600 - (card.y() + card.height()), 48);
    EXPECT_EQ(card.width(), 338);
    EXPECT_EQ(panel()->grid()->height(), 108);
    // Cells of 100 x 28, 7 px between columns and 8 px between rows.
    EXPECT_EQ(cell("无法提取")->geometry(), QRect(0, 0, 100, 28));
    EXPECT_EQ(cell("重复截图")->geometry(), QRect(107, 0, 100, 28));
    EXPECT_EQ(cell("涂画内容多")->geometry(), QRect(0, 36, 100, 28));
    EXPECT_EQ(panel()->submitButton()->size(), QSize(72, 40));
    // A tap outside the card closes it without a report.
    QTest::mouseClick(panel(), Qt::LeftButton, {}, QPoint(20, 20));
    harness.stats();
    EXPECT_TRUE(*closed);
    EXPECT_TRUE(submitted.empty());
  }
  EXPECT_THAT(harness.observer->events,
              ElementsAre("push PageRoute /", "push DialogRoute", "pop DialogRoute",
                          "push DialogRoute", "pop DialogRoute"));
}

TEST_F(FeedbackPanelTest, SubmitHandsOverTheTicksInOrderOnlyWhenSomethingIsTicked) {
  auto closed = open(options());
  ASSERT_NE(panel(), nullptr);
  const QImage dimmed = panel()->submitButton()->grab().toImage();

  // Nothing ticked: the button is inert and the panel stays.
  click(panel()->submitButton());
  EXPECT_TRUE(submitted.empty());
  ASSERT_NE(panel(), nullptr);

  // Ticking and unticking leaves it empty and dimmed again.
  click(cell("空白页"));
  EXPECT_THAT(panel()->selected(), ElementsAre("空白页"));
  EXPECT_NE(panel()->submitButton()->grab().toImage(), dimmed);
  click(cell("空白页"));
  EXPECT_TRUE(panel()->selected().isEmpty());
  EXPECT_EQ(panel()->submitButton()->grab().toImage(), dimmed);
  click(panel()->submitButton());
  EXPECT_TRUE(submitted.empty());

  // A tap on the card between its controls keeps it open.
  QTest::mouseClick(panel()->card(), Qt::LeftButton, {}, QPoint(4, 4));
  ASSERT_NE(panel(), nullptr);

  click(cell("页面不清晰"));
  click(cell("无法提取"));
  click(cell("内容侵权违规"));
  click(panel()->submitButton());
  ASSERT_EQ(submitted.size(), 1u);
  EXPECT_THAT(submitted[0], ElementsAre("页面不清晰", "无法提取", "内容侵权违规"));
  harness.stats();
  EXPECT_TRUE(*closed);
  EXPECT_EQ(panel(), nullptr);
  EXPECT_EQ(vorna::Toast::message(), "反馈已提交");
}

class UiStateTest : public CommonViewsTest {
 protected:
  UiStateTest() { manager->bizArgs.emplace(vorna::JsonMap{{"file_id", "f1"}, {"file_type", "video"}}); }

  void setWindow(WindowStyle style, PanelState panel) {
    harness.stores.store()->appState.window.windowStyle = style;
    harness.stores.store()->appState.window.panelState = panel;
  }
  // Name and time spent of each panel report.
  std::vector<std::pair<std::string, double>> reports() {
    std::vector<std::pair<std::string, double>> found;
    for (const auto& sent : harness.stats()) {
      EXPECT_EQ(sent.event, "fact.event");
      found.emplace_back(sent.name, sent.data.value("time_consuming", -1.0));
    }
    return found;
  }

  app_test::VideoManagerScope manager;
};

TEST_F(UiStateTest, PanelChangesReportTheTimeSpent) {
  (void)vorna::store();
  setWindow(WindowStyle::panel, PanelState::series);
  UiState::onPanelChange(PanelState::document, PanelState::series);
  EXPECT_TRUE(reports().empty());
  clock.advance(1500ms);
  UiState::onPanelChange(PanelState::course, PanelState::document);
  auto sent = harness.stats();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "ai_summary_close");
  const vorna::Json& data = sent[0].data;
  EXPECT_EQ(data.value("c", ""), "ai_summary");
  EXPECT_EQ(data.value("d", ""), "close");
  EXPECT_EQ(data.value("file_id", ""), "f1");
  ASSERT_TRUE(data["time_consuming"].is_number_float());
  EXPECT_DOUBLE_EQ(data["time_consuming"].get<double>(), 1500.0);
  EXPECT_DOUBLE_EQ(UiState::documentPanelOpenTime(), -1.0);
  EXPECT_DOUBLE_EQ(UiState::coursePanelOpenTime(), vorna::CommonUtil::currentTimeMillis());

  // To the series panel: the courseware's time goes out, nothing is timed.
  clock.advance(250ms);
  UiState::onPanelChange(PanelState::series, PanelState::course);
  EXPECT_DOUBLE_EQ(UiState::documentPanelOpenTime(), -1.0);
  EXPECT_DOUBLE_EQ(UiState::coursePanelOpenTime(), -1.0);
  clock.advance(1s);
  setWindow(WindowStyle::normal, PanelState::series);
  UiState::onPanelClose();
  EXPECT_THAT(reports(), ElementsAre(std::pair<std::string, double>("ai_summary_close", 1500),
                                     std::pair<std::string, double>("ai_ppt_close", 250)));
}

TEST_F(UiStateTest, WindowCloseReportsTheOpenPanelOnlyInPanelStyle) {
  (void)vorna::store();
  struct Case {
    WindowStyle style;
    PanelState panel;
    std::vector<std::pair<std::string, double>> expected;
  };
  const Case cases[] = {
      {WindowStyle::panel, PanelState::course, {{"ai_ppt_close", 700}}},
      {WindowStyle::panel, PanelState::document, {{"ai_summary_close", 700}}},
      {WindowStyle::normal, PanelState::course, {}},
      {WindowStyle::pip, PanelState::course, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.style));
    harness.host.received.clear();
    setWindow(WindowStyle::panel, PanelState::series);
    UiState::onPanelChange(c.panel, PanelState::series);
    clock.advance(700ms);
    setWindow(c.style, c.panel);
    UiState::onWindowClose();
    EXPECT_EQ(reports(), c.expected);
    if (c.style == WindowStyle::panel) {
      // A second close right after the first sends nothing.
      UiState::onPanelClose();
      UiState::onWindowClose();
      EXPECT_EQ(reports(), c.expected);
    }
    UiState::onPanelChange(PanelState::series, c.panel);  // clears what is left
    app_test::FakeDesktopHost::spin();
    harness.host.received.clear();
  }
}

TEST_F(UiStateTest, ARecordingScopeTakesThePlaceOfTheBuiltInSteps) {
  // A recording scope takes the place of the real steps and gives them back.
  {
    app_test::UiStateScope recording;
    UiState::onPanelChange(PanelState::document, PanelState::series);
    EXPECT_EQ(recording.panelChanges.size(), 1u);
  }
  EXPECT_DOUBLE_EQ(UiState::documentPanelOpenTime(), 0.0);  // untouched while recorded
  UiState::onPanelChange(PanelState::document, PanelState::series);
  EXPECT_GT(UiState::documentPanelOpenTime(), 0.0);
}

TEST_F(UiStateTest, AgreementFlagTellsEveryObserverOncePerChange) {
  auto& flag = UiState::isAiProtocolAgreed();
  EXPECT_FALSE(flag.value());
  std::vector<bool> first;
  std::vector<bool> second;
  auto a = flag.observe([&](bool value) { first.push_back(value); });
  auto b = flag.observe([&](bool value) { second.push_back(value); });
  flag.setValue(true);
  flag.setValue(true);
  EXPECT_TRUE(flag.value());
  EXPECT_THAT(first, ElementsAre(true));
  EXPECT_THAT(second, ElementsAre(true));
  b.reset();
  flag.setValue(false);
  EXPECT_THAT(first, ElementsAre(true, false));
  EXPECT_THAT(second, ElementsAre(true));
  {
    // An observer that goes away stops being told.
    auto c = flag.observe([&](bool value) { second.push_back(value); });
  }
  flag.setValue(true);
  EXPECT_THAT(second, ElementsAre(true));
}

}  // namespace
