// The chapter block of the AI tab: its fold rule, rows that open and seek,
// the copy text, the tabs and the mind map with its tools, offscreen on the
// manual clock inside a block scroll view, with the mind-map pictures served
// by the local cloud-drive service through the picture cache.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>

#include "block_window.h"
#include "cloud_test_base.h"
#include "common_views_fixture.h"
#include "installed.h"
#include "real_commands.h"
#include "video_manager_faces.h"
#include "vorna_video_paly/biz/ai/ai_section_box.h"
#include "vorna_video_paly/biz/ai/ai_section_summary.h"
#include "vorna_video_paly/biz/ai/ai_section_views.h"
#include "vorna_video_paly/component/image_edit_tool_item.h"
#include "vorna_video_paly/component/image_preview_dialog.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/utils/app_path.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/image_util.h"

namespace vorna {
namespace {

using ai::AISectionSummary;
using ai::AITaskStatus;
using ai::AITaskType;
using app_test::png;
using fake_cloud::Answer;
using fake_cloud::Route;
using internal::MindMapView;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Dialog = internal::ImagePreviewDialog;

// The tab constants are UTF-8 bytes, turned once into the QStrings that tabButton() takes and
// currentTab() returns.
const QString kSectionTab = QString::fromUtf8(UIVideoAISectionSummary::kSectionTab);
const QString kMindTab = QString::fromUtf8(UIVideoAISectionSummary::kMindTab);
// One key ties three calls together: mount() registers the block under it, the jump callback
// scrolls to it, and the tests ask blockTop() for it.
const std::string kBlock = "sectionKey";
// Height of the block above the chapter block, so at scroll offset 0 the chapter header starts 200
// px down; the pinned test samples its pixel from this number.
constexpr int kSectionTopFiller = 200;

// Fixed statistic arguments; the commands are the real manager's over a
// stubbed player.
std::shared_ptr<app_test::FakeVideoManager> sectionVideoManager() {
  auto manager = std::make_shared<app_test::FakeVideoManager>();
  manager->bizArgs.emplace(JsonMap{{"file_id", "fid-1"}});
  return manager;
}

// An empty summary is replaced by a generated one that wraps, so an opened row has something to
// show; a section with no summary cannot be made here. The generated text reads s.headline,
// because the headline argument has already been moved from. Sections with the same start get the
// same id.
AISectionSummary section(std::int64_t startMs, std::string headline, std::string summary = "") {
  AISectionSummary s;
  s.id = std::to_string(startMs);
  s.start = startMs;
  s.end = startMs + 30000;
  s.headline = std::move(headline);
  s.summary = summary.empty() ? "Summary of " + s.headline + ", long enough to wrap over lines."
                              : std::move(summary);
  return s;
}

// n sections, one a minute.
std::vector<AISectionSummary> sections(int n) {
  // Starts run 0, 60000, 120000 and so on, while the headlines count from "Chapter 1".
  std::vector<AISectionSummary> list;
  for (int i = 0; i < n; ++i)
    list.push_back(section(i * 60000, "Chapter " + std::to_string(i + 1)));
  return list;
}

// Builds the task from an empty JSON object and fills the fields directly, with no parsing of a
// reply. status and statusValue are set from the same value, so the enum and its number cannot
// disagree.
std::shared_ptr<ai::AISectionSummaryTask> sectionTask(std::vector<AISectionSummary> list,
                                                      AITaskStatus status = AITaskStatus::success) {
  auto task = std::make_shared<ai::AISectionSummaryTask>(Json::object());
  task->type = AITaskType::sectionSummary;
  task->status = status;
  task->statusValue = static_cast<int>(status);
  task->data = std::move(list);
  return task;
}

// The task has always succeeded; what varies is its two addresses. preview is the picture the tab
// fetches, download the file the full-screen viewer opens.
std::shared_ptr<ai::AIMindTask> mindTask(std::string preview, std::string download) {
  auto task = std::make_shared<ai::AIMindTask>(Json::object());
  task->type = AITaskType::xmind;
  task->status = AITaskStatus::success;
  task->statusValue = static_cast<int>(AITaskStatus::success);
  task->data.previewUrl = std::move(preview);
  task->data.downloadUrl = std::move(download);
  return task;
}

// A null mind stands for a chapter task without a mind-map task, which leaves the mind-map tab
// empty.
std::shared_ptr<const ai::VMSectionSummary> vmOf(std::shared_ptr<ai::AISectionSummaryTask> model,
                                                 std::shared_ptr<ai::AIMindTask> mind = nullptr) {
  return std::make_shared<const ai::VMSectionSummary>(ai::VMSectionSummary{model, mind});
}

// Writes the picture as a PNG when VEXO_GRAB_DIR is set and hands it back unchanged, so a call can
// wrap a grab inside an expectation. The result of the save is not checked.
QImage sectionSaved(QImage picture, const char* name) {
  if (const char* dir = std::getenv("VEXO_GRAB_DIR"))
    picture.save(QString(dir) + "/" + name + ".png");
  return picture;
}

// The point is in the widget's own coordinates. A null widget fails the test, but the assertion
// returns from this helper alone, so the calling test runs on.
void sectionClick(QWidget* widget, QPoint at) {
  ASSERT_NE(widget, nullptr);
  QTest::mouseClick(widget, Qt::LeftButton, {}, at);
}

// The null check has to come before rect() is read; the check in the other overload would be too
// late.
void sectionClick(QWidget* widget) {
  ASSERT_NE(widget, nullptr);
  sectionClick(widget, widget->rect().center());
}

// Runs the chapter block in a real scroll view against the local cloud service. SetUp() builds the
// surroundings, each test calls mount() with its view model, and settle() must follow an action
// before its results in the layout or event queue are read.
class SectionBlockTest : public app_test::CloudTestBase {
 protected:
  void SetUp() override {
    CloudTestBase::SetUp();
    clock.advance(24h);
    // Shared utility state is reset here and again in TearDown(), so nothing one test leaves there
    // reaches the next.
    internal::resetCommonUtilState();
    ASSERT_TRUE(cacheDir.isValid());
    previousCache = appPath().cachePath;
    // Points the application's cache at a temporary directory, so a picture cached by an earlier
    // run cannot stand in for a request the test expects. TearDown() puts the old path back.
    appPath().cachePath = cacheDir.path().toStdString();
    harness.emplace();
    harness->buildWindow(800, 600);
    harness->stores.store()->appState.video.fileName = "lecture.mp4";
    manager.emplace(sectionVideoManager());
    heard.emplace(manager->manager());
  }
  // The window goes first, and view is cleared before settle(), which would otherwise lay out
  // through a deleted pointer. The events left over are then handled while the manager and the
  // harness still exist; those follow in the reverse order of their creation.
  void TearDown() override {
    window.reset();
    view = nullptr;
    settle();
    heard.reset();
    manager.reset();
    harness.reset();
    appPath().cachePath = previousCache;
    internal::resetCommonUtilState();
    CloudTestBase::TearDown();
  }

  // Handling an event can post another, so one pass may not be enough; four rounds let short
  // chains run out. The final relayout brings block positions up to date before a test reads them.
  // The manual clock does not move here, so timed work needs its own clock.advance().
  void settle() {
    for (int round = 0; round < 4; ++round) {
      tulo::drainPostedEvents();
      QCoreApplication::processEvents();
    }
    if (view) view->relayout();
  }

  // A 354 × 600 window whose block scroll view holds a 200 px block, the
  // chapter block and an 800 px block below it.
  void mount(std::shared_ptr<const ai::VMSectionSummary> vm) {
    auto made = app_test::makeBlockWindow(kSectionTopFiller);
    window = std::move(made.window);
    view = made.view;
    // Plays the part of the page: it records what the block asked for, then scrolls to the block.
    // It reads view when called, so view has to be set before the first click.
    block = new UIVideoAISectionSummary(std::move(vm), [this](bool isFold, bool byTab) {
      jumps.emplace_back(isFold, byTab);
      view->jumpToKey(kBlock);
    });
    view->addBlock(block->block(kBlock));
    auto* bottom = new QWidget;
    // With 800 px below it in a 600 px window, the block's top can reach the viewport top whatever
    // the block's own height; a shorter filler could stop the scrolling early.
    bottom->setFixedHeight(800);
    view->addBlock({"bottom", nullptr, bottom, {}});
    window->show();
    settle();
    // Drops whatever was reported while building and showing the block, so the counts in the tests
    // start at their first action.
    harness->host.received.clear();
  }

  // The statistics named `name` sent so far, as their value of `key`.
  std::vector<std::string> stats(const std::string& name, const std::string& key = "click_pos") {
    std::vector<std::string> values;
    // A statistic without the key is listed as "-" and not skipped, so the length and order of the
    // result still match what was sent.
    for (const auto& stat : harness->stats(name))
      values.push_back(stat.data.contains(key) ? stat.data[key].get<std::string>() : "-");
    return values;
  }
  // One flag per row on show, top to bottom; true means the row is closed.
  std::vector<bool> rowFolds() {
    std::vector<bool> folds;
    for (auto* row : block->rows()) folds.push_back(row->fold());
    return folds;
  }
  // Waits until the picture has left the loading phase, which both success and failure do, so
  // callers still have to check phase(). Returns null when the wait runs out or there is no
  // mind-map view.
  MindMapView* mindShown() {
    return pumpUntil([&] {
      return block->mindView() && block->mindView()->phase() != MindMapView::Phase::loading;
    })
               ? block->mindView()
               : nullptr;
  }

  QTemporaryDir cacheDir;
  // Optional because the cache path itself may be unset, and that state has to be restored too.
  std::optional<std::string> previousCache;
  std::optional<app_test::CommonViewsHarness> harness;
  std::optional<app_test::RealCommandsScope> manager;
  std::optional<app_test::HeardSeeks> heard;
  std::unique_ptr<QWidget> window;
  // Not owned: it lives inside window and has to be nulled whenever window is reset, since
  // settle() uses it if it is set.
  BlockScrollView* view = nullptr;
  UIVideoAISectionSummary* block = nullptr;
  // One entry per jump request, in order: the block's fold state after the action, then whether a
  // tab click caused it. Unfolding gives {false, false}, folding {true, false}.
  std::vector<std::pair<bool, bool>> jumps;
};

// --- Section list --------------------------------------------------------------

TEST_F(SectionBlockTest, TheFoldRuleShowsThreeRowsAndAFadeStripThatIgnoresClicks) {
  struct Case {
    int sections;
    bool unfold;  // click the fold entry first
    int rows;
    bool footer;
    const char* entry;
  };
  // Three sections are the boundary: all fit, so there is no strip. Four are the first count that
  // hides a row, giving three rows and the strip until unfolded. The entry is there even with
  // nothing to hide, and its label names what the next click does.
  for (const Case& c : {Case{0, false, 0, false, "展开"}, Case{3, false, 3, false, "展开"},
                        Case{4, false, 3, true, "展开"}, Case{4, true, 4, false, "收起"},
                        Case{3, true, 3, false, "收起"}}) {
    SCOPED_TRACE(std::to_string(c.sections) + (c.unfold ? " unfolded" : " folded"));
    mount(vmOf(sectionTask(sections(c.sections))));
    ASSERT_NE(block->foldEntry(), nullptr);
    ASSERT_NE(block->copyEntry(), nullptr);
    if (c.unfold) sectionClick(block->foldEntry());
    settle();
    EXPECT_EQ(static_cast<int>(block->rows().size()), c.rows);
    EXPECT_EQ(block->foldFooter() != nullptr, c.footer);
    EXPECT_EQ(block->foldEntry()->accessibleName(), QString::fromUtf8(c.entry));
    if (QWidget* footer = block->foldFooter()) {
      EXPECT_EQ(footer->height(), UIVideoAISectionSummary::kFooterHeight);
      harness->host.received.clear();
      // Compared with the state after the click, so the check holds whichever state the case
      // started in.
      const bool fold = block->isFold();
      sectionClick(footer);
      settle();
      EXPECT_EQ(block->isFold(), fold);
      EXPECT_THAT(heard->seeks, IsEmpty());
      EXPECT_THAT(harness->stats(), IsEmpty());
    }
    // Rows stack under each other inside the box.
    const auto rows = block->rows();
    // Tops must be at least kMinHeight apart, so no row overlaps the one before. Starting at 1
    // also covers the case without rows, where size() - 1 would wrap around.
    for (std::size_t i = 1; i < rows.size(); ++i)
      EXPECT_GT(rows[i]->y(), rows[i - 1]->y() + UISectionSummaryTile::kMinHeight - 1);
    // Each case mounts its own window, so the old one and the pointer into it go together.
    window.reset();
    view = nullptr;
  }
}

TEST_F(SectionBlockTest, FoldingTheListClosesOpenRowsAndUnfoldingShowsThemClosed) {
  mount(vmOf(sectionTask(sections(4))));
  sectionClick(block->foldEntry());
  settle();
  EXPECT_FALSE(block->isFold());
  EXPECT_THAT(jumps, ElementsAre(std::pair{false, false}));
  ASSERT_EQ(block->rows().size(), 4u);
  // Kept as the measure for later: an open row must be taller than this, and a row shown again
  // after folding exactly this high.
  const int closedHeight = block->rows()[0]->height();
  // Row 0 stays on show when the list folds and row 3 is hidden, so both ways of losing the open
  // state are covered. The clicks aim at the arrow because a click elsewhere on a row seeks.
  for (int index : {0, 3}) {
    UISectionSummaryTile* row = block->rows()[index];
    sectionClick(row, row->arrowRect().center());
  }
  settle();
  EXPECT_EQ(block->expanded(), (std::set<int>{0, 3}));
  EXPECT_THAT(rowFolds(), ElementsAre(false, true, true, false));
  EXPECT_GT(block->rows()[0]->height(), closedHeight);
  EXPECT_FALSE(block->rows()[0]->summaryRect().isEmpty());
  // The border shows while the pointer is over an open row only.
  for (int index : {0, 1}) {
    UISectionSummaryTile* row = block->rows()[index];
    // Sent by hand, as there is no real pointer offscreen; sendEvent() returns after delivery, so
    // the hover state is in place for the grab.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), row->mapToGlobal(QPointF(5, 5)));
    QCoreApplication::sendEvent(row, &enter);
    EXPECT_TRUE(row->hovered());
    const QImage picture = row->grab().toImage();
    // Samples the middle of the row's top edge. Both rows report hovered(), but the border colour
    // may appear on row 0, the open one, and must be missing on row 1.
    EXPECT_EQ(QColor(picture.pixel(row->width() / 2, 0)) == QColor(0x4D, 0x81, 0xFF), index == 0);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(row, &leave);
  }
  // Hovers row 0 again so the saved picture includes the border; no expectation depends on it.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), block->rows()[0]->mapToGlobal(QPointF(5, 5)));
  QCoreApplication::sendEvent(block->rows()[0], &enter);
  sectionSaved(window->grab().toImage(), "section_rows_open");

  // Closing a row from its arrow reports "fold".
  sectionClick(block->rows()[3], block->rows()[3]->arrowRect().center());
  sectionClick(block->rows()[3], block->rows()[3]->arrowRect().center());
  // In order: row 0 opened, row 3 opened, row 3 closed, row 3 opened again. Both rows are
  // therefore open when the list is folded next.
  EXPECT_THAT(stats("ai_summary_section_unfold"),
              ElementsAre("unfold", "unfold", "fold", "unfold"));

  sectionClick(block->foldEntry());
  settle();
  EXPECT_TRUE(block->isFold());
  EXPECT_TRUE(block->expanded().empty());
  // Three flags, because the folded list is back to three rows.
  EXPECT_THAT(rowFolds(), ElementsAre(true, true, true));
  sectionClick(block->foldEntry());
  settle();
  EXPECT_THAT(rowFolds(), ElementsAre(true, true, true, true));
  EXPECT_EQ(block->rows()[0]->height(), closedHeight);
  EXPECT_THAT(stats("ai_summary_section_more"), ElementsAre("unfold", "fold", "unfold"));
  EXPECT_THAT(
      jumps, ElementsAre(std::pair{false, false}, std::pair{true, false}, std::pair{false, false}));
  // The page's jump puts the block's top at the viewport top.
  EXPECT_EQ(view->scrollOffset(), *view->blockTop(kBlock));
}

TEST_F(SectionBlockTest, ARowClickSeeksToTheWholeSecondAndToastsThePosition) {
  mount(vmOf(sectionTask({section(59999, "Almost a minute"), section(3723000, "Past an hour"),
                          section(61500, "Opened")})));
  UISectionSummaryTile* opened = block->rows()[2];
  // The summary has a rectangle to click only while the row is open, and the "content" case below
  // needs one.
  sectionClick(opened, opened->arrowRect().center());
  settle();
  struct Case {
    int row;
    const char* target;  // "time", "content" or "all"
    int second;
    const char* toast;
  };
  // Milliseconds are cut down to whole seconds, not rounded: 59999 gives 59 and "00:59", 61500
  // gives 61 and "01:01". Hours appear in the text once there are any: 3723 = 3600 + 2 × 60 + 3
  // gives "01:02:03".
  for (const Case& c :
       {Case{0, "time", 59, "已定位至 00:59"}, Case{1, "all", 3723, "已定位至 01:02:03"},
        Case{2, "content", 61, "已定位至 01:01"}, Case{2, "all", 61, "已定位至 01:01"}}) {
    SCOPED_TRACE(std::to_string(c.row) + " " + c.target);
    UISectionSummaryTile* row = block->rows()[c.row];
    const std::string target = c.target;
    // The "all" point lies 10 px below the row's top, above the title line that starts at 14 px,
    // so it hits neither the time nor the summary.
    const QPoint at = target == "time"      ? row->timeRect().center()
                      : target == "content" ? row->summaryRect().center()
                                            : QPoint(row->width() / 2, 10);
    // Emptied for each case, so the list below must hold exactly this click's seek.
    heard->seeks.clear();
    harness->host.received.clear();
    sectionClick(row, at);
    settle();
    EXPECT_THAT(heard->seeks,
                ElementsAre(std::pair{c.second, std::optional{SeekFrom::docPanelSection}}));
    EXPECT_EQ(Toast::message().toStdString(), c.toast);
    EXPECT_THAT(stats("ai_summary_section_seek"), ElementsAre(c.target));
  }
}

TEST_F(SectionBlockTest, CopyPutsTimesHeadlinesAndSummariesOnTheClipboard) {
  mount(vmOf(sectionTask(
      {section(0, "Start", "First summary"), section(61500, "Next", "Second summary")})));
  // Each section gives two lines, "time - headline" and the summary, and the last one ends with a
  // line break too. The time is cut to the second as for seeking: 61500 gives 01:01.
  EXPECT_EQ(block->copyText(), "00:00 - Start\nFirst summary\n01:01 - Next\nSecond summary\n");
  // A known text, so an untouched clipboard can be told from a written one.
  QGuiApplication::clipboard()->setText("before");
  auto* copy = block->copyEntry()->findChild<AiTextButton*>();
  ASSERT_NE(copy, nullptr);
  sectionClick(copy);
  // The copy happens 300 ms after the click: at 299 ms the old text must still be there, and one
  // more millisecond brings the new one.
  clock.advance(299ms);
  settle();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
  clock.advance(1ms);
  settle();
  // Two lines per section put the second section's title at index 2.
  const QStringList lines = QGuiApplication::clipboard()->text().split('\n');
  ASSERT_GE(lines.size(), 3);
  EXPECT_TRUE(lines[0].startsWith("00:00 - "));
  EXPECT_TRUE(lines[2].startsWith("01:01"));
  EXPECT_EQ(harness->stats("ai_summary_section_copy").size(), 1u);
  EXPECT_EQ(Toast::message(), QString("已复制到剪贴板"));

  // No sections: reported, nothing copied, no toast.
  clock.advance(2s);
  settle();
  // The first toast has to be gone by now, or the last check could not tell it from a new one.
  ASSERT_FALSE(Toast::shown());
  block->setVm(vmOf(sectionTask({})));
  // Called directly, not through the button, so the clock need not be advanced.
  block->copy();
  settle();
  EXPECT_EQ(harness->stats("ai_summary_section_copy").size(), 2u);
  EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith("00:00 - Start"));
  EXPECT_FALSE(Toast::shown());
}

TEST_F(SectionBlockTest, EntriesShowOnlyOnTheSectionTabOfASucceededTask) {
  for (AITaskStatus status : {AITaskStatus::running, AITaskStatus::fail, AITaskStatus::notSupport,
                              AITaskStatus::notExist, AITaskStatus::success}) {
    SCOPED_TRACE(std::string(ai::name(status)));
    // Built without a window and with an empty jump callback, which will do because nothing here
    // is clicked.
    UIVideoAISectionSummary section(vmOf(sectionTask(sections(4), status)), {});
    EXPECT_EQ(section.copyEntry() != nullptr, status == AITaskStatus::success);
    EXPECT_EQ(section.foldEntry() != nullptr, status == AITaskStatus::success);
  }
  // A running task with an empty message shows its type's loading text.
  UIVideoAISectionSummary running(vmOf(sectionTask({}, AITaskStatus::running)), {});
  // The box shows different widgets by state; the cast gives null if this one is not the loading
  // placeholder.
  auto* loading = dynamic_cast<AiSectionLoading*>(running.box()->shown());
  ASSERT_NE(loading, nullptr);
  EXPECT_EQ(loading->text(), QString("分段总结生成中，预计5-20分钟"));
  EXPECT_EQ(loading->height(), 169);
}

// --- Tabs ------------------------------------------------------------------------

TEST_F(SectionBlockTest, TheMindMapTabHidesTheEntriesAndSwitchingBackKeepsTheFoldState) {
  // 644 × 394 is exactly twice the 322 × 197 box, so the picture fits without cropping.
  cloud().script(Route{"GET", "/mind.png", std::nullopt}, {png({644, 394}, Qt::darkCyan)});
  mount(vmOf(sectionTask(sections(5)),
             mindTask(cloud().baseUrl() + "/mind.png", cloud().baseUrl() + "/mind.xmind")));
  // Unfolds the list and opens row 1; this is the state that must survive both tab changes and the
  // new view model.
  sectionClick(block->foldEntry());
  sectionClick(block->rows()[1], block->rows()[1]->arrowRect().center());
  settle();
  view->jumpTo(*view->blockTop(kBlock) + 40);
  // Drops the jump made by unfolding, so the list below holds tab changes alone.
  jumps.clear();

  sectionClick(block->tabButton(kMindTab));
  settle();
  EXPECT_FALSE(block->isSection());
  EXPECT_EQ(block->currentTab(), kMindTab);
  // The first value is still false: changing the tab leaves the list unfolded.
  EXPECT_THAT(jumps, ElementsAre(std::pair{false, true}));
  EXPECT_EQ(block->copyEntry(), nullptr);
  EXPECT_EQ(block->foldEntry(), nullptr);
  EXPECT_TRUE(block->rows().empty());
  ASSERT_NE(mindShown(), nullptr);
  EXPECT_EQ(block->mindView()->size(), QSize(322, 197));
  EXPECT_EQ(harness->stats("ai_summary_mindmap").size(), 2u);  // every build, and its exposure

  sectionClick(block->tabButton(kSectionTab));
  settle();
  EXPECT_TRUE(block->isSection());
  EXPECT_FALSE(block->isFold());
  EXPECT_THAT(rowFolds(), ElementsAre(true, false, true, true, true));
  EXPECT_NE(block->copyEntry(), nullptr);
  EXPECT_THAT(jumps, ElementsAre(std::pair{false, true}, std::pair{false, true}));

  // A new view model (the next poll) keeps the fold state, the tab and the
  // open rows.
  block->setVm(vmOf(sectionTask(sections(5)), block->vm()->mind));
  settle();
  EXPECT_FALSE(block->isFold());
  EXPECT_TRUE(block->isSection());
  EXPECT_THAT(rowFolds(), ElementsAre(true, false, true, true, true));
}

TEST_F(SectionBlockTest, WithoutAMindMapTaskTheTabIsEmpty) {
  mount(vmOf(sectionTask(sections(2))));
  sectionClick(block->tabButton(kMindTab));
  settle();
  // With no task there is neither a placeholder nor a failure message; the box is empty and takes
  // no height.
  EXPECT_EQ(block->box()->shown(), nullptr);
  EXPECT_EQ(block->box()->height(), 0);
  EXPECT_EQ(block->mindView(), nullptr);
  EXPECT_THAT(harness->stats("ai_summary_mindmap"), IsEmpty());
}

TEST_F(SectionBlockTest, TheHeaderIsDarkOnlyWhilePinned) {
  mount(vmOf(sectionTask(sections(4))));
  const QColor pinned = ai_views::kPinnedHeader;
  EXPECT_FALSE(block->pinned());
  // 60 px past the block's top, so the header would have scrolled out of view if it did not stick
  // to the viewport's top edge.
  view->jumpTo(*view->blockTop(kBlock) + 60);
  settle();
  EXPECT_TRUE(block->pinned());
  EXPECT_EQ(block->header()->mapTo(view->viewport(), QPoint(0, 0)).y(), 0);
  EXPECT_EQ(QColor(sectionSaved(window->grab().toImage(), "section_pinned").pixel(3, 3)), pinned);
  view->jumpTo(0);
  settle();
  EXPECT_FALSE(block->pinned());
  // Back at offset 0 the header sits below the filler, so the same spot in it is now at y = 200 +
  // 3.
  EXPECT_NE(QColor(window->grab().toImage().pixel(3, kSectionTopFiller + 3)), pinned);
}

// --- Mind map --------------------------------------------------------------------

TEST_F(SectionBlockTest, TheMindMapComesWithoutCookieFromAForeignHostAndItsToolsWork) {
  app_test::Installed<app_test::RecordingImageClipboard, &ImageClipboard::setInstance>
      imageClipboard;
  app_test::Installed<app_test::CancellingSaveDialog, &SaveFileDialog::setInstance> saveDialog;
  // A cookie has to be set, or its absence from the request below would prove nothing.
  setDesktopCookieText("sid=desk");
  // Without a video name the mind map's file name falls back to "未知文件", as the proposed name and
  // the viewer's title show.
  harness->stores.store()->appState.video.fileName = "";
  // Wider than the box on purpose. Filling 197 px of height makes it about 423 px wide, so some 50
  // px are cut off at each side. Fitted to the width instead, it would be 150 px high and leave
  // bare strips above and below.
  cloud().script(Route{"GET", "/mind.png", std::nullopt}, {png({644, 300}, Qt::darkCyan)});
  cloud().script(Route{"GET", "/mind-full.png", std::nullopt}, {png({1288, 600}, Qt::darkCyan)});
  const std::string preview = foreignBase() + "/mind.png";
  const std::string download = cloud().baseUrl() + "/mind-full.png";
  mount(vmOf(sectionTask(sections(3)), mindTask(preview, download)));
  sectionClick(block->tabButton(kMindTab));
  MindMapView* mind = mindShown();
  ASSERT_NE(mind, nullptr);
  EXPECT_EQ(mind->phase(), MindMapView::Phase::loaded);
  // Without this flag the loop would pass even if the picture had never been requested.
  bool fetched = false;
  for (const auto& request : cloud().requests()) {
    if (request.path != "/mind.png") continue;
    fetched = true;
    EXPECT_FALSE(request.hadCookie);
  }
  EXPECT_TRUE(fetched);

  // Cropped to fill: the picture reaches the edges; the corners are round.
  settle();
  const QImage grab = sectionSaved(mind->grab().toImage(), "mind_map");
  // At y = 190 this point would lie in the bare strip if the picture were fitted and not cropped.
  EXPECT_EQ(QColor(grab.pixel(160, 190)), QColor(Qt::darkCyan));
  EXPECT_EQ(QColor(grab.pixel(2, 100)), QColor(Qt::darkCyan));
  EXPECT_NE(QColor(grab.pixel(0, 0)), QColor(Qt::darkCyan));
  sectionSaved(window->grab().toImage(), "mind_tab");

  // The tools: 6 px apart, 10 px in from the top-right corner.
  ASSERT_NE(mind->copyTool(), nullptr);
  // The left edge is 322 - 10 - 38 = 274, so the button ends 10 px short of the box's right edge.
  EXPECT_EQ(mind->downloadButton()->geometry(), QRect(322 - 10 - 38, 10, 38, 22));
  // QRect::right() is the last pixel inside the rectangle, hence the + 1 before the 6 px gap.
  EXPECT_EQ(mind->fullScreenTool()->geometry().right() + 1 + 6, mind->downloadButton()->x());
  EXPECT_EQ(mind->copyTool()->tooltipText(), QString("复制图片"));
  EXPECT_EQ(mind->fullScreenTool()->tooltipText(), QString("全屏查看"));

  sectionClick(mind->downloadButton());
  ASSERT_TRUE(pumpUntil([&] { return saveDialog->proposed.size() == 1; }));
  EXPECT_EQ(saveDialog->proposed[0], QString("未知文件_思维导图"));
  sectionClick(mind->copyTool());
  ASSERT_TRUE(pumpUntil([&] { return imageClipboard->paths.size() == 1; }));
  // "routine" marks the tools on the tab's picture; the same actions in the full-screen viewer
  // report "large".
  EXPECT_THAT(stats("ai_summary_mindmap_download", "state"), ElementsAre("routine"));
  EXPECT_THAT(stats("ai_summary_mindmap_copy", "state"), ElementsAre("routine"));

  // Full screen: one item, the file to download with the picture as preview.
  sectionClick(mind->fullScreenTool());
  // The dialog is looked up afresh in each round because it may not exist yet, and the function
  // bar is needed for the clicks below.
  ASSERT_TRUE(pumpUntil([&] {
    auto* dialog = harness->top<Dialog>();
    return dialog && dialog->phase() == Dialog::Phase::decoded && dialog->functionBar();
  }));
  auto* dialog = harness->top<Dialog>();
  EXPECT_EQ(dialog->currentItem().url.toStdString(), download);
  EXPECT_EQ(dialog->currentItem().previewUrl.value_or("").toStdString(), preview);
  EXPECT_EQ(dialog->currentItem().name, QString("未知文件_思维导图"));
  EXPECT_EQ(harness->stats("ai_summary_mindmap_fullscreen").size(), 1u);
  sectionClick(dialog->functionBar()->findChild<QWidget*>("copy"));
  sectionClick(dialog->functionBar()->findChild<QWidget*>("download"));
  EXPECT_THAT(stats("ai_summary_mindmap_copy", "state"), ElementsAre("routine", "large"));
  EXPECT_THAT(stats("ai_summary_mindmap_download", "state"), ElementsAre("routine", "large"));
  QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(20, 20));
  // The first viewer must be gone before the double click, or the next wait would find the old
  // dialog and pass at once.
  ASSERT_TRUE(pumpUntil([&] { return !ImagePreviewHelper::isImagePreviewHelperShowing(); }));

  // A double click on the picture opens the viewer too.
  QTest::mouseDClick(mind, Qt::LeftButton, {}, QPoint(100, 100));
  ASSERT_TRUE(pumpUntil([&] { return harness->top<Dialog>() != nullptr; }));
  // Still one: the double click opens the viewer without reporting the full-screen statistic.
  EXPECT_EQ(harness->stats("ai_summary_mindmap_fullscreen").size(), 1u);
}

TEST_F(SectionBlockTest, AMindMapThatFailsToLoadShowsTheFailureAndKeepsItsTools) {
  Answer missing;
  missing.status = 404;
  missing.body = "{}";
  cloud().script(Route{"GET", "/gone.png", std::nullopt}, {missing});
  // The download address is empty as well, and the tools must show all the same.
  mount(vmOf(sectionTask(sections(3)), mindTask(cloud().baseUrl() + "/gone.png", "")));
  sectionClick(block->tabButton(kMindTab));
  MindMapView* mind = mindShown();
  ASSERT_NE(mind, nullptr);
  EXPECT_EQ(mind->phase(), MindMapView::Phase::failed);
  EXPECT_TRUE(mind->copyTool()->isVisible());
  EXPECT_TRUE(mind->fullScreenTool()->isVisible());
  EXPECT_TRUE(mind->downloadButton()->isVisible());
  sectionSaved(mind->grab().toImage(), "mind_map_failed");

  // While the picture loads the placeholder holds the box.
  cloud().script(Route{"GET", "/slow.png", std::nullopt}, {png({10, 10}, Qt::red)});
  // No events are processed after construction, so the view is still loading when it is examined.
  internal::MindMapView loading(ai::AISummaryXMind{cloud().baseUrl() + "/slow.png", ""});
  auto* placeholder = loading.findChild<AiSectionLoading*>();
  ASSERT_NE(placeholder, nullptr);
  EXPECT_EQ(placeholder->text(), QString("思维导图加载中"));
  // The same height as the loaded picture, so the blocks below do not move when it arrives.
  EXPECT_EQ(placeholder->height(), 197);
}

}  // namespace
}  // namespace vorna
