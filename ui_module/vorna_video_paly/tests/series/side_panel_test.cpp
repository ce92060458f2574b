// The side panel frame, its sub-panel and the control bar's series entry,
// offscreen on the manual clock, with a fake desktop application for the
// statistics and recording store thunks for the window changes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <memory>
#include <string>
#include <vector>

#include "cloud_test_base.h"
#include "fake_desktop_host.h"
#include "recording_store_services.h"
#include "sent_statistics.h"
#include "tulo/event_loop.h"
#include "tulo/message_hub.h"
#include "tulo/ui/binding.h"
#include "video_manager_faces.h"
#include "vorna_video_paly/biz/ai/ai_summary_state.h"
#include "vorna_video_paly/biz/common/ui_state.h"
#include "vorna_video_paly/biz/courseware/course_state.h"
#include "vorna_video_paly/biz/note/note_state.h"
#include "vorna_video_paly/biz/series/series_entry.h"
#include "vorna_video_paly/biz/series/series_page_state.h"
#include "vorna_video_paly/bridge/bridge.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/widgets/video_paly/side_panel_pages.h"
#include "vorna_video_paly/widgets/video_paly/video_main_panel.h"
#include "vorna_video_paly/widgets/video_paly/video_parts.h"

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using vorna::Json;
using vorna::PanelState;
using vorna::WindowStyle;

// A manager that says whether series features apply.
std::shared_ptr<app_test::FakeVideoManager> seriesSwitchManager() {
  // Series features are on by default here; tests flip seriesEnabled through the fixture's manager
  // to take the series tab and entry away.
  auto manager = std::make_shared<app_test::FakeVideoManager>();
  manager->seriesEnabled = true;
  manager->bizArgs.emplace(vorna::JsonMap{});
  return manager;
}

const QColor kSideArea(0x1e, 0x1e, 0x22);

// Leaves the state as it is; a dispatch of it tells the listeners.
struct Nudge : vorna::Action {};

// Fixture that joins a real store and bridge to a fake host. Tests set store states through the
// helpers, mount one view at a time, and then compare what the view shows with the window updates
// and statistics recorded since a count taken earlier.
class SidePanelTest : public app_test::CloudTestBase {
 protected:
  void SetUp() override {
    CloudTestBase::SetUp();
    vorna::Bridge::setInstance(bridge);
    vorna::Store::setFactory(nullptr);
    app_test::installVideoManager(manager);
    // The two openers are replaced by recording ones, so a test can tell from the opened list
    // which panel was asked for.
    vorna::setOpenAISummary(recordingOpen("openAISummary", PanelState::document));
    vorna::setCheckOpenPanelCourse(recordingOpen("checkOpenPanelCourse", PanelState::course));
    settle();
  }
  void TearDown() override {
    // The view goes first, and the queues are drained while the bridge, manager and openers are
    // still in place, so that work it left behind does not run against removed services.
    root.reset();
    settle();
    vorna::setOpenAISummary(nullptr);
    vorna::setCheckOpenPanelCourse(nullptr);
    app_test::removeVideoManager();
    vorna::Store::setFactory(nullptr);
    vorna::Bridge::setInstance(nullptr);
    CloudTestBase::TearDown();
  }

  // A body that records its name and opens its panel as the real one does.
  static QCoro::Task<> openAs(std::vector<std::string>* opened, std::string name, PanelState panel,
                              vorna::Store& store) {
    // A static coroutine with its arguments taken by value: the name lives in the coroutine frame
    // and stays valid across the await. The list and the store are held by pointer and reference
    // and must outlive the task.
    opened->push_back(std::move(name));
    vorna::Thunk update =
        vorna::updateWindowState({.windowStyle = WindowStyle::panel, .panelState = panel});
    auto updating = store.dispatch(std::move(update));
    co_await std::move(updating);
  }
  vorna::StoreTask recordingOpen(std::string name, PanelState panel) {
    // This lambda is not a coroutine itself. It passes its captures on to openAs, so the running
    // task does not depend on the lambda staying alive.
    return [this, name, panel](vorna::Store& store) { return openAs(&opened, name, panel, store); };
  }
  void settle() {
    // Handling an event in one queue may post to the other, so a single pass could leave work
    // behind. The manual clock is not moved here; timers need clock.advance first and then a
    // settle.
    for (int round = 0; round < 3; ++round) {
      tulo::drainPostedEvents();
      QCoreApplication::processEvents();
    }
  }
  template <class View>
  View* mount(std::unique_ptr<View> view, QSize size = {vorna::VideoMainPanel::kWidth, 600}) {
    // Replaces and destroys the view mounted before, so pointers from an earlier mount must not be
    // used after this.
    root = std::move(view);
    root->resize(size);
    // Must be set before show, which then lays out and shows the widget without putting a window
    // on the screen.
    root->setAttribute(Qt::WA_DontShowOnScreen);
    root->show();
    settle();
    return static_cast<View*>(root.get());
  }

  // Store states the panel reads.
  void window(WindowStyle style, PanelState panel) {
    vorna::WindowStateUpdate update{.windowStyle = style, .panelState = panel};
    // Dispatches the plain action instead of the updateWindowState thunk, so the store really
    // takes the new state even though the thunks are being recorded.
    vorna::store().dispatch(vorna::internal::WindowStateUpdateAction(update));
    settle();
  }
  void aiSummary(vorna::ai::AISummaryPageStatus status) {
    vorna::ai::AISummaryUpdate update;
    update.pageStatus = status;
    vorna::store().dispatch(vorna::ai::AISummaryUpdateAction(update));
    settle();
  }
  void courseware(bool showTab) {
    vorna::course::CourseUpdateAction update;
    update.showTab = showTab;
    vorna::store().dispatch(update);
    settle();
  }
  void note(bool supportEntry, bool active) {
    // Edits a copy of the state and swaps it in without telling listeners. The Nudge that follows
    // is what makes mounted views read the new note flags.
    vorna::AppState next = vorna::store().state();
    next.note->supportEntry = supportEntry;
    next.note->active = active;
    vorna::store().container().replaceSilently(next);
    vorna::store().dispatch(Nudge{});
    settle();
  }

  static std::vector<std::string> texts(const vorna::VideoMainPanel& panel) {
    // Labels in tab order, left to right, so comparing them checks both which tabs exist and how
    // they are sorted.
    std::vector<std::string> out;
    for (const auto& tab : panel.tabs()) out.push_back(vorna::sidePanelTabText(tab.panelState));
    return out;
  }
  static void click(QWidget* widget, QPointF at) {
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      // The last button argument is the set held after the event, hence the left button on press
      // and none on release. sendEvent delivers at once to the given widget, with no hit test for
      // a child under the point.
      QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton,
                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                        Qt::NoModifier);
      QApplication::sendEvent(widget, &event);
    }
  }
  static void click(QWidget* widget) {
    click(widget, QPointF(widget->width() / 2.0, widget->height() / 2.0));
  }
  // A left-button drag from `from` by `dx` across `widget`.
  static void drag(QWidget* widget, QPointF from, double dx) {
    auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
      QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
      QApplication::sendEvent(widget, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    // Four even moves make the drag gradual: for dx = -120 the pointer passes -30, -60, -90 and
    // -120 before the release at the same end point.
    for (int step = 1; step <= 4; ++step)
      send(QEvent::MouseMove, from + QPointF(dx * step / 4, 0), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, from + QPointF(dx, 0), Qt::NoButton);
  }
  // The statistics of one name sent so far, with their data.
  std::vector<Json> statsNamed(const std::string& name) {
    // The host is spun before its list is read, so reports still on their way are counted. The
    // list covers the whole test, which is why callers compare sizes before and after an action.
    app_test::FakeDesktopHost::spin();
    std::vector<Json> out;
    for (const auto& sent : app_test::sentStatistics(host, name)) out.push_back(sent.request);
    return out;
  }
  // The widget drawn over the dark side-area colour.
  QImage grab(QWidget* widget, const char* name) {
    QImage picture(widget->size(), QImage::Format_ARGB32);
    // Only children are drawn, without the window background, so pixels the widget leaves
    // unpainted show this colour instead of uninitialised memory.
    picture.fill(kSideArea);
    widget->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    // Pictures are written to disk only when this variable names a directory; the pixel checks do
    // not depend on it.
    if (const char* grabs = std::getenv("VEXO_GRAB_DIR"))
      picture.save(QString(grabs) + "/" + name + ".png");
    return picture;
  }

  // The hub is declared first because the binding, host and bridge are built from its two sides.
  // Members are destroyed in reverse order, so it also outlives them.
  tulo::MessageHub hub;
  tulo::ui::ScopedBinding binding{tulo::ui::Binding{&hub.uiModuleSide(), nullptr, nullptr}};
  app_test::FakeDesktopHost host{hub.nativeSide()};
  std::shared_ptr<vorna::Bridge> bridge = std::make_shared<vorna::Bridge>(&hub.uiModuleSide());
  app_test::StoreThunksScope thunks;
  std::shared_ptr<app_test::FakeVideoManager> manager = seriesSwitchManager();
  // Names of the replaced openers in call order. The series tab has no entry here, as its opening
  // is seen only through the recorded window updates.
  std::vector<std::string> opened;
  std::unique_ptr<QWidget> root;
};

TEST_F(SidePanelTest, TabsFollowWhatIsAvailableAndHighlightTheStoresPanel) {
  using Status = vorna::ai::AISummaryPageStatus;
  // The highlighted value is an index into the tabs that are shown, not a fixed number per panel;
  // -1 means there is no tab to highlight.
  struct Case {
    const char* name;
    bool series;
    Status ai;
    bool course;
    PanelState panel;
    std::vector<std::string> tabs;
    int highlighted;
  };
  // When the store's panel has no tab, the first shown tab is highlighted: the idle case has the
  // series panel in the store but only the courseware tab, so index 0. A summary that is still
  // requesting data already has its tab.
  const Case cases[] = {
      {"all three",
       true,
       Status::generating,
       true,
       PanelState::course,
       {"视频", "AI总结", "AI课件"},
       2},
      {"local file with the AI summary",
       false,
       Status::dataRequesting,
       false,
       PanelState::series,
       {"AI总结"},
       0},
      {"AI summary not supported",
       true,
       Status::notSupport,
       false,
       PanelState::document,
       {"视频"},
       0},
      {"AI summary idle", false, Status::idle, true, PanelState::series, {"AI课件"}, 0},
      {"nothing", false, Status::idle, false, PanelState::series, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager->seriesEnabled = c.series;
    aiSummary(c.ai);
    courseware(c.course);
    window(WindowStyle::panel, c.panel);
    auto* panel = mount(std::make_unique<vorna::VideoMainPanel>());
    EXPECT_EQ(texts(*panel), c.tabs);
    EXPECT_EQ(panel->selectedIndex(), c.highlighted);
    // Tabs are 80 px wide, so three give 240 and none gives an empty bar.
    EXPECT_EQ(panel->tabBar()->width(), 80 * static_cast<int>(c.tabs.size()));
    EXPECT_EQ(panel->body()->pages().size(), c.tabs.size());
    // The store keeps its panel state.
    EXPECT_EQ(vorna::store().state().window.panelState, c.panel);
  }
}

TEST_F(SidePanelTest, ThePanelRebuildsOnlyWhenItsViewModelChanges) {
  auto* panel = mount(std::make_unique<vorna::VideoMainPanel>());
  const int builds = panel->buildCount();
  // A file name is store state the panel does not show, so this change must reach the listeners
  // without causing a build.
  vorna::UpdateFileInfoAction renamed;
  renamed.fileName = "other.mp4";
  vorna::store().dispatch(renamed);
  settle();
  EXPECT_EQ(panel->buildCount(), builds);
  // Going from idle to generating adds the summary tab, which changes the view model once and must
  // cost exactly one build.
  aiSummary(vorna::ai::AISummaryPageStatus::generating);
  EXPECT_EQ(panel->buildCount(), builds + 1);
  QWidget* series = panel->page(PanelState::series);
  ASSERT_NE(series, nullptr);
  EXPECT_EQ(series->objectName(), "SeriesPanel");
  // Pages survive the rebuilds of the panel.
  aiSummary(vorna::ai::AISummaryPageStatus::success);
  window(WindowStyle::panel, PanelState::document);
  // Compares addresses, not names: a page made anew would carry the same object name but would
  // have lost what it held.
  EXPECT_EQ(panel->page(PanelState::series), series);
  EXPECT_EQ(panel->page(PanelState::document)->objectName(), "VideoAiSummaryPage");
}

TEST_F(SidePanelTest, TheUnderlineMarksOnlyTheHighlightedLabel) {
  aiSummary(vorna::ai::AISummaryPageStatus::generating);
  courseware(true);
  window(WindowStyle::panel, PanelState::document);
  auto* panel = mount(std::make_unique<vorna::VideoMainPanel>());
  grab(panel, "side_panel");
  auto* bar = panel->tabBar();
  const QImage picture = grab(bar, "side_panel_tabs");
  // With all three tabs present, index 1 is the AI summary, the panel set in the store above.
  const QRect line = bar->underlineRect(1);
  ASSERT_EQ(line.height(), 2);
  EXPECT_GT(line.width(), 20);
  EXPECT_LT(line.width(), 80);
  // QRect's bottom is top + height - 1, so this places the line on the last pixel row of the bar.
  EXPECT_EQ(line.bottom(), bar->height() - 1);
  const QColor blue = QColor::fromRgba(vorna::SidePanelTabBar::kUnderlineColor);
  EXPECT_EQ(picture.pixelColor(line.center()), blue);
  // Two pixels beyond either end must differ, which shows that the painted line is as short as the
  // rectangle says and does not fill the 80 px cell.
  EXPECT_NE(picture.pixelColor(line.left() - 2, line.center().y()), blue);
  EXPECT_NE(picture.pixelColor(line.right() + 2, line.center().y()), blue);
  for (int tab : {0, 2}) {
    const QRect other = bar->underlineRect(tab);
    EXPECT_NE(picture.pixelColor(other.center()), blue) << tab;
  }
}

TEST_F(SidePanelTest, ASettledTabChangeOpensItsPanelAndReportsTheSwitch) {
  aiSummary(vorna::ai::AISummaryPageStatus::generating);
  courseware(true);
  window(WindowStyle::panel, PanelState::series);
  auto* panel = mount(std::make_unique<vorna::VideoMainPanel>());
  struct Step {
    int tab;
    const char* thunk;
    const char* cur;
    const char* to;
    PanelState panelState;
  };
  // The order matters: cur in one step is the to of the step before, starting from the series
  // panel set above.
  const Step steps[] = {
      {1, "openAISummary", "series", "summary", PanelState::document},
      {2, "checkOpenPanelCourse", "summary", "ppt", PanelState::course},
      {0, "controlSeriesPanel", "ppt", "series", PanelState::series},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.to);
    const auto updates = thunks->windowUpdates.size();
    const auto reports = statsNamed("tabbar_switch").size();
    // Aims at the middle of an 80 px tab, so tab 2 is hit at x = 200.
    click(panel->tabBar(), QPointF(step.tab * 80 + 40, 20));
    // The highlight moves at once, while the store and the statistics wait until the page has
    // settled.
    EXPECT_EQ(panel->selectedIndex(), step.tab);
    // Pins the delay at 300 ms: nothing may be sent at 299, and one more millisecond must release
    // the update.
    clock.advance(299ms);
    settle();
    EXPECT_EQ(thunks->windowUpdates.size(), updates);
    clock.advance(1ms);
    settle();
    // An assert, because back() on the next line needs an element.
    ASSERT_EQ(thunks->windowUpdates.size(), updates + 1);
    EXPECT_EQ(thunks->windowUpdates.back().panelState, step.panelState);
    EXPECT_EQ(thunks->windowUpdates.back().windowStyle, WindowStyle::panel);
    // Opening the series panel goes straight to a window update and leaves the opened list
    // untouched.
    if (std::string(step.thunk) != "controlSeriesPanel") {
      EXPECT_EQ(opened.back(), step.thunk);
    }
    auto sent = statsNamed("tabbar_switch");
    ASSERT_EQ(sent.size(), reports + 1);
    EXPECT_EQ(sent.back()["data"]["c"], "tabbar");
    EXPECT_EQ(sent.back()["data"]["d"], "switch");
    EXPECT_EQ(sent.back()["data"]["cur"], step.cur);
    EXPECT_EQ(sent.back()["data"]["to"], step.to);
    EXPECT_EQ(sent.back()["data"]["switch_type"], "click");
    // The recording thunks leave the store alone: the store says so here.
    window(WindowStyle::panel, step.panelState);
    EXPECT_EQ(panel->selectedIndex(), step.tab);
  }
  EXPECT_EQ(opened, (std::vector<std::string>{"openAISummary", "checkOpenPanelCourse"}));

  // A change back before the page settles cancels the first.
  const auto updates = thunks->windowUpdates.size();
  // x = 120 lies in tab 1 and x = 40 in tab 0. The return comes after 150 ms, inside the 300 ms
  // wait, and the full second that follows must then pass without any update.
  click(panel->tabBar(), QPointF(120, 20));
  clock.advance(150ms);
  settle();
  click(panel->tabBar(), QPointF(40, 20));
  clock.advance(1s);
  settle();
  EXPECT_EQ(thunks->windowUpdates.size(), updates);
  EXPECT_EQ(panel->selectedIndex(), 0);
}

TEST_F(SidePanelTest, AHorizontalSwipeMovesOnePageAndStopsAtTheEnds) {
  aiSummary(vorna::ai::AISummaryPageStatus::generating);
  window(WindowStyle::panel, PanelState::series);
  auto* panel = mount(std::make_unique<vorna::VideoMainPanel>());
  QWidget* body = panel->body();
  const QPointF middle(body->width() / 2.0, 100);
  // Two tabs are shown. From page 0, -120 goes to page 1, the next -120 stays there, 2 px is too
  // short to count, 150 goes back to page 0 and the last 150 stays at that end.
  struct Swipe {
    double dx;
    int selected;
  };
  // Right edge: a further swipe left stays; a short drag is no swipe.
  for (const Swipe& s :
       {Swipe{-120, 1}, Swipe{-120, 1}, Swipe{2, 1}, Swipe{150, 0}, Swipe{150, 0}}) {
    SCOPED_TRACE(s.dx);
    drag(body, middle, s.dx);
    clock.advance(300ms);
    settle();
    EXPECT_EQ(panel->selectedIndex(), s.selected);
    // The recorded thunks do not change the store, so the test brings it in line with the page
    // reached before the next swipe starts.
    window(WindowStyle::panel, s.selected == 0 ? PanelState::series : PanelState::document);
  }
  const auto sent = statsNamed("tabbar_switch");
  // Five drags but two page changes: swipes against an end and the short drag must not be
  // reported.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["data"]["to"], "summary");
  EXPECT_EQ(sent[1]["data"]["to"], "series");
  // The page in view fills the body.
  EXPECT_EQ(panel->page(PanelState::series)->geometry(), body->rect());
  EXPECT_FALSE(panel->page(PanelState::document)->isVisible());
}

TEST_F(SidePanelTest, TheNoteEntryHidesWhileTheNotePanelIsOpen) {
  auto* panel = mount(std::make_unique<vorna::VideoMainPanel>());
  struct Case {
    bool supportEntry;
    bool active;
    const char* slot;
    int size;  // the 32 px entry button, or the 20 px space that stands for it
  };
  for (const Case& c :
       {Case{true, false, "NoteEntry", 32}, Case{true, true, "NoteEntrySpace", 20},
        Case{false, false, "NoteEntrySpace", 20}, Case{true, false, "NoteEntry", 32}}) {
    // The first case comes back at the end to show that the button returns after the space has
    // stood in for it. The slot is fetched anew after each change, since the widget in it may be
    // another one.
    note(c.supportEntry, c.active);
    // For the 32 px button the top is 12 + 4 = 16, for the 20 px space 12 + 10 = 22; both share
    // the same centre line and right edge.
    EXPECT_EQ(panel->noteSlot()->objectName(), c.slot);
    // Right-aligned 18 px from the edge, centred on the 40 px tab row.
    EXPECT_EQ(panel->noteSlot()->geometry(), QRect(vorna::VideoMainPanel::kWidth - 18 - c.size,
                                                   12 + (40 - c.size) / 2, c.size, c.size));
  }
  auto sub = vorna::VideoParts::build(vorna::VideoSlot::subPanel);
  // The builder returns a general widget pointer, so the cast checks which type was really built.
  // The sub variable keeps ownership while subPanel is in use.
  auto* subPanel = dynamic_cast<vorna::VideoSubPanel*>(sub.get());
  ASSERT_NE(subPanel, nullptr);
  EXPECT_EQ(subPanel->notePanel()->objectName(), "NotePanel");
  EXPECT_NE(dynamic_cast<vorna::VideoMainPanel*>(
                vorna::VideoParts::build(vorna::VideoSlot::mainPanel).get()),
            nullptr);
}

TEST_F(SidePanelTest, EachSlotTakesAReplacingBuilderAndGetsItsOwnPartBack) {
  using vorna::SidePanelParts;
  using vorna::SidePanelSlot;
  // A plain named widget stands in for the real parts, so the name alone tells whose builder ran.
  const auto filled = [] {
    auto part = std::make_unique<QWidget>();
    part->setObjectName("Filled");
    return part;
  };
  for (const auto& [slot, name] : {std::pair{SidePanelSlot::seriesPanel, "SeriesPanel"},
                                   {SidePanelSlot::aiSummaryPage, "VideoAiSummaryPage"},
                                   {SidePanelSlot::coursewarePanel, "CoursewarePanel"},
                                   {SidePanelSlot::noteEntry, "NoteEntry"},
                                   {SidePanelSlot::notePanel, "NotePanel"}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(SidePanelParts::name(slot), name);
    SidePanelParts::setBuilder(slot, filled);
    EXPECT_EQ(SidePanelParts::build(slot)->objectName(), "Filled");
    // Passing null brings the built-in part back. Builders are set on the class, not on a panel,
    // so one left in place would reach later tests too.
    SidePanelParts::setBuilder(slot, nullptr);
  }
  // The built-in part comes back (the note entry's starts no service call).
  EXPECT_EQ(SidePanelParts::build(SidePanelSlot::noteEntry)->objectName(), "NoteEntry");
  // The sub-panel holds the note panel's slot.
  SidePanelParts::setBuilder(SidePanelSlot::notePanel, filled);
  // Created while the replacement is set, so the part inside must come from it; the builder is
  // cleared only after the check.
  vorna::VideoSubPanel sub;
  EXPECT_EQ(sub.notePanel()->objectName(), "Filled");
  SidePanelParts::setBuilder(SidePanelSlot::notePanel, nullptr);
}

// ---- the series entry --------------------------------------------------------

TEST_F(SidePanelTest, TheSeriesEntryOpensOrClosesTheSeriesPanel) {
  struct Case {
    const char* name;
    bool enabled;
    WindowStyle style;
    PanelState panel;
    QSize size;
    const char* tip;
    std::optional<WindowStyle> clickStyle;
  };
  // A click toggles by what is in view: it closes the panel only when the window is in panel style
  // and shows the series. With the AI summary open it switches to the series instead.
  const Case cases[] = {
      {"share preview or local file",
       false,
       WindowStyle::normal,
       PanelState::series,
       {0, 0},
       "",
       std::nullopt},
      {"series panel open",
       true,
       WindowStyle::panel,
       PanelState::series,
       {46, 32},
       "退出选集",
       WindowStyle::normal},
      {"AI summary open",
       true,
       WindowStyle::panel,
       PanelState::document,
       {46, 32},
       "选集",
       WindowStyle::panel},
      {"normal window",
       true,
       WindowStyle::normal,
       PanelState::series,
       {46, 32},
       "选集",
       WindowStyle::panel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager->seriesEnabled = c.enabled;
    window(c.style, c.panel);
    // Counted before mounting, because showing the entry reports an exposure, even in the disabled
    // case where it has no size.
    const auto exposures = statsNamed("series").size();
    auto* entry = mount(std::make_unique<vorna::SeriesEntry>());
    EXPECT_EQ(statsNamed("series").size(), exposures + 1);
    EXPECT_EQ(entry->size(), c.size);
    EXPECT_EQ(entry->toolTip().toStdString(), c.tip);
    const auto clicks = statsNamed("player_selectvideo").size();
    const auto updates = thunks->windowUpdates.size();
    // The event is sent directly, so it reaches the entry even at size 0 by 0. The disabled case
    // thus checks that the entry itself ignores clicks.
    click(entry, QPointF(10, 10));
    settle();
    if (!c.clickStyle) {
      EXPECT_EQ(statsNamed("player_selectvideo").size(), clicks);
      EXPECT_EQ(thunks->windowUpdates.size(), updates);
      continue;
    }
    EXPECT_EQ(statsNamed("player_selectvideo").size(), clicks + 1);
    ASSERT_EQ(thunks->windowUpdates.size(), updates + 1);
    EXPECT_EQ(thunks->windowUpdates.back().windowStyle, c.clickStyle);
    // The panel is checked only for opening; when closing, the window style is what counts.
    if (c.clickStyle == WindowStyle::panel) {
      EXPECT_EQ(thunks->windowUpdates.back().panelState, PanelState::series);
    }
  }
}

TEST_F(SidePanelTest, TheSeriesEntryRebuildsOnlyWhenItsFlagsChange) {
  window(WindowStyle::normal, PanelState::series);
  auto* entry = mount(std::make_unique<vorna::SeriesEntry>());
  const int builds = entry->buildCount();
  // Neither this nor the new file id changes whether the entry is enabled or the series panel is
  // open, so the build count must stay.
  window(WindowStyle::normal, PanelState::document);  // still closed
  vorna::UpdateFileInfoAction file;
  file.fid = "f2";
  vorna::store().dispatch(file);
  settle();
  EXPECT_EQ(entry->buildCount(), builds);
  window(WindowStyle::panel, PanelState::series);
  EXPECT_EQ(entry->buildCount(), builds + 1);
  EXPECT_EQ(entry->toolTip(), "退出选集");
  manager->seriesEnabled = false;
  // The manager's switch is not store state and tells nobody when it changes. The Nudge makes the
  // entry ask again, and it then rebuilds once and shrinks to nothing.
  vorna::store().dispatch(Nudge{});
  settle();
  EXPECT_EQ(entry->buildCount(), builds + 2);
  EXPECT_EQ(entry->size(), QSize(0, 0));
}

}  // namespace
