// The courseware tab: the panel's views per state, the guide, the header,
// footer and toolbox, the slide list with its follow mode, offscreen on the
// manual clock in a 354 px window, with a store that records the thunks it
// is given, a fake desktop application for the statistics and the local
// note service for the export.

#include "vorna_video_paly/biz/courseware/courseware_panel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cloud_test_base.h"
#include "fake_desktop_host.h"
#include "fake_text_measurer.h"
#include "player_window.h"
#include "real_commands.h"
#include "recording_bridge_services.h"
#include "recording_startup.h"
#include "sent_statistics.h"
#include "tulo/error_zone.h"
#include "tulo/event_loop.h"
#include "tulo/message_hub.h"
#include "tulo/ui/binding.h"
#include "video_manager_faces.h"
#include "vorna_video_paly/biz/common/ui_state.h"
#include "vorna_video_paly/biz/courseware/course_actions.h"
#include "vorna_video_paly/biz/courseware/course_item_measure.h"
#include "vorna_video_paly/biz/courseware/course_state.h"
#include "vorna_video_paly/biz/courseware/courseware_content.h"
#include "vorna_video_paly/biz/courseware/courseware_controls.h"
#include "vorna_video_paly/biz/courseware/courseware_list_item.h"
#include "vorna_video_paly/bridge/bridge.h"
#include "vorna_video_paly/component/fixed_mouse_region.h"
#include "vorna_video_paly/component/indexed_list/indexed_list.h"
#include "vorna_video_paly/component/popover/pop_menu.h"
#include "vorna_video_paly/component/toast/toast.h"
#include "vorna_video_paly/my_app.h"
#include "vorna_video_paly/screens/screens.h"
#include "vorna_video_paly/store/actions.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/app_path.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/widgets/video_paly/video_main_panel.h"

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using vorna::Json;
using vorna::JsonMap;
namespace course = vorna::course;
using course::CoursePanelState;

// --- Plain rules ---------------------------------------------------------

QFont pinnedFont() {
  // Text heights and line breaks depend on the font, so the family and pixel size are fixed here
  // instead of taken from the machine's default.
  QFont font("DejaVu Sans");
  font.setPixelSize(12);
  return font;
}

// Checks the measure that sizes a list row before the row exists: line count, long or not, both
// heights and the shortened text.
TEST(CourseItemMeasures, LinesShortTextAndHeights) {
  // The measurer must be in scope while the measures are taken; it replaces real font metrics,
  // which is what makes the exact heights below possible.
  app_test::TextMeasurerScope measurer;                        // 12 px per character at 12 px
  const std::string third = "abcdefghijklmnopqrstuvwxyz0123";  // 30 characters: 360 px at 12
  struct Case {
    std::string summary;
    int lineCount;
    bool isLong;
    double collapsed;
    double expanded;
    std::string shortText;
  };
  // The heights fit 17.5 px per line: two lines give 166 + 35 + 10 = 211, and four expanded lines
  // give 166 + 70 + 10 plus 22 more for a long text. Blank lines count, so the second case has
  // five lines. Its short text is the first three lines without dots, because its third line fits;
  // the first case has its third line cut. An empty summary adds nothing to the 166.
  const Case cases[] = {
      {"one\ntwo\n" + third + "\nfour", 4, true, 227, 166 + 70 + 10 + 22,
       "one\ntwo\nabcdefghijklmn..."},
      {"one\n\ntwo\n\nthree", 5, true, 227, 166 + 87.5 + 10 + 22, "one\n\ntwo"},
      {"", 0, false, 166, 166, ""},
      {"one\ntwo", 2, false, 211, 211, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.summary);
    const auto measure = course::CourseItemMeasure::of(c.summary, pinnedFont());
    EXPECT_EQ(measure.lineCount, c.lineCount);
    EXPECT_EQ(measure.isLong, c.isLong);
    EXPECT_DOUBLE_EQ(measure.itemHeight(false), c.collapsed);
    EXPECT_DOUBLE_EQ(measure.itemHeight(true), c.expanded);
    EXPECT_EQ(measure.shortText, c.shortText);
  }
}

// Dashes are 2 px high and 6 px apart, measured from the bottom edge: for a height of 20 the first
// top is 20 - 2 = 18, then 12 and 6. The next would be at 0 and is left out, which is also why a
// height of 2 yields no dash.
TEST(CourseItemMeasures, DashesAreLaidFromTheBottomUp) {
  std::vector<double> tops;
  for (const QRectF& dash : course::DashPainter{}.dashes(20)) {
    tops.push_back(dash.top());
    EXPECT_DOUBLE_EQ(dash.width(), 1);
    EXPECT_DOUBLE_EQ(dash.height(), 2);
  }
  EXPECT_THAT(tops, ElementsAre(18, 12, 6));
  EXPECT_TRUE(course::DashPainter{}.dashes(2).empty());
}

// Builds a slide whose file id and preview address derive from its id: "3" gives "f3" and "p3". An
// empty id leaves both empty, which is how the tests describe a slide still being inserted.
course::CourseNodePtr slide(std::string id, int startSeconds, std::string download = "d",
                            int risk = 0, std::string summary = "") {
  auto node = std::make_shared<course::CourseNode>();
  node->id = id;
  node->fid = id.empty() ? "" : "f" + id;
  node->start = std::chrono::seconds(startSeconds);
  node->previewUrl = id.empty() ? "" : "p" + id;
  node->downloadUrl = std::move(download);
  node->riskType = risk;
  node->summary = std::move(summary);
  return node;
}

// The preview list drops some slides, so the index of the chosen slide must be recounted in the
// filtered list while the names keep the numbers of the full list.
TEST(CoursePreview, OnlySlidesWithADownloadAndNoRiskNamedByTheirPosition) {
  std::vector<course::CourseNodePtr> nodes = {slide("1", 0), slide("2", 10, ""), slide("3", 20),
                                              slide("4", 30), slide("5", 40)};
  // Slide 2 has no download address and is dropped, leaving 1, 3, 4 and 5. The chosen nodes[3] is
  // slide 4, at index 3 in the full list and index 2 in the filtered one.
  auto [items, index] = course::coursePreviewItems(nodes, nodes[3], "lecture");
  EXPECT_EQ(index, 2);
  std::vector<std::string> names;
  for (const auto& item : items) names.push_back(item.name.toStdString());
  EXPECT_THAT(names,
              ElementsAre("lecture_课件_1", "lecture_课件_3", "lecture_课件_4", "lecture_课件_5"));
  EXPECT_EQ(items[1].url, "d");
  EXPECT_EQ(items[1].previewUrl, "p3");

  // The nodes are shared pointers, so this changes the slide already in the list. With slide 3 at
  // risk as well, slides 1, 4 and 5 remain.
  nodes[2]->riskType = 3;
  EXPECT_EQ(course::coursePreviewItems(nodes, nodes[3], "x").first.size(), 3u);
}

// Copying and full screen have separate conditions: a missing download address blocks full screen
// but not copying, a slide without ids blocks copying but not full screen, and a risk blocks both.
TEST(CoursePreview, ToolboxFlagsFollowTheSlide) {
  struct Case {
    course::CourseNodePtr node;
    bool canCopy;
    bool canFullScreen;
  };
  const Case cases[] = {
      {slide("1", 0), true, true},
      {slide("1", 0, ""), true, false},
      {slide("1", 0, "d", 3), false, false},
      {slide("", 0), false, true},
  };
  for (const Case& c : cases) {
    // The trace names the case by id, download address and risk, since three of the four cases
    // share the id "1".
    SCOPED_TRACE(c.node->id + "/" + c.node->downloadUrl + "/" + std::to_string(c.node->riskType));
    EXPECT_EQ(course::canCopyNode(*c.node), c.canCopy);
    EXPECT_EQ(course::canFullScreenNode(*c.node), c.canFullScreen);
  }
}

// A slide can meet several conditions at once, so the order of the checks decides which tile it
// gets.
TEST(CourseTiles, TheRulesApplyInOrder) {
  // This slide lacks a preview address too, yet it must show as inserting and not as a failed
  // upload.
  auto inserting = slide("", 0);
  auto risky = slide("1", 0, "d", 3);
  // Without a file id the slide would also resemble one being inserted; the risk tile has to win.
  risky->fid.clear();
  auto noPreview = slide("1", 0);
  noPreview->previewUrl.clear();
  using Tile = course::CoursePicture::Tile;
  EXPECT_EQ(course::CoursePicture::tileOf(*inserting), Tile::inserting);
  EXPECT_EQ(course::CoursePicture::tileOf(*risky), Tile::risk);
  EXPECT_EQ(course::CoursePicture::tileOf(*noPreview), Tile::uploadFailed);
  EXPECT_EQ(course::CoursePicture::tileOf(*slide("1", 0)), Tile::none);
}

// --- Widgets -------------------------------------------------------------

// The recording store with the real store's state: records the thunks it
// is given; runs only those named in `passed`, and counts those still
// running, so that a test ends only after them: they hold this store and run
// on the test's clock.
std::shared_ptr<app_test::RecordingStore> courseStore() {
  // The list of thunks allowed to run is engaged but empty, so at first thunks are recorded and
  // not run. A test adds a name to it when it needs the real effect, as the export test does.
  auto store = std::make_shared<app_test::RecordingStore>();
  store->realState = true;
  store->passed.emplace();
  return store;
}

// The kit's video manager without statistic arguments (the panel's fixture
// hands its commands and readings to the real manager over a stubbed player).
std::shared_ptr<app_test::FakeVideoManager> coursePanelVideoManager() {
  auto manager = std::make_shared<app_test::FakeVideoManager>();
  manager->bizArgs.emplace(vorna::JsonMap{});
  return manager;
}

// The side area standing for the course tab: the panel filling it.
class PanelHost final : public vorna::ScreenFactory {
 public:
  // Called when the window builds its video screen. The returned widget goes to the window, while
  // this factory keeps guarded pointers to the panel so that tests can reach it.
  std::unique_ptr<QWidget> createVideo() override {
    auto host = std::make_unique<QWidget>();
    host->setObjectName("CoursewareTestHost");
    host->setStyleSheet("#CoursewareTestHost { background: #1E1F24; }");
    // The host widget is the parent and therefore owns the panel; the pointer kept here turns null
    // when the window is destroyed.
    panel = new course::CoursewarePanel(host.get());
    // The host has no layout, so without this filter the panel would not follow the size of the
    // window.
    host->installEventFilter(&resizer);
    resizer.panel = panel;
    return host;
  }
  // Copies the host's size to the panel. It is a member of the factory and not a child of the
  // host, so the factory has to outlive the widget it watches.
  struct Resizer : QObject {
    bool eventFilter(QObject* watched, QEvent* event) override {
      // Qt sends the resize event after the geometry has changed, so the host's rect is already
      // the new one here.
      if (event->type() == QEvent::Resize && panel)
        panel->setGeometry(static_cast<QWidget*>(watched)->rect());
      // Returning false lets the host handle the event as well.
      return false;
    }
    QPointer<course::CoursewarePanel> panel;
  } resizer;
  QPointer<course::CoursewarePanel> panel;
};

// Stands in for the system cursor, which does not move offscreen. It starts far outside the window
// so that nothing counts as hovered until a test moves it.
class FakeCursor final : public vorna::CursorSeam {
 public:
  QPoint pos() const override { return at; }
  void setPos(QPoint position) override { at = position; }
  QPoint at{-1000, -1000};
};

// Fixture for the panel alone. Tests put state into the recording store, open the window, send
// events to the views and then read the views, the recorded thunks and the statistics that reached
// the fake desktop. The seams are global, so each one set in SetUp is put back in TearDown.
class CoursewarePanelTest : public app_test::CloudTestBase {
 protected:
  void SetUp() override {
    CloudTestBase::SetUp();
    vorna::internal::resetCommonUtilState();
    clock.advance(24h);
    ASSERT_TRUE(dir.isValid());
    previousFont = QGuiApplication::font();
    // Set before the window is built so that the widgets start out with the same font that the
    // measures use.
    QGuiApplication::setFont(pinnedFont());
    vorna::Bridge::setInstance(bridge);
    // The factory has to be in place before the first use of store() below, since the file
    // information must land in the recording store.
    vorna::Store::setFactory([this] { return recording; });
    manager.emplace(coursePanelVideoManager());
    // Listens on the manager created just above, so it must be created after it and released
    // before it.
    heard.emplace(manager->manager());
    vorna::ScreenFactory::setInstance(host);
    vorna::CursorSeam::setInstance(cursor);
    previousCache = vorna::appPath().cachePath;
    // Cached files go to a temporary directory that disappears with the fixture, so one test
    // cannot find what another has stored.
    vorna::appPath().cachePath = dir.filePath("cache").toStdString();
    vorna::UiState::isAiProtocolAgreed().setValue(false);
    vorna::Toast::setEnabled(true);
    vorna::UpdateFileInfoAction file;
    // The same id stands in the course detail built by content() and is expected in the body of
    // the export request.
    file.fid = "vf";
    file.fileName = "lecture.mp4";
    store().dispatch(file);
  }
  void TearDown() override {
    // Comes first because a running thunk still needs the store, the clock and the services that
    // are taken down below.
    EXPECT_TRUE(pumpUntil([&] { return recording->running == 0; })) << "a thunk still runs";
    // The window goes before the seams it uses, and the settle after it carries out the deletions
    // that its widgets have deferred.
    app.reset();
    settle();
    vorna::Toast::clear();
    vorna::Toast::setContext(nullptr);
    vorna::UiState::isAiProtocolAgreed().setValue(false);
    vorna::appPath().cachePath = previousCache;
    vorna::CursorSeam::setInstance(nullptr);
    vorna::ScreenFactory::setInstance(nullptr);
    heard.reset();
    manager.reset();
    vorna::Store::setFactory(nullptr);
    vorna::Bridge::setInstance(nullptr);
    QGuiApplication::setFont(previousFont);
    vorna::internal::resetCommonUtilState();
    // Drops the scripted answers and recorded requests, so that the next test's request count
    // starts from zero.
    noteCloud().reset();
    CloudTestBase::TearDown();
  }

  vorna::Store& store() { return vorna::store(); }
  // Lets queued work finish without advancing the clock. Handling one event may post another,
  // hence several rounds. Deferred deletions are sent explicitly because processEvents does not
  // carry them out when called outside an event loop.
  void settle() {
    for (int round = 0; round < 3; ++round) {
      tulo::drainPostedEvents();
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  // Dispatches an action and settles, so that on return the views already reflect the new state.
  template <class A>
  void dispatch(A action) {
    store().dispatch(std::move(action));
    settle();
  }
  // Leaving errorMsg unset differs from passing an empty text: unset lets a view fall back to its
  // default message, while an empty one is shown as empty.
  void setState(CoursePanelState state, std::optional<std::string> errorMsg = std::nullopt) {
    course::CourseUpdateAction update;
    update.panelState = state;
    update.errorMsg = std::move(errorMsg);
    dispatch(update);
  }
  // Sets the support record that the guide and the generating view read. With needGrant the guide
  // shows the agreement box; without it there is no box.
  void support(bool needGrant, std::string taskMsg = "") {
    course::CourseSupport record;
    record.isSupport = true;
    record.showTab = true;
    // Zero means that the user's agreement is still needed.
    record.grantStatus = needGrant ? 0 : 1;
    record.task = course::CourseTask{};
    record.task->taskId = "t1";
    record.task->msg = std::move(taskMsg);
    course::CourseUpdateAction update;
    update.support = record;
    dispatch(update);
  }
  // The courseware content with `nodes`.
  void content(std::vector<course::CourseNodePtr> nodes, bool regenerating = false) {
    // A new data object is made on each call, but the slides inside are the caller's own objects,
    // so what the views store on a slide survives a second call with the same nodes.
    auto data = std::make_shared<course::CourseData>();
    data->task = course::CourseTask{};
    data->task->status = 2;
    data->task->taskId = "t1";
    data->detail = course::CourseDetail{};
    data->detail->videoFid = "vf";
    data->detail->courseId = "c1";
    data->detail->detailList = std::move(nodes);
    course::CourseUpdateAction update;
    update.data = data;
    update.panelState = CoursePanelState::content;
    update.regenerating = regenerating;
    dispatch(update);
  }
  // Ids count from 1 while indexes count from 0, and slide i starts at i * gapSeconds. With the
  // default gap, index 9 has id "10" and covers the time from 90 s up to 100 s.
  static std::vector<course::CourseNodePtr> slides(int count, int gapSeconds = 10) {
    std::vector<course::CourseNodePtr> out;
    for (int i = 0; i < count; ++i) out.push_back(slide(std::to_string(i + 1), i * gapSeconds));
    return out;
  }
  // Opens the window, which creates the panel through PanelHost. State dispatched earlier is
  // already in the store when the panel is first built; state dispatched later reaches it as a
  // change.
  course::CoursewarePanel& showPanel(QSize size = {354, 700}) {
    app = app_test::openPlayerWindow(store(), size);
    vorna::Toast::setContext(app.get());
    settle();
    EXPECT_NE(host->panel, nullptr);
    return *host->panel;
  }
  // Valid only while the panel is in the content state, because other states have another view.
  // Callers may keep the reference as long as the panel state does not change.
  course::CoursewareContent& shownContent() {
    auto* view = host->panel->content();
    EXPECT_NE(view, nullptr);
    return *view;
  }
  static void mouse(QWidget* target, QEvent::Type type, QPointF at) {
    // Qt reports the buttons still held after the event, so a press carries the left button and a
    // release carries none.
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
    QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
  }
  // Sends the events straight to the target, even if another widget covers it. Use clickWindowAt
  // when the covering widget matters.
  void click(QWidget* target) {
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    mouse(target, QEvent::MouseButtonPress, at);
    mouse(target, QEvent::MouseButtonRelease, at);
    settle();
  }
  // A click at a point of the window, delivered to the view under it.
  void clickWindowAt(QPoint at) {
    // Looks up the topmost child at the point, as a real click would, so a mask lying over a
    // button receives the click.
    QWidget* under = app->childAt(at);
    ASSERT_NE(under, nullptr);
    const QPointF local = under->mapFrom(app.get(), QPointF(at));
    mouse(under, QEvent::MouseButtonPress, local);
    mouse(under, QEvent::MouseButtonRelease, local);
    settle();
  }
  // Moves the fake cursor before sending the event, so that code asking for the cursor position
  // during the event sees it over the target.
  void enter(QWidget* target) {
    cursor->at = target->mapToGlobal(target->rect().center());
    QEnterEvent event(QPointF(1, 1), QPointF(1, 1), target->mapToGlobal(QPointF(1, 1)));
    QCoreApplication::sendEvent(target, &event);
    settle();
  }
  // By default the cursor ends up far away. Passing a point describes a move to another view, such
  // as from the export entry into its menu.
  void leave(QWidget* target, QPoint to = {-1000, -1000}) {
    cursor->at = to;
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(target, &event);
    settle();
  }
  // An angle of -120 is one wheel notch downwards. The pixel delta is left null, so a scroll has
  // to be worked out from the angle.
  void wheel(QWidget* target, int angle = -120) {
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(target, &event);
    settle();
  }
  // The data of the statistics sent as `event` named `arg1`.
  std::vector<Json> sent(const std::string& event, const std::string& arg1) {
    // Statistics travel over the message hub to the fake desktop; they can be read only after its
    // side has been given a turn.
    app_test::FakeDesktopHost::spin();
    settle();
    return app_test::sentData(host_, event, arg1);
  }
  // Adds the prefix that the courseware statistics share. The exposure for returning to the
  // playing position has another prefix, so tests read that one through sent().
  std::vector<Json> exposures(const std::string& name) {
    return sent("fact.exposure", "ai_ppt_" + name);
  }
  std::vector<Json> clicks(const std::string& name) { return sent("fact.click", "ai_ppt_" + name); }
  std::vector<std::string> errorTypes() {
    std::vector<std::string> out;
    // An exposure without an error type shows up as an empty string instead of being dropped, so
    // it would still break an exact comparison.
    for (const Json& data : exposures("error")) out.push_back(data.value("error_type", ""));
    return out;
  }
  // The views' classes have no meta-object: findChildren alone would give
  // every widget.
  template <class T>
  static std::vector<T*> all(QWidget* root) {
    std::vector<T*> out;
    for (QWidget* child : root->findChildren<QWidget*>()) {
      if (auto* found = dynamic_cast<T*>(child)) out.push_back(found);
    }
    return out;
  }
  static std::vector<std::string> labels(QWidget* root) {
    std::vector<std::string> out;
    for (auto* label : root->findChildren<QLabel*>()) {
      // isVisible is also false under a hidden parent, so texts of a hidden view are not listed.
      if (label->isVisible()) out.push_back(label->text().toStdString());
    }
    return out;
  }
  QImage grab(const char* name) {
    QImage picture = app->grab().toImage();
    // The picture is written only when the variable names a directory; no test compares pixels.
    if (const char* grabs = std::getenv("VEXO_GRAB_DIR"))
      picture.save(QString(grabs) + "/" + name + ".png");
    return picture;
  }

  QTemporaryDir dir;
  QFont previousFont;
  std::optional<std::string> previousCache;
  // Declared before the binding, the fake desktop and the bridge because they hold its two sides;
  // members are destroyed in reverse order, so the hub goes last among them.
  tulo::MessageHub hub;
  tulo::ui::ScopedBinding binding{tulo::ui::Binding{&hub.uiModuleSide(), nullptr, nullptr}};
  // Sits on the native side of the hub while the bridge below uses the UI side, so what the panel
  // sends arrives here as it would in the desktop application.
  app_test::FakeDesktopHost host_{hub.nativeSide()};
  std::shared_ptr<vorna::Bridge> bridge = std::make_shared<vorna::Bridge>(&hub.uiModuleSide());
  std::shared_ptr<app_test::RecordingStore> recording = courseStore();
  std::optional<app_test::RealCommandsScope> manager;
  std::optional<app_test::HeardSeeks> heard;
  std::shared_ptr<PanelHost> host = std::make_shared<PanelHost>();
  std::shared_ptr<FakeCursor> cursor = std::make_shared<FakeCursor>();
  // Gives the whole fixture the same fixed character widths as the measure test, which lets item
  // heights such as 227 be checked exactly.
  app_test::TextMeasurerScope measurer;
  std::unique_ptr<vorna::MyApp> app;
};

// Panel.

TEST_F(CoursewarePanelTest, EachPanelStateShowsItsView) {
  // The window is opened once and the panel goes through the states in place, so the panel
  // exposure is expected a single time.
  auto& panel = showPanel();
  EXPECT_EQ(exposures("panel").size(), 1u);
  struct Case {
    CoursePanelState state;
    std::optional<std::string> errorMsg;
    const char* view;
    std::string message;
    bool retry;
  };
  // Covers both the default texts and texts given with the state. An empty text for a task error
  // stays empty and still comes with the retry button.
  const Case cases[] = {
      {CoursePanelState::init, std::nullopt, "CourseInitView", "数据加载中...", false},
      {CoursePanelState::notSupport, std::nullopt, "CourseNotSupportView",
       "当前视频暂不支持提取课件", false},
      {CoursePanelState::notSupport, "不支持", "CourseNotSupportView", "不支持", false},
      {CoursePanelState::taskError, "", "CourseErrorView", "", true},
      {CoursePanelState::taskError, "失败了", "CourseErrorView", "失败了", true},
      {CoursePanelState::notNetwork, std::nullopt, "CourseErrorView", "网络异常，请稍后重试", true},
      {CoursePanelState::generateGuide, std::nullopt, "CourseGuideView", "", false},
      {CoursePanelState::content, std::nullopt, "CoursewareContent", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.view) + " " + c.message);
    // Through init, so that each case rebuilds.
    setState(CoursePanelState::init);
    // Two neighbouring cases can share a state and differ only in the message; without the step
    // through init the second would keep the first one's view.
    setState(c.state, c.errorMsg);
    ASSERT_NE(panel.view(), nullptr);
    EXPECT_EQ(panel.view()->objectName().toStdString(), c.view);
    EXPECT_EQ(panel.messageText().toStdString(), c.message);
    EXPECT_EQ(panel.retryButton() != nullptr, c.retry);
  }
  // A store change that keeps the panel state rebuilds nothing.
  const int builds = panel.builds();
  // The state is already content after the last case, so only the message differs here.
  setState(CoursePanelState::content, "other");
  EXPECT_EQ(panel.builds(), builds);
}

// Three sources can supply the text, and each step adds one of higher rank while those below it
// stay in the store.
TEST_F(CoursewarePanelTest, TheGeneratingTextIsTheDataTasksElseTheSupportTasksElseTheDefault) {
  auto& panel = showPanel();
  setState(CoursePanelState::generating);
  EXPECT_EQ(panel.messageText(), "AI课件生成中，预计需要5-20分钟");
  // Arrives while the panel is already generating; the text is checked only after leaving and
  // entering the state again, because the view is rebuilt on a state change.
  support(false, "排队中");
  setState(CoursePanelState::init);
  setState(CoursePanelState::generating);
  EXPECT_EQ(panel.messageText(), "排队中");
  auto data = std::make_shared<course::CourseData>();
  data->task = course::CourseTask{};
  data->task->msg = "生成中 30%";
  course::CourseUpdateAction update;
  update.data = data;
  // Bringing the data and init in one action leaves the old view, so the next change to generating
  // builds a new one that reads the data's task.
  update.panelState = CoursePanelState::init;
  dispatch(update);
  setState(CoursePanelState::generating);
  EXPECT_EQ(panel.messageText(), "生成中 30%");
}

TEST_F(CoursewarePanelTest, ErrorExposuresOnEveryStateChangeButNotAgainOnATabReturn) {
  auto& panel = showPanel();
  // A network error is reported as type "1" and a task error as type "2"; the same types are used
  // for retry clicks.
  setState(CoursePanelState::notNetwork);
  setState(CoursePanelState::taskError);
  EXPECT_THAT(errorTypes(), ElementsAre("1", "2"));
  // Same state with another message: the text may change but no new exposure is due.
  setState(CoursePanelState::taskError, "again");
  EXPECT_THAT(errorTypes(), ElementsAre("1", "2"));

  // Another tab and back: the panel stays, nothing is repeated.
  panel.hide();
  // The change arrives while the panel is hidden and again keeps the state, so neither it nor the
  // later show may report anything.
  setState(CoursePanelState::taskError, "still");
  panel.show();
  settle();
  EXPECT_THAT(errorTypes(), ElementsAre("1", "2"));
  EXPECT_EQ(exposures("panel").size(), 1u);
}

TEST_F(CoursewarePanelTest, RetryDispatchesThenReportsTheErrorType) {
  auto& panel = showPanel();
  for (auto [state, type] : {std::pair{CoursePanelState::notNetwork, "1"},
                             std::pair{CoursePanelState::taskError, "2"}}) {
    SCOPED_TRACE(type);
    setState(state);
    // Cleared so that the check below sees only what this click dispatched.
    recording->thunks.clear();
    click(panel.retryButton());
    // The thunk is recorded but not run, so the panel stays in the error state for the next steps.
    EXPECT_THAT(recording->thunks, ElementsAre("retryCourse"));
    const auto reported = clicks("err");
    // Reported clicks add up over both rounds of the loop, so the latest one belongs to this
    // state.
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back()["error_type"], type);
  }
}

// Guide.

TEST_F(CoursewarePanelTest, SubmitIsThrottledForOneAndAHalfSeconds) {
  // No agreement is needed here, so each click counts as a valid submit and only the throttle can
  // hold it back.
  support(false);
  auto& panel = showPanel();
  setState(CoursePanelState::generateGuide);
  EXPECT_EQ(panel.agreementCheck(), nullptr);
  click(panel.submitButton());
  clock.advance(1s);
  // One second after the first submit lies inside the 1.5 s; the third click comes at 2 s and
  // passes.
  click(panel.submitButton());
  EXPECT_EQ(recording->count("submitCourse"), 1);
  clock.advance(1s);
  click(panel.submitButton());
  EXPECT_EQ(recording->count("submitCourse"), 2);
  const auto reported = clicks("generation");
  // The throttle holds back the submit but not the statistic: three clicks give two submits and
  // three reports. State "0" stands for a guide without an agreement box.
  ASSERT_EQ(reported.size(), 3u);
  EXPECT_EQ(reported[0]["state"], "0");
}

// The box and the shared flag are tied in both directions. The reported state is "2" for a click
// with the box unticked and "1" with it ticked.
TEST_F(CoursewarePanelTest, TheAgreementMustBeTickedWhenNeeded) {
  support(true);
  auto& panel = showPanel();
  setState(CoursePanelState::generateGuide);
  ASSERT_NE(panel.agreementCheck(), nullptr);
  ASSERT_NE(panel.protocolLink(), nullptr);
  click(panel.submitButton());
  // A refused click only shows the toast. It does not start the submit throttle either, since the
  // click after ticking succeeds without the clock being advanced.
  EXPECT_EQ(recording->count("submitCourse"), 0);
  EXPECT_EQ(clicks("generation").back()["state"], "2");
  ASSERT_TRUE(vorna::Toast::shown());
  EXPECT_THAT(labels(vorna::Toast::entry()),
              testing::Contains("请先阅读并同意《Melvo网盘AI服务协议》"));

  // The flag ticked elsewhere (the AI page) ticks the box.
  vorna::UiState::isAiProtocolAgreed().setValue(true);
  // No action is dispatched in between, so the box has to follow the flag directly.
  EXPECT_TRUE(panel.agreementCheck()->checked());
  click(panel.submitButton());
  EXPECT_EQ(recording->count("submitCourse"), 1);
  EXPECT_EQ(clicks("generation").back()["state"], "1");

  // The box writes the flag.
  click(panel.agreementCheck());
  // The box was ticked, so a click clears it and the flag with it.
  EXPECT_FALSE(vorna::UiState::isAiProtocolAgreed().value());

  // The link asks the desktop application to open the agreement.
  click(panel.protocolLink());
  // The request reaches the desktop over the hub, so its side must run before the messages are
  // read.
  app_test::FakeDesktopHost::spin();
  settle();
  EXPECT_FALSE(host_.messagesOf("base_req").empty());
}

// Header and export menu.

TEST_F(CoursewarePanelTest, TheExportMenuFollowsTheHoverAndExportsTheChosenOption) {
  content(slides(3));
  showPanel();
  auto* entry = shownContent().header()->exportEntry();
  // Hovering opens the menu; no click is involved.
  enter(entry);
  ASSERT_NE(entry->popMenu(), nullptr);
  QWidget* shown = entry->popMenu()->entry();
  ASSERT_NE(shown, nullptr);
  // 72 px left of the entry, 4 px below it.
  const QPoint entryAt = entry->mapTo(app.get(), QPoint(0, 0));
  const QPoint menuAt = shown->mapTo(app.get(), QPoint(0, 0));
  // Both positions are taken in window coordinates, because the menu is not placed inside the
  // entry.
  EXPECT_EQ(menuAt, entryAt + QPoint(-72, entry->height() + 4));
  // Collected from the shown menu so that a row can be clicked by its index in the same order as
  // the names.
  std::vector<course::ExportOptionRow*> optionRows = all<course::ExportOptionRow>(shown);
  std::vector<std::string> rows;
  for (auto* row : optionRows) rows.push_back(row->accessibleName().toStdString());
  EXPECT_THAT(rows, ElementsAre("导出PDF", "导出PPT", "导出Word"));

  // Into the menu within 500 ms: it stays.
  leave(entry, shown->mapToGlobal(shown->rect().center()));
  enter(shown);
  // Exactly the closing delay has passed since the entry was left, so a close that was not
  // cancelled would take effect here.
  clock.advance(500ms);
  settle();
  EXPECT_EQ(entry->popMenu()->entry(), shown);
  // The open menu does not keep the entry highlighted: hover and menu are tracked separately.
  EXPECT_FALSE(entry->hovered());

  // A row click exports that option for the view model's fid; the menu stays.
  recording->passed->insert("exportCourse");
  // The second row is 导出PPT, and the request checked below carries type 3 for it. The row's index
  // is thus not the type that is sent.
  click(optionRows[1]);
  EXPECT_EQ(entry->popMenu()->entry(), shown);
  // The thunk now really runs and its request goes through the local service, so real events have
  // to be pumped until it arrives.
  ASSERT_TRUE(pumpUntil([&] { return noteCloud().requestCount() > 0; }));
  const auto request = noteCloud().requests().front();
  EXPECT_EQ(request.path, "/ai/courseware/export");
  const Json body = Json::parse(request.body);
  EXPECT_EQ(body["video_fid"], "vf");
  EXPECT_EQ(body["type"], 3);

  // Leaving the entry elsewhere closes the menu 500 ms later.
  enter(entry);
  QWidget* again = entry->popMenu()->entry();
  leave(entry);
  // One millisecond short of the delay the menu must still be there; the last millisecond then
  // closes it.
  clock.advance(499ms);
  settle();
  EXPECT_EQ(entry->popMenu()->entry(), again);
  clock.advance(1ms);
  settle();
  EXPECT_EQ(entry->popMenu()->entry(), nullptr);
}

// While the course is being regenerated the old slides stay in the view under a mask that keeps
// clicks from reaching them.
TEST_F(CoursewarePanelTest, TheRegenerateMaskTakesTheClicks) {
  content(slides(3), true);
  showPanel();
  auto& view = shownContent();
  ASSERT_TRUE(view.mask()->isVisible());
  QWidget* insert = view.header()->insertEntry();
  // Goes through the hit test on purpose: a click sent directly to the entry would pass the mask.
  clickWindowAt(insert->mapTo(app.get(), insert->rect().center()));
  EXPECT_TRUE(recording->thunks.empty());
  EXPECT_THAT(labels(view.mask()), testing::Contains("课件重新生成中..."));

  course::CourseUpdateAction done;
  // Only this field is set, so the panel state stays content and the view taken above remains
  // valid.
  done.regenerating = false;
  dispatch(done);
  EXPECT_FALSE(view.mask()->isVisible());
  clickWindowAt(insert->mapTo(app.get(), insert->rect().center()));
  EXPECT_THAT(recording->thunks, ElementsAre("insertCourseFrame"));
}

// Footer.

TEST_F(CoursewarePanelTest, FooterButtonsFollowTheListAndBackToTopJumpsToTheFirstSlide) {
  // Reads the labels from the footer on each call, because its items change with the list and the
  // scroll position.
  auto labelsOf = [](course::Footer* footer) {
    std::vector<std::string> out;
    for (auto* item : footer->items()) out.push_back(item->label().toStdString());
    return out;
  };
  // Without slides there is nothing to return to, so only the feedback button remains.
  content({});
  showPanel();
  EXPECT_THAT(labelsOf(shownContent().footer()), ElementsAre("效果反馈"));
  EXPECT_TRUE(shownContent().emptyView()->isVisible());

  content(slides(20));
  // Taken only after the slides have been dispatched, so the checks below concern the view that
  // shows them.
  auto& view = shownContent();
  EXPECT_THAT(labelsOf(view.footer()), ElementsAre("返回播放位置", "效果反馈"));
  // No position update with follow has come before, so already the first scroll counts as the
  // user's. After such an update the first one would be swallowed.
  view.list()->scrollBy(1000);  // the user scrolls: follow ends
  settle();
  EXPECT_FALSE(view.autoFollow());
  // The button for the top appears in front once the list is scrolled, so the positions of the
  // others shift by one.
  EXPECT_THAT(labelsOf(view.footer()), ElementsAre("返回顶部", "返回播放位置", "效果反馈"));
  const auto returnPlays = sent("fact.exposure", "ai_lecture_returnplay").size();
  EXPECT_EQ(returnPlays, 1u);

  // "返回顶部" jumps to the first slide and is not taken as a user scroll.
  click(view.footer()->items()[0]);
  // A jump made by the view moves the list too. It must not count as a user scroll: the flag for
  // it is cleared again, follow stays off and the exposure is not repeated.
  EXPECT_EQ(view.list()->offset(), 0);
  EXPECT_FALSE(view.programScroll());
  EXPECT_FALSE(view.autoFollow());
  EXPECT_EQ(sent("fact.exposure", "ai_lecture_returnplay").size(), returnPlays);
  EXPECT_EQ(clicks("top").size(), 1u);
  EXPECT_THAT(labelsOf(view.footer()), ElementsAre("返回播放位置", "效果反馈"));
}

TEST_F(CoursewarePanelTest, FeedbackStandsBesideTheNotePanelAndReportsTheTickedTexts) {
  vorna::WindowState window;
  // The options depend on the window state passed in, so the placement can be checked without a
  // window.
  auto options = course::courseFeedbackOptions(window);
  EXPECT_EQ(options.title, "请选择需要反馈的课件问题");
  EXPECT_EQ(options.width, 338);
  EXPECT_EQ(options.bottom, 48);
  EXPECT_EQ(options.right, 0);
  EXPECT_EQ(options.options.join("|"),
            "无法提取|重复截图|重要页缺失|涂画内容多|页面不清晰|空白页|语言类型不对|内容侵权违规");
  window.subPanelState = vorna::SubPanelState::note;
  // With the note panel open the dialog moves left by 354 px, so that it stands beside the note
  // panel instead of over it.
  EXPECT_EQ(course::courseFeedbackOptions(window).right, 354);
  // Calls the submit callback without showing a dialog. The texts are joined by commas in the
  // order they were given, not in the order of the option list.
  options.onSubmit({"空白页", "无法提取"});
  ASSERT_EQ(clicks("feedback_submit").size(), 1u);
  EXPECT_EQ(clicks("feedback_submit")[0]["feedback_content"], "空白页,无法提取");

  vorna::WindowStateUpdate note;
  note.subPanelState = vorna::SubPanelState::note;
  dispatch(vorna::internal::WindowStateUpdateAction(note));
  content({});
  showPanel();
  // Feedback is the last footer button in each of the footer's forms, so it is taken from the
  // back.
  click(shownContent().footer()->items().back());
  EXPECT_EQ(exposures("feedback").size(), 1u);
  vorna::FeedbackPanel* dialog = nullptr;
  // The dialog may become visible only some events later. It is searched for again in each round,
  // so no pointer from an earlier round is used.
  ASSERT_TRUE(pumpUntil([&] {
    settle();
    auto found = all<vorna::FeedbackPanel>(app.get());
    dialog = found.empty() ? nullptr : found.front();
    return dialog && dialog->isVisible();
  }));
  const QRect card(dialog->card()->mapTo(app.get(), QPoint(0, 0)), dialog->card()->size());
  // The distance from the card's right edge to the window's edge is the 354 px from the options
  // plus a further 8 px.
  EXPECT_EQ(app->width() - (card.x() + card.width()), 8 + 354);
}

// Follow mode.

TEST_F(CoursewarePanelTest, APositionInTheSameSlideNeitherRebuildsNorScrollsUnlessForced) {
  content(slides(20));
  showPanel();
  auto& view = shownContent();
  // The second argument asks the list to follow. At 95 s the playing slide is the one that starts
  // at 90 s, index 9.
  view.updateCoursewarePlayPos(95'000, true);  // slide 9
  EXPECT_EQ(view.currentIndex(), 9);
  const double offset = view.list()->offset();
  EXPECT_GT(offset, 0);
  EXPECT_TRUE(view.list()->isFullyVisible(9));
  const int refreshes = view.list()->refreshes();
  // 99 s still lies in slide 9, so an unforced update has nothing to do; both the refresh count
  // and the offset prove it.
  view.updateCoursewarePlayPos(99'000, true);
  EXPECT_EQ(view.list()->refreshes(), refreshes);
  EXPECT_EQ(view.list()->offset(), offset);

  // The user scrolls away: follow ends. A forced update without follow
  // highlights without scrolling; with follow it jumps back.
  view.list()->scrollBy(150);  // taken as the view's own (follow was set)
  view.list()->scrollBy(150);
  settle();
  // Ending follow also clears the highlight; -1 means no current slide.
  EXPECT_EQ(view.currentIndex(), -1);
  EXPECT_FALSE(view.list()->isFullyVisible(9));
  // Forced but without follow: the slide is the same as before, and still the highlight has to
  // come back.
  view.updateCoursewarePlayPos(99'000, false, true);
  EXPECT_EQ(view.currentIndex(), 9);
  // The two scrolls of 150 px remain in place; only the next call, with follow, returns to the old
  // offset.
  EXPECT_EQ(view.list()->offset(), offset + 300);
  view.updateCoursewarePlayPos(99'000, true, true);
  EXPECT_EQ(view.list()->offset(), offset);
}

TEST_F(CoursewarePanelTest, TheFirstUserScrollAfterBackToPlayingIsSwallowedAndTheSecondEndsFollow) {
  content(slides(20));
  showPanel();
  auto& view = shownContent();
  // The footer button asks the player for its position; 5 s lies in the first slide, which runs
  // from 0 to 10 s.
  manager->player().position = 5'000;  // slide 0, already fully visible
  click(view.footer()->items()[0]);  // 返回播放位置
  EXPECT_EQ(view.currentIndex(), 0);
  // The list does not have to move, yet the next scroll is still treated as the view's own. That
  // is why the first wheel step below does not end follow.
  EXPECT_EQ(view.list()->offset(), 0);
  EXPECT_EQ(clicks("playing").size(), 1u);

  wheel(view.list());
  EXPECT_TRUE(view.autoFollow());
  EXPECT_EQ(view.currentIndex(), 0);
  wheel(view.list());
  EXPECT_FALSE(view.autoFollow());
  EXPECT_EQ(view.currentIndex(), -1);
  const auto returnPlay = sent("fact.exposure", "ai_lecture_returnplay");
  ASSERT_EQ(returnPlay.size(), 1u);
  EXPECT_EQ(returnPlay[0], (Json{{"c", "function"}, {"d", "ai_lecture_returnplay"}}));

  // Follow on again, another user scroll within the second: not reported twice.
  view.updateCoursewarePlayPos(0, true);
  wheel(view.list());  // swallowed
  // This would end follow, but it comes within a second of the last user scroll that was handled.
  // The limit covers the handling as a whole, so follow stays on and not just the report is
  // missing.
  wheel(view.list());
  EXPECT_TRUE(view.autoFollow());
  EXPECT_EQ(sent("fact.exposure", "ai_lecture_returnplay").size(), 1u);
  // Just past the one second limit, so the next wheel step is handled and reported again.
  clock.advance(1001ms);
  wheel(view.list());
  EXPECT_FALSE(view.autoFollow());
  EXPECT_EQ(sent("fact.exposure", "ai_lecture_returnplay").size(), 2u);
}

TEST_F(CoursewarePanelTest, ProgressInTheOpenPanelHighlightsAndScrollsToThePlayingSlide) {
  content(slides(20));
  showPanel();
  auto& view = shownContent();
  // Progress arrives for the player as a whole; while the course tab is not open the list ignores
  // it.
  view.onDidUpdateProgress(150'000ms, 300s);
  EXPECT_EQ(view.currentIndex(), -1);  // the course panel is not open

  vorna::WindowStateUpdate open;
  // Both the panel style and the course tab are set before progress is expected to move the list.
  open.windowStyle = vorna::WindowStyle::panel;
  open.panelState = vorna::PanelState::course;
  dispatch(vorna::internal::WindowStateUpdateAction(open));
  view.onDidUpdateProgress(150'000ms, 300s);
  // With slides 10 s apart, 150 s is the start of slide 15, so a start time belongs to its own
  // slide and not to the one before.
  EXPECT_EQ(view.currentIndex(), 15);
  EXPECT_TRUE(view.list()->isFullyVisible(15));
  // Only rows near the visible part exist as widgets, so a non-null item also shows that the list
  // has scrolled there.
  ASSERT_NE(view.item(15), nullptr);
  EXPECT_TRUE(view.item(15)->isCurrent());
  grab("courseware_list_following");
}

TEST_F(CoursewarePanelTest, ASlideClickSeeksFromTheCoursePanel) {
  content(slides(3));
  showPanel();
  auto& view = shownContent();
  ASSERT_NE(view.item(1), nullptr);
  // The time label stands for the slide here: slide 1 starts at 10 s, which is the position sought
  // and the time named in the toast.
  click(view.item(1)->timeLabel());
  ASSERT_EQ(heard->seeks.size(), 1u);
  EXPECT_EQ(heard->seeks[0].first, 10);
  // The source of the seek travels with it, which lets listeners tell it from other seeks.
  EXPECT_EQ(heard->seeks[0].second, vorna::SeekFrom::courcePanel);
  ASSERT_TRUE(vorna::Toast::shown());
  EXPECT_THAT(labels(vorna::Toast::entry()), testing::Contains("已定位至 00:10"));
  EXPECT_EQ(clicks("seek").size(), 1u);
}

// Items.

TEST_F(CoursewarePanelTest, ExpandIsKeptOnTheSlideAndTheTimelineEndsAtBothEnds) {
  const std::string third = "abcdefghijklmnopqrstuvwxyz0123";
  auto nodes = slides(3);
  // Four lines with an overlong third one, the same text as in the measure test, so the heights
  // and the shortened text can be compared.
  nodes[1]->summary = "one\ntwo\n" + third + "\nfour";
  content(nodes);
  showPanel();
  auto& view = shownContent();
  auto* first = view.item(0);
  auto* middle = view.item(1);
  auto* last = view.item(2);
  ASSERT_TRUE(first && middle && last);
  // The first slide has no line above and the last none below; a slide in between has both.
  EXPECT_EQ(first->dashAbove(), nullptr);
  EXPECT_NE(first->dashBelow(), nullptr);
  EXPECT_EQ(last->dashBelow(), nullptr);
  EXPECT_NE(last->dashAbove(), nullptr);
  EXPECT_TRUE(first->summaryLabel()->isHidden());

  EXPECT_EQ(middle->height(), 227);
  EXPECT_EQ(middle->summaryText().toStdString(), "one\ntwo\nabcdefghijklmn...");
  ASSERT_NE(middle->expandControl(), nullptr);
  click(middle->expandControl());
  // The expanded state is kept on the slide and not on the widget, because rows are destroyed and
  // rebuilt as the list scrolls or changes.
  EXPECT_TRUE(nodes[1]->summaryExpanded);
  EXPECT_EQ(clicks("text").back()["click_pos"], "unfold");
  settle();
  // The item is fetched again because the refresh may have replaced the widget.
  EXPECT_EQ(view.item(1)->height(), 166 + 70 + 10 + 22);

  // The slide moves to another place: a new item, still expanded.
  auto moved = std::vector<course::CourseNodePtr>{slide("0", 0), nodes[0], nodes[1], nodes[2]};
  // A slide is put in front, so the expanded one moves from index 1 to 2. Its object is the same,
  // so the new row finds the flag set.
  content(moved);
  auto* again = shownContent().item(2);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, middle);
  EXPECT_TRUE(again->isExpanded());
  EXPECT_EQ(again->summaryText().toStdString(), nodes[1]->summary);
}

// Counts built rows instead of measuring time: the work has to depend on the height of the window
// and not on the length of the list.
TEST_F(CoursewarePanelTest, ALongListBuildsOnlyTheRowsOnScreen) {
  content(slides(200));
  showPanel();
  auto* list = shownContent().list();
  const int visible = int(list->visibleIndexes().size());
  EXPECT_GE(visible, 3);
  // One row beyond the visible ones is tolerated.
  EXPECT_LE(list->builds(), visible + 1);
  const int before = list->builds();
  list->jumpTo(150);
  settle();
  EXPECT_EQ(list->visibleIndexes().front(), 150);
  // The rows between the start and 150 are skipped; at most the newly visible ones are built.
  EXPECT_LE(list->builds() - before, int(list->visibleIndexes().size()));
  // Rows that went off screen must be gone as well, which needs the deferred deletions carried out
  // by the settle above.
  EXPECT_EQ(all<course::CoursewareListIem>(list).size(), list->visibleIndexes().size());
}

TEST_F(CoursewarePanelTest, ToolboxButtonsFollowTheSlide) {
  auto nodes = slides(5);
  nodes[1]->downloadUrl.clear();
  nodes[2]->riskType = 3;
  content(nodes);
  showPanel();
  auto& view = shownContent();
  // The toolbox shows only while the picture is hovered, so each reading starts by entering the
  // picture area.
  auto tipsOf = [&](int index) {
    auto* item = view.item(index);
    enter(item->pictureArea());
    EXPECT_TRUE(item->toolbox()->isVisible());
    std::vector<std::string> out;
    for (const QString& tip : item->toolbox()->tips()) out.push_back(tip.toStdString());
    return out;
  };
  // Matches the copy and full screen rules for slides; deleting is offered in each of the three
  // cases, even for a slide at risk.
  EXPECT_THAT(tipsOf(0), ElementsAre("删除此页", "复制图片", "全屏查看"));
  EXPECT_THAT(tipsOf(1), ElementsAre("删除此页", "复制图片"));
  EXPECT_THAT(tipsOf(2), ElementsAre("删除此页"));
  leave(view.item(2)->pictureArea());
  EXPECT_FALSE(view.item(2)->toolbox()->isVisible());

  enter(view.item(0)->pictureArea());
  click(view.item(0)->toolbox()->button("删除此页"));
  click(view.item(0)->toolbox()->button("复制图片"));
  // Both thunks are recorded but not run, so the slide and its toolbox are still there for the
  // next click.
  EXPECT_THAT(recording->thunks, ElementsAre("deleteCoursewareNode", "copyCoursewareNode"));
  click(view.item(0)->toolbox()->button("全屏查看"));
  EXPECT_EQ(clicks("fullscreen").size(), 1u);
}

TEST_F(CoursewarePanelTest, PicturesComeFromTheCloudDriveAndAFailedOneShowsItsTile) {
  auto nodes = slides(4);
  nodes[0]->previewUrl = cloud().baseUrl() + "/media/thumb.jpg";
  nodes[0]->summary = "老师介绍本节课的目标：理解函数的定义域与值域。";
  nodes[1]->previewUrl = cloud().baseUrl() + "/media/sprite.jpg";
  nodes[1]->summary =
      "第一部分：函数的概念\n第二部分：定义域的求法\n第三部分：值域的常见求法与例题讲解\n第四部分："
      "小结";
  // The address is set but the picture cannot be loaded. That gives the failed tile, which differs
  // from the upload tile of a slide without any address.
  nodes[2]->previewUrl = cloud().baseUrl() + "/media/missing.jpg";
  nodes[3]->riskType = 3;
  content(nodes);
  showPanel();
  auto& view = shownContent();
  using Tile = course::CoursePicture::Tile;
  // Pictures load over the local service in real time, so the manual clock does not help and the
  // events have to be pumped.
  ASSERT_TRUE(pumpUntil([&] {
    settle();
    return view.item(0)->picture()->tile() == Tile::none &&
           view.item(1)->picture()->tile() == Tile::none &&
           view.item(2)->picture()->tile() == Tile::failed;
  }));
  EXPECT_THAT(labels(view.item(2)->picture()), testing::Contains("加载失败..."));
  // 12 s highlights the slide at index 1, and the hover below opens its toolbox, so the saved
  // picture shows both.
  view.updateCoursewarePlayPos(12'000, true);
  enter(view.item(1)->pictureArea());
  settle();
  grab("courseware_slides");
}

TEST_F(CoursewarePanelTest, AnInsertedSlideShowsItsTileTimeAndTimeline) {
  auto nodes = slides(2);
  // The new slide starts at 12 s but stands before the one at 10 s: the view keeps the order of
  // the list and does not sort by time.
  nodes.insert(nodes.begin() + 1, slide("", 12, ""));
  content(nodes);
  showPanel();
  auto* inserted = shownContent().item(1);
  ASSERT_NE(inserted, nullptr);
  EXPECT_EQ(inserted->picture()->tile(), course::CoursePicture::Tile::inserting);
  EXPECT_THAT(labels(inserted->picture()), testing::Contains("插入中..."));
  EXPECT_EQ(inserted->timeLabel()->text(), "00:12");
  // A slide being inserted takes part in the timeline and in the page count like any other; in the
  // middle of three it has both dashes and the label 2/3.
  EXPECT_NE(inserted->dashAbove(), nullptr);
  EXPECT_NE(inserted->dashBelow(), nullptr);
  EXPECT_EQ(inserted->pageLabel()->text(), "2/3");
  grab("courseware_inserting");
}

// --- In the player window -------------------------------------------------

fake_cloud::Answer jsonAnswer(const Json& body) {
  // Only the body is set; the other fields of the answer keep their defaults.
  fake_cloud::Answer answer;
  answer.body = body.dump();
  return answer;
}

// The video screen of the player window with the real store and window
// thunks; the courseware's result comes from the local note service.
class CoursewareWindowTest : public app_test::CloudTestBase {
 protected:
  // Unlike the fixture above, this one uses the real store and the composed screens, so the thunks
  // really run and the result has to come through the note service.
  void SetUp() override {
    CloudTestBase::SetUp();
    vorna::internal::resetCommonUtilState();
    ASSERT_TRUE(dir.isValid());
    vorna::Bridge::setInstance(bridge);
    vorna::Store::setFactory(nullptr);
    app_test::installVideoManager(manager);
    vorna::ScreenFactory::setInstance(nullptr);  // the composed screens
    previousCache = vorna::appPath().cachePath;
    vorna::appPath().cachePath = dir.filePath("cache").toStdString();
    // The same size is used to open the window in the test, so the window service and the window
    // agree.
    window->windowSize = {1200, 678};
  }
  void TearDown() override {
    app.reset();
    settle();
    // No recording store is dropped here, so the course data has to be cleared explicitly. This
    // happens after the window is gone, so that no view rebuilds on the change.
    tulo::spawn(course::resetVideoCourseState(vorna::store()));
    vorna::Toast::clear();
    vorna::Toast::setContext(nullptr);
    vorna::appPath().cachePath = previousCache;
    vorna::ScreenFactory::setInstance(nullptr);
    app_test::removeVideoManager();
    vorna::Store::setFactory(nullptr);
    vorna::Bridge::setInstance(nullptr);
    vorna::internal::resetCommonUtilState();
    noteCloud().reset();
    CloudTestBase::TearDown();
  }
  void settle() {
    for (int round = 0; round < 3; ++round) {
      tulo::drainPostedEvents();
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  template <class T>
  T* findIn(QWidget* root) {
    // Checks each child by a cast because the searched classes have no meta-object of their own;
    // the first match is returned, or null if there is none.
    for (QWidget* child : root->findChildren<QWidget*>()) {
      if (auto* found = dynamic_cast<T*>(child)) return found;
    }
    return nullptr;
  }

  QTemporaryDir dir;
  std::optional<std::string> previousCache;
  tulo::MessageHub hub;
  tulo::ui::ScopedBinding binding{tulo::ui::Binding{&hub.uiModuleSide(), nullptr, nullptr}};
  app_test::FakeDesktopHost host_{hub.nativeSide()};
  std::shared_ptr<vorna::Bridge> bridge = std::make_shared<vorna::Bridge>(&hub.uiModuleSide());
  std::shared_ptr<app_test::FakeVideoManager> manager = coursePanelVideoManager();
  app_test::FakeWindowServiceScope window;
  std::unique_ptr<vorna::MyApp> app;
};

TEST_F(CoursewareWindowTest, TheCoursewareTabOpensThePanelWithTheSlidesOfTheResult) {
  // The service gives the start in milliseconds: the frame with index 1 has 15000 and shows as
  // 00:15 in the list.
  Json frames = Json::array();
  for (int i = 0; i < 4; ++i) {
    frames.push_back(
        {{"rid", "r" + std::to_string(i)},
         {"fid", "f" + std::to_string(i)},
         {"start", i * 15000},
         {"preview_url", cloud().baseUrl() + (i % 2 ? "/media/sprite.jpg" : "/media/thumb.jpg")},
         {"download_url", cloud().baseUrl() + "/media/thumb.jpg"},
         {"summary", "第" + std::to_string(i + 1) + "页：本页讲解的要点。"}});
  }
  // Scripted before the window opens, because choosing the tab leads to the request and the answer
  // must be ready by then.
  noteCloud().script(fake_cloud::Route{"GET", "/ai/courseware/result", std::nullopt},
                     {jsonAnswer(Json{{"code", 0},
                                      {"msg", "ok"},
                                      {"data",
                                       {{"task_id", "t1"},
                                        {"status", 2},
                                        {"courseware_detail",
                                         {{"video_fid", "vf"},
                                          {"course_id", "c1"},
                                          {"version", "1"},
                                          {"key_frame_list", frames}}}}}})});
  vorna::UpdateFileInfoAction file;
  // The same id as video_fid in the scripted answer, so that the result belongs to the file being
  // played.
  file.fid = "vf";
  file.fileName = "lecture.mp4";
  vorna::store().dispatch(file);
  vorna::WindowStateUpdate panelStyle;
  panelStyle.windowStyle = vorna::WindowStyle::panel;
  vorna::store().dispatch(vorna::internal::WindowStateUpdateAction(panelStyle));
  course::CourseSupport record;
  // The tab has to be offered by the support record before the tab bar can contain it.
  record.showTab = true;
  record.isSupport = true;
  record.grantStatus = 1;
  record.task = course::CourseTask{};
  record.task->taskId = "t1";
  course::CourseUpdateAction update;
  update.support = record;
  vorna::store().dispatch(update);

  app = app_test::openPlayerWindow(vorna::store(), {1200, 678});
  vorna::Toast::setContext(app.get());
  settle();
  auto* side = findIn<vorna::VideoMainPanel>(app.get());
  ASSERT_NE(side, nullptr);
  const auto& tabs = side->tabs();
  // The tab is looked up by its panel state, so the test does not depend on which other tabs are
  // shown or in what order.
  auto courseTab = std::find_if(tabs.begin(), tabs.end(), [](const vorna::TabModel& tab) {
    return tab.panelState == vorna::PanelState::course;
  });
  ASSERT_NE(courseTab, tabs.end()) << "no courseware tab";
  const int index = int(courseTab - tabs.begin());

  QWidget* bar = reinterpret_cast<QWidget*>(side->tabBar());
  // Aims at the middle of the tab, assuming tabs of equal width laid out from the left: for index
  // 1 that is one and a half tab widths.
  const QPointF at(
      index * vorna::VideoMainPanel::kTabWidth + vorna::VideoMainPanel::kTabWidth / 2.0,
      bar->height() / 2.0);
  for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent event(type, at, bar->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &event);
  }
  settle();
  // The clock is manual, so anything the tab switch has timed happens only when the clock is
  // advanced here.
  clock.advance(300ms);
  settle();

  course::CoursewarePanel* panel = nullptr;
  // Waits for the tab, the answer of the service and the second slide's picture in turn. The panel
  // is searched for again in each round because it may not exist yet.
  ASSERT_TRUE(pumpUntil([&] {
    settle();
    panel = findIn<course::CoursewarePanel>(app.get());
    return panel && panel->isVisible() && panel->content() && panel->content()->item(1) &&
           panel->content()->item(1)->picture()->tile() == course::CoursePicture::Tile::none;
  })) << "the slide list did not show";
  // In the full window the panel gets the same width of 354 px that the other fixture uses as the
  // width of its window.
  EXPECT_EQ(panel->width(), 354);
  // The click must have changed the state in the store as well, not just the view on screen.
  EXPECT_EQ(vorna::store().state().window.panelState, vorna::PanelState::course);
  EXPECT_EQ(panel->content()->item(0)->timeLabel()->text(), "00:00");
  EXPECT_EQ(panel->content()->item(1)->timeLabel()->text(), "00:15");
  const QImage picture = app->grab().toImage();
  if (const char* grabs = std::getenv("VEXO_GRAB_DIR"))
    picture.save(QString(grabs) + "/courseware_in_window.png");
}

}  // namespace
