// The reading half of the AI tab: the block scroll view, the transcript panel
// with its slice, the full-text and abstract sections, the export menu and
// the section box, offscreen in a 354 px window on the manual clock, with
// the local note service and a fake desktop application.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "block_window.h"
#include "cloud_test_base.h"
#include "fake_desktop_host.h"
#include "installed.h"
#include "real_commands.h"
#include "recording_startup.h"
#include "sent_statistics.h"
#include "tulo/event_loop.h"
#include "tulo/message_hub.h"
#include "tulo/ui/binding.h"
#include "video_manager_faces.h"
#include "vorna_video_paly/biz/ai/ai_full_text.h"
#include "vorna_video_paly/biz/ai/ai_section_box.h"
#include "vorna_video_paly/biz/ai/ai_section_views.h"
#include "vorna_video_paly/biz/ai/ai_summary_state.h"
#include "vorna_video_paly/biz/common/ui_state.h"
#include "vorna_video_paly/biz/document/doc_export_panel.h"
#include "vorna_video_paly/biz/document/doc_panel.h"
#include "vorna_video_paly/biz/document/doc_state.h"
#include "vorna_video_paly/bridge/bridge.h"
#include "vorna_video_paly/component/block_scroll/block_scroll_view.h"
#include "vorna_video_paly/component/popover/popover.h"
#include "vorna_video_paly/component/toast/toast.h"
#include "vorna_video_paly/my_app.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/store/store.h"

namespace vorna {
namespace {

using ai::AIFullText;
using ai::AIFullTextParagraph;
using ai::AIFullTextParagraphWord;
using ai::AITaskStatus;
using ai::AITaskType;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

// The same id goes into the manager's statistic arguments and into the store's file info, so both
// name one file.
constexpr char kFid[] = "fid-1";
// Height of the block above the section, in pixels. It is also the scroll offset at which the
// section's header pins, so blockTop() is 300 after mount().
constexpr int kTopFiller = 300;
// The section, the pin callback and the lookups of the tests must all use this key, because a
// DocPanelKey finds its panel by the string alone.
const std::string kDocKey = "doc-panel";
const std::string kFullTextBlock = "fullText";

// The kit's video manager answering fixed statistic arguments; its commands
// and readings are the real manager's over a stubbed player.
std::shared_ptr<app_test::FakeVideoManager> readingVideoManager() {
  auto manager = std::make_shared<app_test::FakeVideoManager>();
  manager->bizArgs.emplace(JsonMap{{"file_id", kFid}});
  return manager;
}

// Start and end are milliseconds. Words with the same sid form one sentence, and the highlight
// covers the whole sentence rather than the single word.
AIFullTextParagraphWord word(std::string id, std::string sid, std::int64_t start, std::int64_t end,
                             std::string text = "word ") {
  AIFullTextParagraphWord w;
  w.id = std::move(id);
  w.sid = std::move(sid);
  w.start = start;
  w.end = end;
  w.text = std::move(text);
  return w;
}

// Paragraph p holds words p*10 s + i s … + 1 s; the first three form
// sentence "<p>a", the rest "<p>b". The texts are long enough to wrap.
AIFullText transcript(int paragraphs, int words = 6) {
  AIFullText text;
  for (int p = 0; p < paragraphs; ++p) {
    AIFullTextParagraph paragraph;
    paragraph.paragraphId = std::to_string(p);
    for (int i = 0; i < words; ++i) {
      // With p = 2 and i = 3 the word is "2.3" of sentence "2b" and lasts from 23000 to 24000 ms.
      // Six words fill only 6 s of the 10 s step, so 26000 to 30000 ms lies in no paragraph.
      const std::int64_t start = p * 10000 + i * 1000;
      paragraph.words.push_back(word(std::to_string(p) + "." + std::to_string(i),
                                     std::to_string(p) + (i < 3 ? "a" : "b"), start, start + 1000,
                                     "Sentence words number " + std::to_string(i) + ". "));
    }
    text.paragraphs.push_back(std::move(paragraph));
  }
  return text;
}

// Builds a finished task object without a server reply. The default data has no paragraphs, which
// gives an empty transcript even for a successful task.
std::shared_ptr<ai::AIFullTextTask> fullTextTask(AITaskStatus status, AIFullText data = {}) {
  auto task = std::make_shared<ai::AIFullTextTask>(Json::object());
  task->type = AITaskType::fullText;
  task->taskId = "t-full";
  task->status = status;
  // The number is kept beside the enum because the exposure statistic reports statusValue; a test
  // that sets it to 2 finds 2 in content_status.
  task->statusValue = static_cast<int>(status);
  task->data = std::move(data);
  return task;
}

// The abstract's counterpart of fullTextTask(): the same fields, but the result is one summary
// string instead of paragraphs.
std::shared_ptr<ai::AIFullTextAbstractTask> abstractTask(AITaskStatus status, std::string text) {
  auto task = std::make_shared<ai::AIFullTextAbstractTask>(Json::object());
  task->type = AITaskType::fullTextAbstract;
  task->taskId = "t-abstract";
  task->status = status;
  task->statusValue = static_cast<int>(status);
  task->data.paragraphSummary = std::move(text);
  return task;
}

// Runs both event queues in turn, since handling an event of one may post to the other. The number
// of rounds is fixed, so work that keeps posting cannot hang a test. The manual clock does not
// move here; timers need clock.advance().
void settle() {
  for (int round = 0; round < 4; ++round) {
    tulo::drainPostedEvents();
    QCoreApplication::processEvents();
  }
}

// Hands the picture back unchanged, so a grab can be wrapped in this call and still be checked. A
// PNG is written only when the environment variable names a directory.
QImage saved(QImage picture, const char* name) {
  if (const char* dir = std::getenv("VEXO_GRAB_DIR"))
    picture.save(QString(dir) + "/" + name + ".png");
  return picture;
}

// sendEvent() delivers at once, so the widget's handlers have run when this returns; what they
// posted still needs settle(). The release carries no pressed button, because Qt reports the
// button state after the event.
void click(QWidget* widget, QPointF at) {
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
  }
}

void click(QWidget* widget) {
  click(widget, QPointF(widget->width() / 2.0, widget->height() / 2.0));
}

// No real cursor moves over the offscreen window, so the enter and leave events are sent to the
// widget directly.
void hover(QWidget* widget, bool enter) {
  if (enter) {
    QEnterEvent event(QPointF(1, 1), QPointF(1, 1), widget->mapToGlobal(QPointF(1, 1)));
    QCoreApplication::sendEvent(widget, &event);
  } else {
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &event);
  }
}

// Moves the view by `pixels` as a touch-pad scroll of the user does.
void wheel(BlockScrollView& view, int pixels) {
  // The event goes to the viewport, where a scroll area receives its wheel input. Qt counts a
  // positive delta as scrolling up, hence the minus sign: wheel(view, 50) raises the scroll offset
  // by 50.
  QWidget* target = view.viewport();
  const QPointF at(10, 10);
  QWheelEvent event(at, target->mapToGlobal(at), QPoint(0, -pixels), QPoint(0, -pixels),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(target, &event);
}

// Returns the first match below root, without testing root itself, or null. The dynamic_cast also
// finds classes that lack Q_OBJECT, which findChildren<T*>() could not tell from their base.
template <class T>
T* descendant(const QWidget* root) {
  if (!root) return nullptr;
  for (QWidget* child : root->findChildren<QWidget*>())
    if (auto* found = dynamic_cast<T*>(child)) return found;
  return nullptr;
}

// Blue enough to be the highlight over the dark background, whatever the
// text's anti-aliasing did to it; the plain text is grey.
bool highlighted(QRgb pixel) {
  // Both limits must hold: red 60 with blue 130 passes (70 and 130), red 100 with blue 150 does
  // not, as the difference is only 50. Grey has nearly equal channels and fails the first limit.
  return qBlue(pixel) - qRed(pixel) > 60 && qBlue(pixel) > 120;
}

// Fixture that wires the store, the bridge, the video manager and the fake desktop host together.
// A test usually calls mount() with a task, then drives the panel through positions, clicks or
// wheel events and reads the outcome from the widgets, the host's received messages or the note
// service's requests.
class ReadingTest : public app_test::CloudTestBase {
 protected:
  void SetUp() override {
    CloudTestBase::SetUp();
    Store::setFactory(nullptr);
    // The bridge is in place before the first dispatch, so whatever reports through it reaches the
    // fake host.
    Bridge::setInstance(m_bridge);
    manager.emplace(readingVideoManager());
    // The seek recorder listens to the manager made just before it, which is why TearDown() drops
    // the recorder first.
    heard.emplace(manager->manager());
    UpdateFileInfoAction info;
    info.fid = kFid;
    info.fileName = "lecture.mp4";
    store().dispatch(info);
    // The panel follows the player's progress only while the document panel is the open one, so
    // that is the state each test begins with.
    openPanel(PanelState::document);
  }
  void TearDown() override {
    // A thunk a test started (the retry link's) may still await its reply:
    // it resumes with the store, the toast and the video manager that go
    // below, so its replies finish first.
    EXPECT_TRUE(finishRepliesInFlight()) << repliesInFlight() << " replies still in flight";
    settle();
    // The widgets go while the store, the bridge and the video manager they work with are still
    // there.
    window.reset();
    settle();
    Toast::clear();
    // mount() made the window the toast's context. That window is gone now, so the pointer must
    // not outlive this test.
    Toast::setContext(nullptr);
    heard.reset();
    manager.reset();
    Store::setFactory(nullptr);
    Bridge::setInstance(nullptr);
    CloudTestBase::TearDown();
  }

  void openPanel(PanelState panel) {
    WindowStateUpdate update;
    update.windowStyle = WindowStyle::panel;
    update.panelState = panel;
    store().dispatch(vorna::internal::WindowStateUpdateAction(update));
  }
  // Writes the task into a copy of the state and swaps the copy in without dispatching an action.
  // Call it before building anything that reads the transcript from the store.
  void setFullText(std::shared_ptr<ai::AIFullTextTask> task) {
    AppState state = store().state();
    state.aiSummary->fullText = std::make_shared<const ai::VMFullText>(ai::VMFullText{task});
    store().container().replaceSilently(state);
  }

  // A 354 × 600 window whose block scroll view holds a 300 px block, the
  // full-text section of `task` and a 400 px block below it.
  void mount(std::shared_ptr<ai::AIFullTextTask> task) {
    // The store comes first, because the section below is built from the store's own fullText
    // object.
    setFullText(task);
    auto made = app_test::makeBlockWindow(kTopFiller);
    window = std::move(made.window);
    view = made.view;
    // The callback records each pin report for the tests and passes it on to the panel. It looks
    // the panel up by key every time, so a report that arrives when no panel exists does nothing.
    section = new UIVideoAIFullText(
        store().state().aiSummary->fullText, view,
        [this](bool pinned, double offset) {
          pins.emplace_back(pinned, offset);
          DocPanelKey(kDocKey).setIsPin(pinned, offset);
        },
        DocPanelKey(kDocKey));
    view->addBlock(section->block(kFullTextBlock));
    auto* bottom = new QWidget;
    bottom->setFixedHeight(400);
    // The block below adds scroll range, so the view can move far enough for the header to reach
    // the top of the viewport.
    view->addBlock({"bottom", nullptr, bottom, {}});
    Toast::setContext(window.get());
    Toast::setEnabled(true);
    window->show();
    settle();
    // Lays the blocks out with the sizes they have after being shown; the offsets read by the
    // tests depend on this.
    view->relayout();
    // Null if no panel is registered under the key, which is why the tests assert on it before
    // use.
    panel = DocPanelKey(kDocKey).currentState();
  }
  // Valid only after mount(), since the result of the lookup is dereferenced without a check.
  double blockTop() { return *view->blockTop(kFullTextBlock); }
  app_test::FakeVideoManager& video() { return **manager; }
  // The player's progress as the manager tells it.
  void progress(std::int64_t ms) {
    // Tells the observers directly, with a fixed duration of 100 s. The stubbed player's own
    // position is not changed by this.
    video().notifyObserver([&](VideoManagerEventObserver& o) {
      o.onDidUpdateProgress(std::chrono::milliseconds(ms), 100s);
    });
  }

  // The statistics and clicks sent so far, "<request event> <arg1>".
  std::vector<std::string> sent(const std::string& prefix = "fact.") {
    // Gives messages still on their way the chance to reach the host before its record is read.
    app_test::FakeDesktopHost::spin();
    return app_test::sentNames(host, prefix);
  }
  // The data objects of all messages with this arg1, in sending order, so at(0) is the oldest
  // since the last host.received.clear().
  std::vector<Json> dataOf(const std::string& arg1) {
    app_test::FakeDesktopHost::spin();
    return app_test::sentData(host, {}, arg1);
  }
  // Copies the matching requests, so a result stays valid while further requests come in.
  std::vector<fake_cloud::ReceivedRequest> requestsTo(const std::string& path) {
    std::vector<fake_cloud::ReceivedRequest> found;
    for (const auto& request : noteCloud().requests())
      if (request.path == path) found.push_back(request);
    return found;
  }

  // The hub is declared first because the binding, the host and the bridge use its two sides.
  // Members are destroyed in reverse order, so it outlives them.
  tulo::MessageHub hub;
  tulo::ui::ScopedBinding binding{tulo::ui::Binding{&hub.uiModuleSide(), nullptr, nullptr}};
  app_test::FakeDesktopHost host{hub.nativeSide()};
  std::shared_ptr<Bridge> m_bridge = std::make_shared<Bridge>(&hub.uiModuleSide());
  // Optional, so that SetUp() and TearDown() decide when the manager starts and ends rather than
  // the fixture's constructor and destructor.
  std::optional<app_test::RealCommandsScope> manager;
  std::optional<app_test::HeardSeeks> heard;
  // Owns the widget tree. The plain pointers below lead into it and dangle once it is reset.
  std::unique_ptr<QWidget> window;
  BlockScrollView* view = nullptr;
  UIVideoAIFullText* section = nullptr;
  DocPanel* panel = nullptr;
  // Every pin report since mount(), as the pinned flag and the offset; a test clears it to count
  // from a known moment.
  std::vector<std::pair<bool, double>> pins;
};

// --- Lookups -----------------------------------------------------------------

TEST(DocPanelLookup, BoundariesBelongToTheEarlierWordAndParagraph) {
  AIFullText text;
  AIFullTextParagraph first;
  first.words = {word("a", "s1", 0, 1000), word("b", "s1", 1000, 2000),
                 word("c", "s2", 2500, 3000)};
  // A paragraph without words sits in the middle to check that the search steps over it: 3500 ms
  // must give index 2, not stop at index 1.
  AIFullTextParagraph empty;
  AIFullTextParagraph second;
  second.words = {word("d", "s3", 3000, 4000)};
  text.paragraphs = {first, empty, second};
  struct Case {
    std::int64_t ms;
    int paragraph;     // -1: none
    const char* word;  // nullptr: none
  };
  // At 1000 ms word a ends and word b starts, and a wins. At 3000 ms the first paragraph ends and
  // the third starts, and the first wins. At 2200 ms the paragraph is found but no word, as b ends
  // at 2000 and c starts at 2500.
  for (const Case& c : {Case{0, 0, "a"}, Case{1000, 0, "a"}, Case{2000, 0, "b"},
                        Case{2200, 0, nullptr}, Case{3000, 0, "c"}, Case{3500, 2, "d"},
                        Case{4000, 2, "d"}, Case{4001, -1, nullptr}, Case{-1, -1, nullptr}}) {
    SCOPED_TRACE(c.ms);
    const AIFullTextParagraph* found = getBlockAtTime(&text, c.ms);
    if (c.paragraph < 0) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    // Compares addresses: the lookup returns a pointer into the text, not a copy, so the text must
    // outlive the result.
    ASSERT_EQ(found, &text.paragraphs[c.paragraph]);
    const AIFullTextParagraphWord* item = getItemAtTime(*found, c.ms);
    if (!c.word) {
      EXPECT_EQ(item, nullptr);
    } else {
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->id, c.word);
    }
  }
  EXPECT_EQ(getBlockAtTime(nullptr, 0), nullptr);
}

// --- Transcript slice --------------------------------------------------------

TEST_F(ReadingTest, TheResetEmptiesTheSliceAndOtherActionsKeepIt) {
  DocState held;
  held.data = std::make_shared<const AISubtitleItem>();
  ToolbarShowAction other;
  // The comparison is on the shared pointer, so the reducer has to keep the very same object, not
  // an equal one.
  EXPECT_EQ(docReducer(held, other).data, held.data);
  // An update that carries no data leaves the held data alone; only the reset action clears it.
  EXPECT_EQ(docReducer(held, DocStateUpdateAction{}).data, held.data);
  EXPECT_EQ(docReducer(held, DocStateResetAction{}), DocState{});

  AppState state = store().state();
  state.doc = held;
  store().container().replaceSilently(state);
  store().dispatch(other);
  EXPECT_EQ(store().state().doc->data, held.data);
  // The reset is dispatched as a thunk, so its effect is certain only once the started task is
  // done.
  auto reset = start(store().dispatch(resetVideoDocState()));
  ASSERT_TRUE(pumpUntil([&] { return reset->done; }));
  EXPECT_EQ(*store().state().doc, DocState{});
}

// --- Transcript panel --------------------------------------------------------

TEST_F(ReadingTest, PositionUpdatesFollowTheStepAndParagraphRules) {
  AIFullText text = transcript(6);
  text.paragraphs[0].words[0].end = 1200;  // a gap up to 1500
  text.paragraphs[0].words[1].start = 1500;
  mount(fullTextTask(AITaskStatus::success, std::move(text)));
  ASSERT_NE(panel, nullptr);
  ASSERT_EQ(panel->paragraphs().size(), 6u);
  // Pinning switches auto-follow on and gives the panel the offset from which it counts paragraph
  // positions.
  panel->setIsPin(true, blockTop());

  // Right after creation: below 500 ms nothing is processed, and a position
  // inside the first paragraph does not move the view.
  panel->updateDocPlayPos(300);
  EXPECT_EQ(panel->lastPositionMs(), 0);
  EXPECT_FALSE(panel->selectChange().selected());
  panel->updateDocPlayPos(600);
  EXPECT_EQ(panel->lastPositionMs(), 600);
  EXPECT_EQ(panel->selectChange().selected()->id, "0.0");
  EXPECT_EQ(view->scrollOffset(), 0);
  // In the gap the highlight stays and the position is taken.
  panel->updateDocPlayPos(1300, true);
  EXPECT_EQ(panel->lastPositionMs(), 1300);
  EXPECT_EQ(panel->selectChange().selected()->id, "0.0");

  struct Step {
    std::int64_t ms;
    bool force;
    std::int64_t last;  // lastPositionMs afterwards
  };
  // Forced to 20000 ms, the start of paragraph 2, as the base for the steps below. 20499 and 19501
  // are both 499 ms away and are dropped, 20500 is exactly 500 ms away and is taken, and a forced
  // update passes even with a step of 1 ms or none.
  panel->updateDocPlayPos(20000, true);
  for (const Step& s :
       {Step{20499, false, 20000}, Step{19501, false, 20000}, Step{20500, false, 20500},
        Step{20501, true, 20501}, Step{20501, true, 20501}}) {
    SCOPED_TRACE(s.ms);
    panel->updateDocPlayPos(s.ms, s.force);
    EXPECT_EQ(panel->lastPositionMs(), s.last);
  }

  // Within one paragraph the view jumps once unless forced.
  const double para2 = panel->offsetUtilPara(2);
  EXPECT_EQ(view->scrollOffset(), para2);
  // Moves the view off the paragraph so that a later jump can be seen. Being programmatic, this
  // scroll leaves auto-follow on.
  view->jumpTo(blockTop() + 5);  // the header stays pinned
  EXPECT_TRUE(panel->autoScroll());
  // 1099 ms after the last position, so it is processed, but it is still paragraph 2 and the view
  // stays put. The forced update that follows jumps back although the paragraph is the same.
  panel->updateDocPlayPos(21600);
  EXPECT_EQ(view->scrollOffset(), blockTop() + 5);
  panel->updateDocPlayPos(22200, true);
  EXPECT_EQ(view->scrollOffset(), para2);
  // 31000 ms lies in paragraph 3. The change of paragraph alone is enough to move the view,
  // without force.
  panel->updateDocPlayPos(31000);
  EXPECT_EQ(panel->lastBlockIndex(), 3);
  EXPECT_EQ(view->scrollOffset(), panel->offsetUtilPara(3));
}

TEST_F(ReadingTest, ParagraphOffsetsAddCachedHeightsAndGapsUpToTheExtent) {
  AIFullText text = transcript(6);
  // A paragraph that brings its size is not measured again. The width of 322 is the one paragraphs
  // have in this 354 px window.
  text.paragraphs[0].size = ai::ParagraphSize{322, 52};
  text.paragraphs[1].size = ai::ParagraphSize{322, 78};
  // The counter is shared by all panels, so only the difference from this value says what this
  // test caused.
  const int before = doc_layout::measurements();
  mount(fullTextTask(AITaskStatus::success, std::move(text)));
  ASSERT_NE(panel, nullptr);
  // Four paragraphs measured here, the two cached ones never.
  EXPECT_EQ(doc_layout::measurements() - before, 4);
  EXPECT_EQ(panel->paragraphs()[1]->height(), 78);
  panel->setIsPin(true, 40);
  // The pin offset plus each earlier paragraph's height and a 15 px gap: 52 + 15 = 67 and 78 + 15
  // = 93, so paragraph 2 starts at 200.
  EXPECT_EQ(panel->offsetUtilPara(2), 40 + 67 + 93);
  // An offset past the end is cut to the largest one the view can scroll to.
  panel->setIsPin(true, 1e6);
  EXPECT_EQ(panel->offsetUtilPara(0), view->maxScrollExtent());
  // Neither asking for offsets nor a forced jump may measure text again; the count checked below
  // still stands at 4.
  for (int i = 0; i < 6; ++i) panel->offsetUtilPara(i);
  panel->updateDocPlayPos(50500, true);
  EXPECT_EQ(doc_layout::measurements() - before, 4);
}

TEST_F(ReadingTest, AJumpPutsTheParagraphRightUnderThePinnedHeader) {
  mount(fullTextTask(AITaskStatus::success, transcript(8)));
  ASSERT_NE(panel, nullptr);
  for (int k : {0, 1, 3}) {
    SCOPED_TRACE(k);
    // One second into paragraph k, for example 31000 ms for k = 3. Only the player is told,
    // because scrollToPlayPos() asks it for the position rather than using the last progress.
    manager->player().position = (k * 10 + 1) * 1000;
    panel->setIsPin(true, blockTop());
    panel->scrollToPlayPos();
    settle();
    EXPECT_TRUE(view->isPinned(kFullTextBlock));
    const QWidget* header = section->header();
    const int headerBottom = header->mapTo(view->viewport(), QPoint(0, header->height())).y();
    const int paragraphTop = panel->paragraphs()[k]->mapTo(view->viewport(), QPoint(0, 0)).y();
    // The header's bottom edge lies at its own height only if its top is at y = 0 of the viewport,
    // which is what pinned means on screen.
    EXPECT_EQ(headerBottom, header->height());
    EXPECT_EQ(paragraphTop, headerBottom);
    EXPECT_EQ(panel->paragraphs()[k]->width(), 322);
  }
  saved(window->grab().toImage(), "doc_panel_pinned");
}

TEST_F(ReadingTest, TheHighlightIsDrawnOnTheSentenceAndMovesWithAClick) {
  mount(fullTextTask(AITaskStatus::success, transcript(3)));
  ASSERT_NE(panel, nullptr);
  panel->updateDocPlayPos(1500, true);  // paragraph 0, sentence "0a"
  settle();
  // Collects the window rectangles of all words of one sentence, then counts the blue pixels
  // inside and outside them over the visible panel. A failed ASSERT in here leaves only the
  // lambda, and the test goes on.
  const auto check = [&](const std::string& sid, const char* name) {
    const QImage picture = saved(window->grab().toImage(), name);
    std::vector<QRect> rects;
    for (DocPanelPara* paragraph : panel->paragraphs()) {
      const auto& words = paragraph->paragraph().words;
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i].sid != sid) continue;
        // A word that wraps has more than one rectangle. Rounding each outward keeps blended edge
        // pixels on the inside.
        for (const QRectF& r : paragraph->wordRects(i))
          rects.emplace_back(paragraph->mapTo(window.get(), r.toAlignedRect().topLeft()),
                             r.toAlignedRect().size());
      }
    }
    ASSERT_FALSE(rects.empty());
    int inside = 0;
    int outside = 0;
    // Cut to the picture, since the panel can reach below the window and pixel() must not be
    // called outside the image.
    const QRect area =
        QRect(panel->mapTo(window.get(), QPoint(0, 0)), panel->size()).intersected(picture.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) {
        if (!highlighted(picture.pixel(x, y))) continue;
        const bool in = std::any_of(rects.begin(), rects.end(),
                                    [&](const QRect& r) { return r.contains(x, y); });
        (in ? inside : outside)++;
      }
    }
    EXPECT_GT(inside, 20);
    // The area spans every visible paragraph, so a highlight left behind on an earlier sentence
    // fails here as well.
    EXPECT_EQ(outside, 0);
  };
  check("0a", "doc_panel_highlight");

  // A click on a word of paragraph 1's second sentence.
  DocPanelPara* second = panel->paragraphs()[1];
  // Words 0 to 2 are sentence "1a", so word 4 belongs to "1b". Its first rectangle is used because
  // the centre of all of them could fall between two lines.
  const QRectF target = second->wordRects(4).front();
  click(second, target.center());
  settle();
  EXPECT_EQ(second->appliedWord()->sid, "1b");
  check("1b", "doc_panel_clicked");
}

TEST_F(ReadingTest, EachParagraphIsMeasuredOnceAndOnlyChangedSentencesRepaint) {
  mount(fullTextTask(AITaskStatus::success, transcript(3)));
  ASSERT_NE(panel, nullptr);
  // Repaints are delivered through the event loop, so the counts are read only after settling.
  const auto paints = [&] {
    settle();
    std::vector<int> counts;
    for (DocPanelPara* paragraph : panel->paragraphs()) counts.push_back(paragraph->paints());
    return counts;
  };
  view->jumpTo(blockTop());
  // Unpinning switches auto-follow off. Otherwise a jump would repaint paragraphs and blur the
  // counts.
  panel->setIsPin(false, blockTop());  // the view stays where it is
  const std::vector<int> start = paints();
  const auto grown = [&] {
    const std::vector<int> now = paints();
    std::vector<int> diff;
    for (std::size_t i = 0; i < now.size(); ++i) diff.push_back(now[i] - start[i]);
    return diff;
  };
  panel->updateDocPlayPos(600);  // word 0.0, sentence 0a
  EXPECT_THAT(grown(), ElementsAre(1, 0, 0));
  panel->updateDocPlayPos(1600);  // word 0.1, same sentence
  panel->updateDocPlayPos(2600);  // word 0.2, same sentence
  EXPECT_THAT(grown(), ElementsAre(1, 0, 0));
  // 23500 ms is word 2.3. Paragraph 0 repaints once to drop its highlight and paragraph 2 once to
  // draw the new one; paragraph 1 is untouched, giving 2, 0, 1.
  panel->updateDocPlayPos(23500);  // sentence 2b
  EXPECT_THAT(grown(), ElementsAre(2, 0, 1));
  panel->updateDocPlayPos(24500);  // 2b again
  EXPECT_THAT(grown(), ElementsAre(2, 0, 1));
  EXPECT_EQ(view->scrollOffset(), blockTop());
}

TEST_F(ReadingTest, UserScrollsPastTheSlackTurnAutoFollowOff) {
  mount(fullTextTask(AITaskStatus::success, transcript(8)));
  ASSERT_NE(panel, nullptr);
  const double top = blockTop();
  view->jumpTo(top);
  panel->setIsPin(true, top);
  // Exactly 50 px is still within the slack; 51 px, tried further down, is the first distance that
  // switches auto-follow off.
  wheel(*view, 50);
  EXPECT_EQ(view->scrollOffset(), top + 50);
  EXPECT_TRUE(panel->autoScroll());
  view->jumpTo(top + 400);  // programmatic: never turns it off
  EXPECT_TRUE(panel->autoScroll());
  // Back to the start, so that the next scroll is measured from the same place as the first.
  view->jumpTo(top);
  wheel(*view, 51);
  EXPECT_EQ(view->scrollOffset(), top + 51);
  EXPECT_FALSE(panel->autoScroll());
  // The direction is idle again once the wheel event has been handled, so it marks only scrolling
  // in progress.
  EXPECT_EQ(view->userScrollDirection(), BlockScrollView::ScrollDirection::idle);

  panel->setIsPin(true, top);
  EXPECT_TRUE(panel->autoScroll());
  // The view already stands at top + 51, so ten more pixels make 61. The distance from the pinned
  // place counts, not the length of one scroll.
  wheel(*view, 10);
  EXPECT_FALSE(panel->autoScroll());
  panel->scrollToPlayPos();
  EXPECT_TRUE(panel->autoScroll());
  // A drag of the scroll bar is the user's too.
  view->overlayScrollBar()->setSliderPosition(static_cast<int>(top) + 100);
  EXPECT_EQ(view->scrollOffset(), top + 100);
  EXPECT_FALSE(panel->autoScroll());
}

TEST_F(ReadingTest, PinningTheHeaderReportsOnceEachWay) {
  mount(fullTextTask(AITaskStatus::success, transcript(8)));
  const double top = blockTop();
  EXPECT_EQ(top, kTopFiller);
  // Drops whatever was reported while the window was being set up.
  pins.clear();
  // Goes from 0 to 310, past the header's place at 300. The report carries the block's top, 300,
  // and not the scroll offset.
  wheel(*view, static_cast<int>(top) + 10);
  EXPECT_THAT(pins, ElementsAre(std::pair{true, top}));
  EXPECT_TRUE(section->header()->pinned());
  EXPECT_TRUE(panel->autoScroll());
  // To 410 and back to 370: both lie beyond 300, so the header stays pinned and nothing new is
  // reported.
  wheel(*view, 100);
  wheel(*view, -40);
  EXPECT_EQ(pins.size(), 1u);
  // From 370 to 270, above the header's place. This reports the unpinning, again with the offset
  // 300, and switches auto-follow off.
  wheel(*view, -100);
  EXPECT_THAT(pins, ElementsAre(std::pair{true, top}, std::pair{false, top}));
  EXPECT_FALSE(section->header()->pinned());
  EXPECT_FALSE(panel->autoScroll());
}

TEST_F(ReadingTest, AWordClickSeeksReportsAndSelectsAndOtherPanelsIgnoreProgress) {
  AIFullText text = transcript(2);
  // The seek goes out in whole seconds, rounded down: a word starting at 1999 ms must give a seek
  // to 1.
  text.paragraphs[0].words[1].start = 1999;
  mount(fullTextTask(AITaskStatus::success, std::move(text)));
  ASSERT_NE(panel, nullptr);
  panel->updateDocPlayPos(15000, true);  // sentence 1b plays
  // Forgets the messages of the setup, so the list below holds only what the click sends.
  host.received.clear();
  DocPanelPara* first = panel->paragraphs()[0];
  click(first, first->wordRects(1).front().center());
  ASSERT_EQ(heard->seeks.size(), 1u);
  EXPECT_EQ(heard->seeks[0], std::pair(1, std::optional(SeekFrom::docPanel)));
  EXPECT_THAT(sent(), ElementsAre("fact.click ai_document", "fact.click ai_summary_asr_seek"));
  EXPECT_EQ(dataOf("ai_document").at(0),
            Json({{"c", "function"}, {"d", "ai_document_changeloacl"}}));
  EXPECT_EQ(first->appliedWord()->sid, "0a");
  // The paragraph that was highlighted before must no longer show sentence "1b"; having no applied
  // word at all is fine too.
  EXPECT_FALSE(panel->paragraphs()[1]->appliedWord() &&
               panel->paragraphs()[1]->appliedWord()->sid == "1b");

  // With another panel open the progress is ignored: the last position stays at 15000, and the
  // selection stays on the clicked word 0.1.
  openPanel(PanelState::course);
  progress(14000);
  EXPECT_EQ(panel->lastPositionMs(), 15000);
  EXPECT_EQ(panel->selectChange().selected()->id, "0.1");
  openPanel(PanelState::document);
  // Taken now, being 1000 ms away from 15000. At 14000 ms word 1.3 ends and 1.4 starts, and the
  // earlier one is selected.
  progress(14000);
  EXPECT_EQ(panel->lastPositionMs(), 14000);
  EXPECT_EQ(panel->selectChange().selected()->id, "1.3");  // the earlier of two at 14 s
}

TEST_F(ReadingTest, APanelWithoutTranscriptIsEmptyAndAKeyWithoutPanelDoesNothing) {
  mount(fullTextTask(AITaskStatus::success));
  ASSERT_NE(panel, nullptr);
  // The panel is still created for a transcript without paragraphs, but takes up no room.
  EXPECT_EQ(panel->size(), QSize(0, 0));
  // Destroying the window takes the panel with it, so the key finds nothing from here on. The two
  // calls at the end must simply return.
  window.reset();
  settle();
  EXPECT_EQ(DocPanelKey(kDocKey).currentState(), nullptr);
  DocPanelKey(kDocKey).scrollToPlayPos();
  DocPanelKey(kDocKey).setIsPin(true, 5);
}

// --- Sections ----------------------------------------------------------------

TEST_F(ReadingTest, CopyAndExportAppearOnlyOnceTheTaskSucceeded) {
  for (AITaskStatus status : {AITaskStatus::running, AITaskStatus::fail, AITaskStatus::notSupport,
                              AITaskStatus::notExist, AITaskStatus::success}) {
    SCOPED_TRACE(std::string(ai::name(status)));
    const bool done = status == AITaskStatus::success;
    // Built without a scroll view or a pin callback; the header and its buttons need neither. The
    // separate key keeps it apart from the mounted panel.
    UIVideoAIFullText full(
        std::make_shared<const ai::VMFullText>(ai::VMFullText{fullTextTask(status)}), nullptr, {},
        DocPanelKey("other"));
    EXPECT_EQ(full.header()->buttons().size(), done ? 2u : 0u);
    if (done) {
      // Copy comes first and the export menu second; other tests rely on these positions.
      EXPECT_NE(dynamic_cast<Popover*>(full.header()->buttons()[1]), nullptr);
    }
    UIVideoAIFullTextAbstract abstract(std::make_shared<const ai::VMFullTextAbstract>(
        ai::VMFullTextAbstract{abstractTask(status, "short")}));
    EXPECT_EQ(abstract.header()->buttons().size(), done ? 1u : 0u);
  }
}

TEST_F(ReadingTest, QuickCopyTapsCopyOnce300MsAfterTheLast) {
  mount(fullTextTask(AITaskStatus::success, transcript(2, 2)));
  // Toasts show in the root view's overlay.
  app_test::ScreenFactoryScope screens;
  // Replaces the mounted window as the toast's context, since the message needs the root view's
  // overlay to appear in.
  MyApp root(store());
  root.resize(800, 500);
  root.build();
  Toast::setContext(&root);
  // A marker text, so an early copy would be noticed.
  QGuiApplication::clipboard()->setText("before");
  host.received.clear();
  auto* copy = descendant<AiTextButton>(section->header()->buttons()[0]);
  ASSERT_NE(copy, nullptr);
  // Taps at 0, 100 and 200 ms, each restarting the wait. The loop ends 100 ms after the last tap,
  // 199 ms more make 299 with nothing copied, and the final millisecond reaches 300.
  for (int tap = 0; tap < 3; ++tap) {
    click(copy);
    clock.advance(100ms);
  }
  clock.advance(199ms);
  settle();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
  EXPECT_TRUE(sent().empty());
  clock.advance(1ms);
  settle();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
            fullTextTask(AITaskStatus::success, transcript(2, 2))->data.fullText());
  EXPECT_THAT(sent(), ElementsAre("fact.click ai_summary_asr_copy"));
  EXPECT_EQ(Toast::message(), QString("已复制到剪贴板"));
  Toast::clear();
  // The root is local and is destroyed at the end of this test, before TearDown(), so the toast
  // must let go of it here.
  Toast::setContext(nullptr);
}

TEST_F(ReadingTest, AShortAbstractStillOffersToExpand) {
  window = std::make_unique<QWidget>();
  // The window is laid out and painted as if shown, but never appears on a screen.
  window->setAttribute(Qt::WA_DontShowOnScreen);
  window->resize(354, 400);
  view = new BlockScrollView(window.get());
  view->setGeometry(0, 0, 354, 400);
  auto* abstract = new UIVideoAIFullTextAbstract(std::make_shared<const ai::VMFullTextAbstract>(
      ai::VMFullTextAbstract{abstractTask(AITaskStatus::success, "One short line.")}));
  view->addBlock(abstract->block("abstract"));
  window->show();
  settle();
  AiExpandBtn* button = abstract->expandButton();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->label(), QString("展开"));
  const int collapsed = abstract->box()->height();
  host.received.clear();
  click(button);
  settle();
  // The expanded box is taller, and the view has to lay its blocks out again before the height is
  // read.
  view->relayout();
  EXPECT_EQ(button->label(), QString("收起"));
  EXPECT_TRUE(abstract->isExpand());
  ASSERT_EQ(dataOf("ai_summary_abstract_more").size(), 1u);
  // The statistic names what the click did, not the state before it: "unfold" when opening, "fold"
  // when closing.
  EXPECT_EQ(dataOf("ai_summary_abstract_more")[0]["click_pos"], "unfold");
  EXPECT_GT(abstract->box()->height(), collapsed);
  saved(window->grab().toImage(), "abstract_expanded");
  click(button);
  EXPECT_EQ(dataOf("ai_summary_abstract_more")[1]["click_pos"], "fold");
}

// --- Export menu -------------------------------------------------------------

TEST_F(ReadingTest, TheExportMenuListsFourFormatsAndExportsTheClickedOne) {
  AiDocExportPanel menu;
  ASSERT_EQ(menu.rows().size(), 4u);
  // Four rows of 36 px make 144 and a row is 128 px wide, so the menu is 8 px larger than its rows
  // in both directions.
  EXPECT_EQ(menu.size(), QSize(136, 152));
  std::vector<QString> texts;
  for (QWidget* row : menu.rows()) {
    texts.push_back(row->objectName());
    EXPECT_EQ(row->size(), QSize(128, 36));
  }
  EXPECT_THAT(texts, ElementsAre("导出pdf", "导出word", "导出字幕", "导出txt"));

  // The menu is given no task of its own; the one to export comes from the store, so it must be
  // there before the click.
  setFullText(fullTextTask(AITaskStatus::success, transcript(1)));
  host.received.clear();
  click(menu.rows()[1]);
  ASSERT_TRUE(pumpUntil([&] { return requestsTo("/ai/manuscript/export").size() == 1; }));
  EXPECT_EQ(Json::parse(requestsTo("/ai/manuscript/export")[0].body)["type"], 1);
  click(menu.rows()[2]);
  // Both statistics are checked before the second request has arrived; the click reports without
  // waiting for the server.
  const auto exports = dataOf("ai_summary_asr_export");
  ASSERT_EQ(exports.size(), 2u);
  EXPECT_EQ(exports[0]["export_format"], "word");
  EXPECT_EQ(exports[1]["export_format"], "srt");
  // Also lets the second request arrive, so the test does not end with it under way.
  ASSERT_TRUE(pumpUntil([&] { return requestsTo("/ai/manuscript/export").size() == 2; }));
}

TEST_F(ReadingTest, TheExportMenuStaysOpenFromButtonToPanelAndClosesAfterLeavingBoth) {
  mount(fullTextTask(AITaskStatus::success, transcript(2)));
  auto* entry = dynamic_cast<Popover*>(section->header()->buttons()[1]);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->value(), 0);
  hover(entry, true);
  clock.advance(Popover::kAnimation);
  EXPECT_EQ(entry->value(), 1);
  ASSERT_NE(entry->panel(), nullptr);
  saved(window->grab().toImage(), "export_menu");
  // The pointer leaves the button but reaches the panel after 100 ms, within the 200 ms delay
  // before closing. That cancels the closing, and the menu is still open 500 ms later.
  hover(entry, false);
  clock.advance(100ms);
  hover(entry->panel(), true);
  clock.advance(500ms);
  EXPECT_EQ(entry->value(), 1);
  hover(entry->panel(), false);
  // One millisecond short of the delay the menu is fully open. The next one starts the closing
  // animation, which needs its own duration to reach 0.
  clock.advance(199ms);
  EXPECT_EQ(entry->value(), 1);
  clock.advance(1ms + Popover::kAnimation);
  EXPECT_EQ(entry->value(), 0);
}

// --- Section box -------------------------------------------------------------

TEST_F(ReadingTest, TheSectionBoxShowsThePlaceholderOfEachStatus) {
  struct Case {
    AITaskType type;
    AITaskStatus status;
    std::string msg;
    const char* text;  // nullptr: nothing shown
    int height;        // of the placeholder
    bool retry;
  };
  // A task's own message wins over the default text of its type. Heights depend on the type, and
  // the failure and unsupported placeholders are 28 px taller than the base: 94 + 28 = 122 for the
  // abstract, 169 + 28 = 197 for the mind map. Only a failed task gets a retry link.
  const Case cases[] = {
      {AITaskType::sectionSummary, AITaskStatus::running, "", "分段总结生成中，预计5-20分钟", 169,
       false},
      {AITaskType::fullText, AITaskStatus::running, "排队中", "排队中", 198, false},
      {AITaskType::fullTextAbstract, AITaskStatus::fail, "服务繁忙", "服务繁忙", 94 + 28, true},
      {AITaskType::fullTextAbstract, AITaskStatus::fail, "", "当前视频暂不支持生成全文摘要",
       94 + 28, true},
      {AITaskType::xmind, AITaskStatus::notSupport, "", "当前视频暂不支持生成思维导图", 169 + 28,
       false},
      {AITaskType::fullText, AITaskStatus::notExist, "", nullptr, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(ai::name(c.type)) + " " + std::string(ai::name(c.status)));
    auto task = std::make_shared<ai::AITask>(Json::object());
    task->type = c.type;
    task->status = c.status;
    task->msg = c.msg;
    bool built = false;
    std::unique_ptr<SectionBox> box(buildSecionBox(task, [&] {
      built = true;
      return new QWidget;
    }));
    // None of these statuses has content to show, so the builder must not be called at all.
    EXPECT_FALSE(built);
    QWidget* shown = box->shown();
    if (!c.text) {
      EXPECT_EQ(shown, nullptr);
      continue;
    }
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->height(), c.height);
    if (auto* loading = dynamic_cast<AiSectionLoading*>(shown)) {
      EXPECT_EQ(c.status, AITaskStatus::running);
      EXPECT_EQ(loading->text(), QString::fromUtf8(c.text));
      continue;
    }
    auto* bad = dynamic_cast<AiSectionBadCase*>(shown);
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad->text(), QString::fromUtf8(c.text));
    EXPECT_EQ(bad->retryLink() != nullptr, c.retry);
  }
  // Without a task the helpers fall back to fixed values instead of reading a type.
  EXPECT_EQ(notSupportHeight(nullptr), 94);
  EXPECT_EQ(loadingText(nullptr), QString("思维导图生成中"));
  EXPECT_EQ(notSupportText(nullptr), QString("当前视频暂不支持"));
}

TEST_F(ReadingTest, TheLoadingIconTurnsOnceEveryTwoSecondsAfterItsFirstFrame) {
  window = std::make_unique<QWidget>();
  window->setAttribute(Qt::WA_DontShowOnScreen);
  auto* loading = new AiSectionLoading("loading", 169, ai_views::kSectionBackground, window.get());
  EXPECT_EQ(loading->size(), QSize(314, 169));
  // Time that passes before the first frame does not count, so the rotation starts from 0 when the
  // icon is first drawn.
  clock.advance(500ms);
  EXPECT_EQ(loading->turns(), 0);  // not drawn yet
  window->show();
  settle();
  clock.advance(1000ms);
  EXPECT_DOUBLE_EQ(loading->turns(), 0.5);
  // 3000 ms after the first frame at 2000 ms a turn gives 1.5: the value keeps growing past a full
  // turn and does not wrap to 0.5.
  clock.advance(2000ms);
  EXPECT_DOUBLE_EQ(loading->turns(), 1.5);
}

TEST_F(ReadingTest, TheRetryLinkRetriesItsTaskAndWithoutTaskDoesNothing) {
  auto task = std::make_shared<ai::AITask>(Json::object());
  task->type = AITaskType::fullTextAbstract;
  task->status = AITaskStatus::fail;
  task->taskId = "t-9";
  AiSectionBadCase bad("failed", 94, true, task);
  ASSERT_NE(bad.retryLink(), nullptr);
  click(bad.retryLink());
  ASSERT_TRUE(pumpUntil([&] { return requestsTo("/ai/manuscript/retry").size() == 1; }));
  EXPECT_NE(requestsTo("/ai/manuscript/retry")[0].body.find("t-9"), std::string::npos);
  AiSectionBadCase orphan("failed", 94, true, nullptr);
  click(orphan.retryLink());
  // Leaves time for an unwanted request to arrive; without it the unchanged count would prove
  // little.
  pumpBriefly();
  EXPECT_EQ(requestsTo("/ai/manuscript/retry").size(), 1u);
}

TEST_F(ReadingTest, TheSectionBoxReportsItsExposureOnceAndTheMindMapOnEveryBuild) {
  window = std::make_unique<QWidget>();
  window->setAttribute(Qt::WA_DontShowOnScreen);
  window->resize(354, 400);
  window->show();
  auto task = fullTextTask(AITaskStatus::success);
  // Set apart from the enum so that the reported content_status can be traced to this field.
  task->statusValue = 2;
  int builds = 0;
  const SectionContent content = [&] {
    ++builds;
    auto* view = new QWidget;
    view->setFixedSize(322, 40);
    return view;
  };
  auto* box = new SectionBox(window.get());
  box->show();
  host.received.clear();
  box->build(task, content);
  settle();
  QWidget* first = box->shown();
  // A second build with the same task keeps the widget already shown: the builder ran once, the
  // pointer is the same and no second exposure is sent.
  box->build(task, content);
  settle();
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(box->shown(), first);
  EXPECT_EQ(box->sizeHint(), QSize(322, 40));
  EXPECT_THAT(sent(), ElementsAre("fact.exposure ai_summary_asr"));
  EXPECT_EQ(dataOf("ai_summary_asr")[0]["content_status"], 2);

  auto mind = std::make_shared<ai::AIMindTask>(Json::object());
  mind->type = AITaskType::xmind;
  mind->status = AITaskStatus::success;
  auto* mindBox = new SectionBox(window.get());
  mindBox->show();
  host.received.clear();
  mindBox->build(mind, content);
  settle();
  mindBox->build(mind, content);
  settle();
  // Two builds give three events of one name: the box's single exposure and one more for each
  // build.
  EXPECT_EQ(sent().size(), 3u);
  for (const std::string& event : sent()) EXPECT_EQ(event, "fact.exposure ai_summary_mindmap");

  host.received.clear();
  auto* empty = new SectionBox(window.get());
  empty->show();
  // Without a task the box shows nothing, and so reports no exposure either.
  empty->build(nullptr, content);
  settle();
  EXPECT_EQ(empty->shown(), nullptr);
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace vorna
