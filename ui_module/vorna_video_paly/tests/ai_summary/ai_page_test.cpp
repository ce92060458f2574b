// The AI tab's page: one view per page status with its exposures, the submit
// view with the agreement, the error view's retry, the result on the block
// scroll view with its float controls, feedback dialog, seeks and keep-alive,
// and the float controls themselves; offscreen on the manual clock in the
// player window's root view, with a store that records the thunks it is
// given and a statistics service that records the events in the same
// journal.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QSpacerItem>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <memory>
#include <optional>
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
#include "recording_window_manager.h"
#include "tulo/error_zone.h"
#include "tulo/event_loop.h"
#include "tulo/message_hub.h"
#include "tulo/ui/binding.h"
#include "tulo/ui/navigator.h"
#include "video_manager_faces.h"
#include "vorna_video_paly/biz/ai/ai_full_text.h"
#include "vorna_video_paly/biz/ai/ai_section_summary.h"
#include "vorna_video_paly/biz/ai/ai_section_views.h"
#include "vorna_video_paly/biz/ai/ai_summary_actions.h"
#include "vorna_video_paly/biz/ai/ai_summary_float_panel.h"
#include "vorna_video_paly/biz/ai/ai_summary_state.h"
#include "vorna_video_paly/biz/ai/video_ai_summary_page.h"
#include "vorna_video_paly/biz/common/ui_state.h"
#include "vorna_video_paly/biz/courseware/courseware_panel.h"
#include "vorna_video_paly/biz/document/doc_panel.h"
#include "vorna_video_paly/bridge/bridge.h"
#include "vorna_video_paly/component/block_scroll/block_scroll_view.h"
#include "vorna_video_paly/component/feedback_panel.h"
#include "vorna_video_paly/component/toast/toast.h"
#include "vorna_video_paly/my_app.h"
#include "vorna_video_paly/screens/screens.h"
#include "vorna_video_paly/stat/stat.h"
#include "vorna_video_paly/store/actions.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/app_path.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/widgets/video_paly/side_panel_pages.h"
#include "vorna_video_paly/widgets/video_paly/video_main_panel.h"

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using vorna::Json;
using vorna::JsonMap;
using vorna::VideoAiSummaryPage;
namespace ai = vorna::ai;
using ai::AIPageErr;
using ai::AISummaryPageStatus;
using ai::AITaskStatus;
using ai::AITaskType;
using Block = VideoAiSummaryPage::ResultBlock;

// One journal (app_test::Journal) for the store's thunks ("thunk <name>",
// which the recording store does not run) and the statistics ("stat <event>
// <d> <keys>"), in the order they happened.
using app_test::Journal;

// The real store's state, with the thunks journaled and none run.
std::shared_ptr<app_test::RecordingStore> quietStore(Journal* journal) {
  auto store = std::make_shared<app_test::RecordingStore>(journal);
  store->realState = true;
  // Engaged but empty, so no thunk is let through: a dispatched thunk leaves only a journal line,
  // and the slices change only through the plain actions that the tests dispatch.
  store->passed.emplace();
  return store;
}

// Records every event with the keys the page adds (the video's own
// arguments are {"file_id"} and left out).
class RecordingStats final : public vorna::StatService {
 public:
  explicit RecordingStats(Journal& journal) : m_journal(journal) {}
  // Builds one line per event. Values are written as JSON, so a text keeps its quotes
  // (`feedback_content="..."`) while a number stands bare (`error_type=1`). An event without
  // arguments ends after its `d` part.
  void report(const vorna::Stat& stat, std::optional<JsonMap> bizArgs) override {
    std::string line = "stat " + std::string(stat.eventName) + " " + std::string(stat.d);
    if (bizArgs) {
      for (const auto& [key, value] : *bizArgs)
        if (key != "file_id") line += " " + key + "=" + value.dump();
    }
    m_journal.record(line);
  }

 private:
  // A reference, so the journal must outlive the service; the fixture declares the journal first
  // for that reason.
  Journal& m_journal;
};

// The kit's video manager answering the video's statistic arguments; its
// commands and readings are the real manager's over a stubbed player.
std::shared_ptr<app_test::FakeVideoManager> seekingVideoManager() {
  auto manager = std::make_shared<app_test::FakeVideoManager>();
  // The one key that `RecordingStats` leaves out, so the expected lines show just what the page
  // itself adds.
  manager->bizArgs.emplace(JsonMap{{"file_id", "vf"}});
  return manager;
}

// The side area standing for the AI tab: the page filling it.
class PageHost final : public vorna::ScreenFactory {
 public:
  // Builds the side area at a fixed width of 354, whatever the window's width. The host widget
  // owns the page as its child, and `page` only watches it.
  std::unique_ptr<QWidget> createVideo() override {
    auto host = std::make_unique<QWidget>();
    host->setObjectName("AiPageTestHost");
    host->setStyleSheet("#AiPageTestHost { background: #1E1F24; }");
    host->setFixedWidth(354);
    page = new VideoAiSummaryPage(host.get());
    host->installEventFilter(&resizer);
    resizer.page = page;
    return host;
  }
  // Stands in for a layout: whenever the host is resized, the page gets the host's whole
  // rectangle.
  struct Resizer : QObject {
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Resize && page)
        page->setGeometry(static_cast<QWidget*>(watched)->rect());
      // Returning false lets the host handle the resize as well.
      return false;
    }
    // A QPointer turns null when the page is destroyed, so a resize during teardown does not touch
    // a dead page.
    QPointer<VideoAiSummaryPage> page;
  } resizer;
  // Null until the window has called `createVideo`, and null again once the window is gone.
  QPointer<VideoAiSummaryPage> page;
};

// Builds a finished transcript task from an empty JSON object, so each field that matters is set
// by hand.
std::shared_ptr<ai::AIFullTextTask> transcriptTask(int paragraphs) {
  auto task = std::make_shared<ai::AIFullTextTask>(Json::object());
  task->type = AITaskType::fullText;
  task->taskId = "t-full";
  task->status = AITaskStatus::success;
  task->statusValue = 2;
  for (int p = 0; p < paragraphs; ++p) {
    ai::AIFullTextParagraph paragraph;
    paragraph.paragraphId = std::to_string(p);
    for (int i = 0; i < 4; ++i) {
      ai::AIFullTextParagraphWord word;
      word.id = std::to_string(p) + "." + std::to_string(i);
      word.sid = std::to_string(p);
      // Paragraphs start 10000 apart and hold four words of 2000 each. Paragraph 2 runs from 20000
      // to 28000, which leaves a gap of 2000 before paragraph 3; its words are "2.0" to "2.3" and
      // share the `sid` "2".
      word.start = p * 10000 + i * 2000;
      word.end = word.start + 2000;
      word.text = "这一段讲的是第" + std::to_string(p + 1) + "个要点的内容。";
      paragraph.words.push_back(word);
    }
    task->data.paragraphs.push_back(paragraph);
  }
  return task;
}

// A finished abstract task with a single summary text, enough for the page to build its abstract
// block.
std::shared_ptr<ai::AIFullTextAbstractTask> abstractTask() {
  auto task = std::make_shared<ai::AIFullTextAbstractTask>(Json::object());
  task->type = AITaskType::fullTextAbstract;
  task->taskId = "t-abstract";
  task->status = AITaskStatus::success;
  task->statusValue = 2;
  task->data.paragraphSummary = "视频讲解了三个部分：背景、方法和结果。";
  return task;
}

// Builds a finished chapter task with `count` chapters.
std::shared_ptr<ai::AISectionSummaryTask> sectionTask(int count) {
  auto task = std::make_shared<ai::AISectionSummaryTask>(Json::object());
  task->type = AITaskType::sectionSummary;
  task->taskId = "t-section";
  task->status = AITaskStatus::success;
  task->statusValue = 2;
  for (int i = 0; i < count; ++i) {
    ai::AISectionSummary section;
    section.id = std::to_string(i);
    // Chapters touch without a gap: chapter 1 runs from 60000 to 120000, where chapter 2 begins.
    // Ids count from 0, headlines from 1.
    section.start = i * 60000;
    section.end = (i + 1) * 60000;
    section.headline = "第" + std::to_string(i + 1) + "部分";
    section.summary = "这一部分的总结。";
    task->data.push_back(section);
  }
  return task;
}

// Lets queued work finish. Handling one event may post another, so it goes round three times; a
// longer chain needs a further call.
void settle() {
  for (int round = 0; round < 3; ++round) {
    tulo::drainPostedEvents();
    QCoreApplication::processEvents();
    // Sent explicitly because `processEvents` alone does not deliver deferred deletions posted
    // outside a running event loop. Without it, widgets released with `deleteLater` would linger
    // into the next check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

class AiPageTest : public app_test::CloudTestBase {
 protected:
  // Installs the recording services before any window exists, since the page reports and
  // dispatches as soon as it is created.
  void SetUp() override {
    CloudTestBase::SetUp();
    vorna::internal::resetCommonUtilState();
    vorna::Bridge::setInstance(bridge);
    // Returns the fixture's own store, so `vorna::store()` and `recording` are the same object.
    // Setting the factory also forgets a store left by an earlier test.
    vorna::Store::setFactory([this] { return recording; });
    vorna::StatService::setInstance(statService);
    manager.emplace(seekingVideoManager());
    vorna::ScreenFactory::setInstance(host);
    // The agreement flag is shared by the whole process, so it is reset both here and in TearDown;
    // otherwise a ticked box would carry over into the next test.
    vorna::UiState::isAiProtocolAgreed().setValue(false);
    vorna::Toast::setEnabled(true);
  }
  void TearDown() override {
    // The window goes first, while the store, the manager and the statistics service are still
    // installed, because its widgets may use them as they are destroyed. The settle that follows
    // completes their deferred deletions.
    app.reset();
    settle();
    vorna::Toast::clear();
    vorna::Toast::setContext(nullptr);
    vorna::UiState::isAiProtocolAgreed().setValue(false);
    vorna::ScreenFactory::setInstance(nullptr);
    manager.reset();
    vorna::StatService::setInstance(nullptr);
    vorna::Store::setFactory(nullptr);
    vorna::Bridge::setInstance(nullptr);
    vorna::internal::resetCommonUtilState();
    CloudTestBase::TearDown();
  }

  // The action changes the state before `dispatch` returns, but listeners hear of it on the event
  // loop. Without the settle, the page would still show the old state when the test looks at it.
  void update(ai::AISummaryUpdate change) {
    vorna::store().dispatch(ai::AISummaryUpdateAction(std::move(change)));
    settle();
  }
  // Moves the page to a status in one update. The error travels along with it, so a call without
  // one passes none.
  void status(AISummaryPageStatus value, std::optional<AIPageErr> err = std::nullopt) {
    ai::AISummaryUpdate change;
    change.pageStatus = value;
    change.pageErr = err;
    update(change);
  }
  // Opens the player window and returns the page that the `PageHost` made in it. The reference
  // ends with `app`. The default width equals the host's 354, so the page spans the window.
  VideoAiSummaryPage& showPage(QSize size = {354, 600}) {
    app = app_test::openPlayerWindow(vorna::store(), size);
    vorna::Toast::setContext(app.get());
    settle();
    return *host->page;
  }
  // The success status with an abstract (when asked), `sections` chapters
  // and a transcript of `paragraphs` paragraphs.
  void result(bool withAbstract, int sections, int paragraphs) {
    ai::AISummaryUpdate change;
    change.pageStatus = AISummaryPageStatus::success;
    // A block that is not asked for is left out of the update rather than cleared, so a model from
    // an earlier update stays in the slice.
    if (withAbstract)
      change.fullTextAbstract =
          std::make_shared<const ai::VMFullTextAbstract>(ai::VMFullTextAbstract{abstractTask()});
    if (sections > 0)
      change.sectionSummary = std::make_shared<const ai::VMSectionSummary>(
          ai::VMSectionSummary{sectionTask(sections), nullptr});
    change.fullText =
        std::make_shared<const ai::VMFullText>(ai::VMFullText{transcriptTask(paragraphs)});
    update(change);
  }
  void click(QWidget* widget) {
    // A failed ASSERT leaves only this helper, not the calling test: a missing button is recorded
    // here and the caller's later expectations still run.
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    settle();
  }
  QImage grab(const char* name) {
    const QImage picture = app->grab().toImage();
    // Pictures are written only when the environment variable names a directory; an ordinary run
    // saves nothing.
    if (const char* dir = std::getenv("VEXO_GRAB_DIR"))
      picture.save(QString(dir) + "/" + name + ".png");
    return picture;
  }
  // Takes the whole journal, so thunk lines are thrown away along with the statistics already
  // read. A test that cares about their relative order reads `journal.take()` itself.
  std::vector<std::string> stats() {
    std::vector<std::string> out;
    for (const auto& line : journal.take())
      if (line.rfind("stat ", 0) == 0) out.push_back(line);
    return out;
  }

  // Declared first and so destroyed last: the store and the statistics service below both keep
  // pointing at it.
  Journal journal;
  std::shared_ptr<app_test::RecordingStore> recording = quietStore(&journal);
  std::shared_ptr<RecordingStats> statService = std::make_shared<RecordingStats>(journal);
  // The binding, the desktop host and the bridge below are built on the two sides of this hub, so
  // it must come before them.
  tulo::MessageHub hub;
  tulo::ui::ScopedBinding binding{tulo::ui::Binding{&hub.uiModuleSide(), nullptr, nullptr}};
  app_test::FakeDesktopHost desktop{hub.nativeSide()};
  std::shared_ptr<vorna::Bridge> bridge = std::make_shared<vorna::Bridge>(&hub.uiModuleSide());
  // Filled in SetUp and emptied in TearDown rather than with the fixture, so the manager is in
  // place only while the other test services are.
  std::optional<app_test::RealCommandsScope> manager;
  std::shared_ptr<PageHost> host = std::make_shared<PageHost>();
  app_test::WindowManagerScope windowManager;
  std::unique_ptr<vorna::MyApp> app;
};

// --- Status views ----------------------------------------------------------------

TEST_F(AiPageTest, CreationReportsThePanelStartsTheEntryAndListens) {
  VideoAiSummaryPage& page = showPage();
  // The order matters: the panel's exposure is reported before the entry thunk is dispatched.
  EXPECT_THAT(journal.take(),
              ElementsAre("stat ai_summary_panel panel", "thunk ClickAISummayTabAction"));
  EXPECT_EQ(page.shownStatus(), AISummaryPageStatus::idle);
  EXPECT_EQ(page.view()->objectName(), "AiSummaryEmpty");
  EXPECT_EQ(page.view()->children().size(), 0u);
  // Exactly one registration is expected, since a second one would deliver each player event
  // twice. The cast gives the address of the observer base, which is what the list holds.
  const auto& observers = vorna::videoManager().observers();
  EXPECT_EQ(std::count(observers.begin(), observers.end(),
                       static_cast<vorna::VideoManagerEventObserver*>(&page)),
            1);
  // Closing the window must take the page off the list, or the manager would go on calling a
  // destroyed object.
  app.reset();
  settle();
  const auto& left = vorna::videoManager().observers();
  EXPECT_EQ(
      std::count(left.begin(), left.end(), static_cast<vorna::VideoManagerEventObserver*>(&page)),
      0);
}

// Looks for a fixed gap of the given height.
bool hasSpacing(QLayout* layout, int height) {
  for (int i = 0; i < layout->count(); ++i) {
    QSpacerItem* spacer = layout->itemAt(i)->spacerItem();
    // A stretch is also a spacer item, but it expands; requiring no expanding direction keeps it
    // from being taken for a gap.
    if (spacer && spacer->sizeHint().height() == height &&
        spacer->expandingDirections() == Qt::Orientations())
      return true;
  }
  return false;
}

// Walks a table of statuses and checks the view, the message, the retry button, the picture and
// the exposure for each one.
TEST_F(AiPageTest, EachStatusShowsItsViewAndItsExposureOnce) {
  VideoAiSummaryPage& page = showPage();
  journal.take();
  struct Case {
    const char* label;
    AISummaryPageStatus status;
    std::optional<AIPageErr> err;
    const char* view;
    std::string message;
    bool retry;
    const char* picture;  // the error view's picture, or nullptr
    std::vector<std::string> exposures;
  };
  const std::string notSupport = "assets/images/video_player/ai_summary_not_support.png";
  const std::string network = "assets/images/video_player/video_palyer_ai_network_err.png";
  // The expected `error_type` is 0 for an unsupported video, 1 for a network error, and 2 for both
  // the default and the business error. These last two differ in the retry button, which a
  // business error does not offer.
  const Case cases[] = {
      {"requesting",
       AISummaryPageStatus::dataRequesting,
       {},
       "AiSummaryLoadingRow",
       "",
       false,
       nullptr,
       {}},
      {"generating",
       AISummaryPageStatus::generating,
       {},
       "AiSummaryGenerating",
       "AI总结生成中，预计需要5-20分钟",
       false,
       nullptr,
       {}},
      {"not supported",
       AISummaryPageStatus::notSupport,
       {},
       "AiSummaryNotSupport",
       "当前视频暂不支持生成总结",
       false,
       nullptr,
       {"stat ai_summary_error error error_type=0"}},
      {"default error",
       AISummaryPageStatus::err,
       std::nullopt,
       "AiSummaryError",
       "生成总结失败",
       true,
       "ai_summary_not_support.png",
       {"stat ai_summary_error error error_type=2"}},
      {"network",
       AISummaryPageStatus::err,
       AIPageErr::netErr(),
       "AiSummaryError",
       "AI服务需联网才能使用，请检查网络状况",
       true,
       "video_palyer_ai_network_err.png",
       {"stat ai_summary_error error error_type=1"}},
      {"business",
       AISummaryPageStatus::err,
       AIPageErr::bizErr("视频过长"),
       "AiSummaryError",
       "视频过长",
       false,
       "ai_summary_not_support.png",
       {"stat ai_summary_error error error_type=2"}},
      {"idle", AISummaryPageStatus::idle, {}, "AiSummaryEmpty", "", false, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case comes from another status, so its exposure is due.
    status(c.status == AISummaryPageStatus::generating ? AISummaryPageStatus::idle
                                                       : AISummaryPageStatus::generating);
    // Drops whatever the detour status reported, so that only the lines of the case itself are
    // compared.
    stats();
    status(c.status, c.err);
    EXPECT_EQ(page.shownStatus(), c.status);
    ASSERT_NE(page.view(), nullptr);
    EXPECT_EQ(page.view()->objectName(), c.view);
    EXPECT_EQ(page.messageText().toStdString(), c.message);
    EXPECT_EQ(page.retryButton() != nullptr, c.retry);
    // Set only for the error cases; the other views have no picture to compare.
    if (c.picture) {
      EXPECT_TRUE(page.errorPicture().endsWith(c.picture)) << page.errorPicture().toStdString();
      // The 20 px gap goes with the retry button.
      EXPECT_EQ(hasSpacing(page.view()->layout(), 20), c.retry);
    }
    EXPECT_EQ(stats(), c.exposures);
    // A rebuild for the same status sends nothing.
    const int builds = page.pageBuilds();
    page.rebuild();
    settle();
    EXPECT_EQ(page.pageBuilds(), builds + 1);
    EXPECT_TRUE(stats().empty());
  }

  // The loading row: "加载中", 45 high.
  status(AISummaryPageStatus::dataRequesting);
  // The loading row is found by its dynamic type among the view's descendants, and the first match
  // is kept.
  vorna::AiSectionLoading* loading = nullptr;
  for (QWidget* child : page.view()->findChildren<QWidget*>())
    if (!loading) loading = dynamic_cast<vorna::AiSectionLoading*>(child);
  ASSERT_NE(loading, nullptr);
  EXPECT_EQ(loading->text(), "加载中");
  EXPECT_EQ(loading->height(), 45);

  // Another error of the same status does not rebuild the page.
  status(AISummaryPageStatus::err, AIPageErr::netErr());
  const int builds = page.pageBuilds();
  status(AISummaryPageStatus::err, AIPageErr::bizErr("other"));
  EXPECT_EQ(page.pageBuilds(), builds);
  grab("ai_page_error");
}

// Covers the three values that a submit reports as `state`: 0 when access is already granted, 1
// when the agreement is ticked, and 2 when it is not.
TEST_F(AiPageTest, SubmitFollowsTheGrantAndTheSharedAgreement) {
  VideoAiSummaryPage& page = showPage();
  {
    SCOPED_TRACE("granted");
    ai::AISummaryUpdate granted;
    granted.pageStatus = AISummaryPageStatus::notSubmit;
    granted.grantStatus = true;
    journal.take();
    update(granted);
    // With the grant in place there is nothing to agree to, so neither the check box nor the link
    // is built.
    EXPECT_EQ(page.agreementCheck(), nullptr);
    EXPECT_EQ(page.protocolLink(), nullptr);
    // The exposure of the submit view carries no `state`; only a click adds one.
    EXPECT_THAT(journal.take(), ElementsAre("stat ai_summary_generation generation"));
    click(page.submitButton());
    EXPECT_THAT(journal.take(), ElementsAre("thunk SubmitDocAction",
                                            "stat ai_summary_generation generation state=0"));
  }
  ai::AISummaryUpdate asked;
  // Goes through idle first, because a changed grant alone does not rebuild the page. Coming back
  // to `notSubmit` builds the view again, now with the check box.
  asked.pageStatus = AISummaryPageStatus::idle;
  asked.grantStatus = false;
  update(asked);
  status(AISummaryPageStatus::notSubmit);
  journal.take();
  // Later steps dereference the check box, so the test stops here if it is missing.
  ASSERT_NE(page.agreementCheck(), nullptr);
  grab("ai_page_submit");
  {
    SCOPED_TRACE("unticked");
    EXPECT_FALSE(page.agreementCheck()->checked());
    click(page.submitButton());
    // Only the statistic appears: without the tick no submit thunk is dispatched, and the user
    // gets a toast instead.
    EXPECT_THAT(journal.take(), ElementsAre("stat ai_summary_generation generation state=2"));
    EXPECT_EQ(vorna::Toast::message(), "请先阅读并同意《Melvo网盘AI服务协议》");
  }
  {
    SCOPED_TRACE("ticked here");
    click(page.agreementCheck());
    // The tick goes to the shared flag and not just to this widget, which is what lets other
    // screens see it.
    EXPECT_TRUE(vorna::UiState::isAiProtocolAgreed().value());
    click(page.submitButton());
    EXPECT_THAT(journal.take(), ElementsAre("thunk SubmitDocAction",
                                            "stat ai_summary_generation generation state=1"));
  }
  {
    SCOPED_TRACE("ticked elsewhere");
    // A second click takes the tick away again, giving a known unticked picture to compare with.
    click(page.agreementCheck());
    EXPECT_FALSE(page.agreementCheck()->checked());
    const QImage unticked = page.agreementCheck()->grab().toImage();
    // The courseware guide ticks the same flag.
    vorna::UiState::isAiProtocolAgreed().setValue(true);
    settle();
    EXPECT_TRUE(page.agreementCheck()->checked());
    // Comparing pictures shows that the box was repainted, not merely that its value changed.
    EXPECT_NE(page.agreementCheck()->grab().toImage(), unticked);
  }
  {
    SCOPED_TRACE("link");
    QWidget* link = page.protocolLink();
    // The hover is sent as an event, since no real pointer moves over an offscreen window.
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), link->mapToGlobal(QPointF(1, 1)));
    QCoreApplication::sendEvent(link, &enter);
    EXPECT_TRUE(page.linkHovered());
    click(link);
    // The click's request crosses the message hub, so the desktop side needs a turn before its
    // messages can be read.
    app_test::FakeDesktopHost::spin();
    settle();
    bool opened = false;
    // Searches the text of each message for the method name, so the check does not depend on where
    // the name sits in the request.
    for (const auto& message : desktop.messagesOf("base_req"))
      opened = opened || message.data().dump().find("openAIProtocol") != std::string::npos;
    EXPECT_TRUE(opened);
  }
}

TEST_F(AiPageTest, RetryReportsFirstAndTheErrorViewStays) {
  VideoAiSummaryPage& page = showPage();
  status(AISummaryPageStatus::err, AIPageErr::netErr());
  journal.take();
  // Kept to show later that the same widget is still there, not an equal one built again.
  QWidget* shown = page.view();
  click(page.retryButton());
  // The statistic comes before the thunk. The recording store does not run that thunk, so the
  // slice keeps its error status and the view has no reason to change.
  EXPECT_THAT(journal.take(),
              ElementsAre("stat ai_summary_error error error_type=1", "thunk checkAISummaryEntry"));
  EXPECT_EQ(page.view(), shown);
  EXPECT_EQ(page.shownStatus(), AISummaryPageStatus::err);
  EXPECT_TRUE(shown->isVisible());
}

// --- Result -------------------------------------------------------------------------

TEST_F(AiPageTest, TheResultStacksItsBlocksAndEachFollowsOnlyItsOwnModel) {
  VideoAiSummaryPage& page = showPage();
  // Four chapters and six paragraphs together with an abstract, so that all three blocks exist at
  // once.
  result(true, 4, 6);
  vorna::BlockScrollView* view = page.scrollController();
  ASSERT_EQ(page.view()->objectName(), "AiSummaryResultView");
  // `blockTop` gives no value for a block that is not there, so each one is asserted before it is
  // dereferenced.
  ASSERT_TRUE(view->blockTop("fulltextKey"));
  ASSERT_TRUE(view->blockTop("sectionKey"));
  ASSERT_TRUE(view->blockTop("transcriptKey"));
  EXPECT_LT(*view->blockTop("fulltextKey"), *view->blockTop("sectionKey"));
  EXPECT_LT(*view->blockTop("sectionKey"), *view->blockTop("transcriptKey"));
  EXPECT_LT(*view->blockTop("transcriptKey"), *view->blockTop("tipsKey"));
  // The greatest offset plus the viewport height is the height of the whole content. Taking away
  // the top of the end space leaves 68: with content 2000 high, that block would start at 1932.
  EXPECT_DOUBLE_EQ(
      view->maxScrollExtent() + view->viewport()->height() - *view->blockTop("endSpaceKey"), 68);
  // One build each shows that filling the slice in a single update does not build a block twice.
  EXPECT_EQ(page.blockBuilds(Block::abstract), 1);
  EXPECT_EQ(page.blockBuilds(Block::section), 1);
  EXPECT_EQ(page.blockBuilds(Block::transcript), 1);
  grab("ai_page_result");

  // A new transcript model rebuilds the transcript only; the page stays.
  const int pageBuilds = page.pageBuilds();
  ai::AISummaryUpdate transcript;
  // Seven paragraphs instead of six, and above all a new model object; the other two models are
  // left out of the update.
  transcript.fullText = std::make_shared<const ai::VMFullText>(ai::VMFullText{transcriptTask(7)});
  update(transcript);
  EXPECT_EQ(page.blockBuilds(Block::transcript), 2);
  EXPECT_EQ(page.blockBuilds(Block::abstract), 1);
  EXPECT_EQ(page.blockBuilds(Block::section), 1);
  // An update that leaves the models and the status as they are rebuilds
  // nothing.
  ai::AISummaryUpdate same;
  same.grantStatus = true;
  update(same);
  EXPECT_EQ(page.pageBuilds(), pageBuilds);
  EXPECT_EQ(page.blockBuilds(Block::transcript), 2);

  // A chapter model that comes later goes between the abstract and the
  // transcript; one that goes removes its block.
  ai::AISummaryUpdate noSections;
  // A set but empty pointer means that the chapters are gone. Leaving the field unset would mean
  // no change, and the block would stay.
  noSections.sectionSummary = std::shared_ptr<const ai::VMSectionSummary>();
  update(noSections);
  EXPECT_FALSE(view->blockTop("sectionKey"));
  ai::AISummaryUpdate sections;
  sections.sectionSummary =
      std::make_shared<const ai::VMSectionSummary>(ai::VMSectionSummary{sectionTask(2), nullptr});
  update(sections);
  ASSERT_TRUE(view->blockTop("sectionKey"));
  // The new block must return to its place between the other two and not be appended at the end.
  EXPECT_LT(*view->blockTop("fulltextKey"), *view->blockTop("sectionKey"));
  EXPECT_LT(*view->blockTop("sectionKey"), *view->blockTop("transcriptKey"));
}

TEST_F(AiPageTest, TheFloatPanelShowsPastOneViewportAndItsButtonsAct) {
  VideoAiSummaryPage& page = showPage();
  // Forty paragraphs make the content taller than two viewports, and no abstract is given, so that
  // "back to top" has no target.
  result(false, 4, 40);
  vorna::BlockScrollView* view = page.scrollController();
  const double viewport = view->viewport()->height();
  // If the content could not scroll this far, the checks at the boundary would prove nothing, so
  // the test stops.
  ASSERT_GT(view->maxScrollExtent(), viewport + 1);
  // Exactly one viewport is not enough; one pixel more brings the panel up. Both sides of the
  // limit are tested.
  view->jumpTo(viewport);
  settle();
  EXPECT_FALSE(page.floatPanelFlag());
  EXPECT_EQ(page.floatPanel(), nullptr);
  view->jumpTo(viewport + 1);
  settle();
  EXPECT_TRUE(page.floatPanelFlag());
  ASSERT_NE(page.floatPanel(), nullptr);
  // One row, 8 px apart, 12 px from the bottom: the panel 56 px from the
  // right edge, the feedback button 16 px.
  const QRect panel = page.floatPanel()->geometry();
  const QRect feedback = page.feedbackButton()->geometry();
  // `QRect::right()` is the last pixel inside the rectangle, hence the extra 1 in each distance.
  // The numbers fit together: 16 to the edge, 32 for the feedback button and 8 between them give
  // the panel's 56.
  EXPECT_EQ(page.width() - feedback.right() - 1, 16);
  EXPECT_EQ(page.width() - panel.right() - 1, 56);
  EXPECT_EQ(feedback.left() - panel.right() - 1, 8);
  EXPECT_EQ(page.height() - feedback.bottom() - 1, 12);
  EXPECT_EQ(panel.top(), feedback.top());
  grab("ai_page_float_panel");

  // "回到顶部" without an abstract does not move but is reported.
  journal.take();
  click(page.floatPanel()->backTopButton());
  EXPECT_DOUBLE_EQ(view->scrollOffset(), viewport + 1);
  EXPECT_THAT(stats(), ElementsAre("stat ai_summary_top top"));

  // "返回播放位置" reports, then the transcript shows the playing position.
  vorna::DocPanel* transcript = vorna::DocPanelKey("docPanelKey").currentState();
  ASSERT_NE(transcript, nullptr);
  // The player is a stub, so its position is set by hand. 95000 lies in paragraph 9, which starts
  // at 90000, within its third word from 94000 to 96000.
  manager->player().position = 95'000;
  click(page.floatPanel()->backPlayButton());
  EXPECT_THAT(stats(), ElementsAre("stat ai_summary_playing playing"));
  EXPECT_EQ(transcript->lastPositionMs(), 95000);
}

TEST_F(AiPageTest, BackToTopJumpsToTheAbstract) {
  VideoAiSummaryPage& page = showPage();
  result(true, 4, 40);
  vorna::BlockScrollView* view = page.scrollController();
  // 200 px past one viewport is well beyond the limit, so the float panel with its button is there
  // to be clicked.
  view->jumpTo(view->viewport()->height() + 200);
  settle();
  journal.take();
  click(page.floatPanel()->backTopButton());
  // The target is the top of the abstract block, which need not be offset 0.
  EXPECT_DOUBLE_EQ(view->scrollOffset(), *view->blockTop("fulltextKey"));
  EXPECT_THAT(stats(), ElementsAre("stat ai_summary_top top"));
  // The jump brings the offset back under one viewport, so the float panel goes away by itself.
  EXPECT_EQ(page.floatPanel(), nullptr);
}

TEST_F(AiPageTest, SeeksFromEverywhereButTheChapterListMoveTheTranscript) {
  VideoAiSummaryPage& page = showPage();
  result(false, 4, 10);
  vorna::DocPanel* transcript = vorna::DocPanelKey("docPanelKey").currentState();
  ASSERT_NE(transcript, nullptr);
  using vorna::SeekFrom;
  // `from` is empty for a seek that names no origin; such a seek is followed too.
  struct Case {
    std::optional<SeekFrom> from;
    bool follows;
  };
  int seconds = 10;
  // The chapter list comes last, so an earlier case has already moved the transcript. The cases
  // play 20 to 70 seconds: the fifth leaves it at 60000, and the sixth must not bring it to 70000.
  for (const Case& c : {Case{SeekFrom::sliderbar, true}, Case{SeekFrom::docPanel, true},
                        Case{SeekFrom::courcePanel, true}, Case{SeekFrom::note, true},
                        Case{std::nullopt, true}, Case{SeekFrom::docPanelSection, false}}) {
    SCOPED_TRACE(c.from ? static_cast<int>(*c.from) : -1);
    // The transcript shows the position of the moment: a new one each case.
    seconds += 10;
    manager->player().position = seconds * 1000;
    const std::int64_t before = transcript->lastPositionMs();
    // Turns automatic scrolling off before each seek, so the final check shows whether this seek
    // turned it back on and not what an earlier case left behind.
    transcript->setIsPin(false, 0);
    vorna::videoCommands().seekTo(seconds, c.from);
    settle();
    EXPECT_EQ(transcript->lastPositionMs(), c.follows ? seconds * 1000 : before);
    EXPECT_EQ(transcript->autoScroll(), c.follows);
  }
  (void)page;
}

TEST_F(AiPageTest, FeedbackSitsLeftOfTheNotePanelAndReportsTheTickedOptions) {
  // A wide window leaves room to the left of the page, so the card can move there when the note
  // panel opens.
  VideoAiSummaryPage& page = showPage({1200, 600});
  result(false, 2, 4);
  // Clicks the feedback button and returns the dialog's card, or nullptr when no second route was
  // pushed or its page is something else.
  const auto openCard = [&]() -> vorna::FeedbackPanel* {
    click(page.feedbackButton());
    tulo::ui::Navigator& navigator = *app->navigator();
    return navigator.routes().size() > 1
               ? dynamic_cast<vorna::FeedbackPanel*>(navigator.topRoute()->page())
               : nullptr;
  };
  journal.take();
  vorna::FeedbackPanel* panel = openCard();
  ASSERT_NE(panel, nullptr);
  EXPECT_THAT(stats(), ElementsAre("stat ai_summary_feedback feedback"));
  EXPECT_EQ(panel->options().title, "请选择需要反馈的文稿问题");
  EXPECT_EQ(panel->options().width, 338);
  EXPECT_EQ(panel->options().bottom, 48);
  EXPECT_EQ(panel->options().options,
            QStringList({"无法生成", "全文摘要不准", "分段总结不准", "思维导图不准", "文稿原文不准",
                         "语言类型不对", "内容侵权违规"}));
  // The card's position without a note panel, in window coordinates, as the reference for the
  // shift measured at the end.
  const int closedX = panel->card()->mapTo(app.get(), QPoint(0, 0)).x();
  // Called directly in place of ticking and submitting. The report keeps the order it is given and
  // not that of the option list, where the second text comes first.
  panel->options().onSubmit({"分段总结不准", "无法生成"});
  EXPECT_THAT(stats(), ElementsAre("stat ai_summary_feedback_submit feedback_submit "
                                   "feedback_content=\"分段总结不准,无法生成\""));
  // Closes the card, so the next click opens a new one whose options are worked out afresh.
  app->navigator()->pop();
  settle();

  vorna::WindowStateUpdate note;
  note.subPanelState = vorna::SubPanelState::note;
  // The plain action goes straight to the reducer, because this store would only journal the
  // window thunk and leave the slice unchanged.
  vorna::store().dispatch(vorna::internal::WindowStateUpdateAction(note));
  settle();
  panel = openCard();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->options().right, 354);
  // Both numbers must agree: the option says 354, and the card really stands 354 px further left
  // than before.
  EXPECT_EQ(closedX - panel->card()->mapTo(app.get(), QPoint(0, 0)).x(), 354);
}

TEST_F(AiPageTest, AHiddenPageKeepsItsOffsetAndTheChapterFoldWithoutRebuilding) {
  VideoAiSummaryPage& page = showPage();
  result(true, 5, 30);
  vorna::BlockScrollView* view = page.scrollController();
  vorna::UIVideoAISectionSummary* chapters = page.sectionBlock();
  ASSERT_NE(chapters, nullptr);
  // Chapters start folded, so one toggle unfolds them. That differs from the fresh state, which
  // makes a silent rebuild show up.
  chapters->toggleFold();
  settle();
  ASSERT_FALSE(chapters->isFold());
  // An offset other than 0, so that a reset while the page is hidden would be noticed.
  view->jumpTo(420);
  settle();
  const int builds[] = {page.blockBuilds(Block::abstract), page.blockBuilds(Block::section),
                        page.blockBuilds(Block::transcript)};
  const int pageBuilds = page.pageBuilds();

  // The side panel hides the page while another tab shows.
  page.hide();
  settle();
  // Time passes on the manual clock, so timers that are due within a second get their chance while
  // the page is hidden.
  clock.advance(1s);
  page.show();
  settle();
  EXPECT_DOUBLE_EQ(view->scrollOffset(), 420);
  // The same pointer is expected: the widget was kept, not replaced by one with equal content.
  EXPECT_EQ(page.sectionBlock(), chapters);
  EXPECT_FALSE(chapters->isFold());
  EXPECT_EQ(page.pageBuilds(), pageBuilds);
  EXPECT_EQ(page.blockBuilds(Block::abstract), builds[0]);
  EXPECT_EQ(page.blockBuilds(Block::section), builds[1]);
  EXPECT_EQ(page.blockBuilds(Block::transcript), builds[2]);

  // Leaving the result starts the blocks afresh.
  status(AISummaryPageStatus::generating);
  // The models are still in the slice, so the status alone brings the result back, yet with new
  // blocks: folded chapters and offset 0.
  status(AISummaryPageStatus::success);
  ASSERT_NE(page.sectionBlock(), nullptr);
  EXPECT_TRUE(page.sectionBlock()->isFold());
  EXPECT_DOUBLE_EQ(view->scrollOffset(), 0);
}

// --- Float controls ----------------------------------------------------------------

TEST(AiFloatControls, TheBubbleStandsCentredAboveAndOutsideTheButton) {
  // Real font widths differ between machines; a fixed measure makes the bubble's size predictable.
  app_test::TextMeasurerScope measurer;  // 12 px per character at 12 px
  QWidget layer;
  layer.resize(300, 200);
  std::vector<vorna::DocFloatEvent> events;
  // The panel is a descendant of `layer` and goes with it, so nothing deletes it here. The bubble
  // becomes a child of `layer` as well, which lets it reach beyond the 32 px button.
  auto* panel = new vorna::AiSummaryFloatPanel(
      [&](vorna::DocFloatEvent event) { events.push_back(event); }, &layer, &layer);
  panel->move(150, 120);
  layer.show();
  vorna::AiSummaryFloatButton* play = panel->backPlayButton();
  EXPECT_EQ(play->size(), QSize(32, 32));
  EXPECT_EQ(play->geometry().left() - panel->backTopButton()->geometry().right() - 1, 8);

  // A click without a hover still acts; "回到顶部" sends only its event.
  QTest::mouseClick(panel->backTopButton(), Qt::LeftButton, {}, QPoint(16, 16));
  EXPECT_THAT(events, ElementsAre(vorna::DocFloatEvent::backTop));
  QTest::mouseClick(play, Qt::LeftButton, {}, QPoint(16, 16));
  EXPECT_THAT(events, ElementsAre(vorna::DocFloatEvent::backTop, vorna::DocFloatEvent::backPlay));

  EXPECT_EQ(play->bubble(), nullptr);
  // Sent directly, as no pointer moves in an offscreen test; the bubble is created while the event
  // is handled, so no settle is needed.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), play->mapToGlobal(QPointF(5, 5)));
  QCoreApplication::sendEvent(play, &enter);
  QWidget* bubble = play->bubble();
  ASSERT_NE(bubble, nullptr);
  const double w = 6 * 12;  // "返回播放位置"
  EXPECT_EQ(bubble->parentWidget(), &layer);
  EXPECT_GT(bubble->width(), play->width());
  EXPECT_EQ(bubble->width(), w);
  EXPECT_EQ(bubble->height(), 18);
  const QPoint buttonAt = play->mapTo(&layer, QPoint(0, 0));
  // Centring a 72 px bubble on a 32 px button gives (32 - 72) / 2 = -20, so it sticks out 20 px on
  // each side.
  EXPECT_EQ(bubble->x() - buttonAt.x(), (32 - w) / 2);  // -20: left of the button
  // The bubble is 18 high and starts 25 above the button, which leaves 7 px between them.
  EXPECT_EQ(bubble->y() - buttonAt.y(), -25);
  EXPECT_EQ(play->bubbleRect(), QRect(-20, -25, 72, 18));

  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(play, &leave);
  EXPECT_EQ(play->bubble(), nullptr);
  EXPECT_FALSE(play->hovered());
  // Hovering and leaving send no event: there are still just the two from the clicks.
  EXPECT_EQ(events.size(), 2u);
}

// --- In the player window ------------------------------------------------------

// The kit's video manager in the player window, with series features.
std::shared_ptr<app_test::FakeVideoManager> windowVideoManager() {
  auto manager = std::make_shared<app_test::FakeVideoManager>();
  manager->positionMs = 0;
  manager->seriesEnabled = true;
  manager->bizArgs.emplace(JsonMap{});
  return manager;
}

// The real pages, except a blank series page (its list is another test's).
std::unique_ptr<QWidget> blankSeriesPage() {
  return vorna::emptyPart("SeriesPanel");
}

// Reads a recorded answer and puts `mindMap` in place of the demo picture's address.
fake_cloud::Answer fixtureAnswer(const char* file, const std::string& mindMap) {
  QFile body(QString(FAKE_CLOUD_FIXTURES) + "/" + file);
  // A file that does not open is recorded as a failure, and the helper goes on with an empty body.
  EXPECT_TRUE(body.open(QIODevice::ReadOnly)) << file;
  std::string text = body.readAll().toStdString();
  const std::string demoMap = "{{base}}/media/demo_mindmap.png";
  // Each search starts again from the beginning, so `mindMap` must not contain the placeholder
  // itself, or the loop would not end.
  for (auto at = text.find(demoMap); at != std::string::npos; at = text.find(demoMap))
    text.replace(at, demoMap.size(), mindMap);
  fake_cloud::Answer answer;
  answer.body = text;
  return answer;
}

// The video screen of the player window with the real store, window thunks
// and side panel; the AI summary comes from the local note service.
class AiWindowTest : public app_test::CloudTestBase {
 protected:
  void SetUp() override {
    CloudTestBase::SetUp();
    vorna::internal::resetCommonUtilState();
    ASSERT_TRUE(dir.isValid());
    vorna::Bridge::setInstance(bridge);
    // Without a factory `instance()` creates the built-in store, so here the thunks really run,
    // unlike in `AiPageTest`.
    vorna::Store::setFactory(nullptr);
    app_test::installVideoManager(manager);
    vorna::ScreenFactory::setInstance(nullptr);  // the composed screens
    vorna::SidePanelParts::setBuilder(vorna::SidePanelSlot::seriesPanel, &blankSeriesPage);
    // The cache path is global. The old value is kept for TearDown, and the test writes to a
    // temporary directory in the meantime.
    previousCache = vorna::appPath().cachePath;
    vorna::appPath().cachePath = dir.filePath("cache").toStdString();
    // The same size that `openWindow` gives the window, so the window service and the real widget
    // agree.
    window->windowSize = {1200, 678};
  }
  void TearDown() override {
    app.reset();
    settle();
    // Polling may outlast the window. The timer is stopped and running polls are awaited before
    // the store and the note service are reset, since a late answer would otherwise reach the next
    // test.
    ai::internal::cancelPollingTimer();
    EXPECT_TRUE(pumpUntil([] { return ai::internal::pollsInFlight() == 0; }));
    vorna::Toast::clear();
    vorna::Toast::setContext(nullptr);
    vorna::appPath().cachePath = previousCache;
    vorna::SidePanelParts::setBuilder(vorna::SidePanelSlot::seriesPanel, nullptr);
    vorna::ScreenFactory::setInstance(nullptr);
    app_test::removeVideoManager();
    vorna::Store::setFactory(nullptr);
    vorna::Bridge::setInstance(nullptr);
    vorna::internal::resetCommonUtilState();
    noteCloud().reset();
    CloudTestBase::TearDown();
  }
  // The player window in panel style on the video "vf"; nothing opens the
  // AI summary.
  vorna::VideoMainPanel* openWindow() {
    vorna::UpdateFileInfoAction file;
    file.fid = "vf";
    file.fileName = "lecture.mp4";
    // Dispatched before the window opens, so the side panel finds the file already there when it
    // is built.
    vorna::store().dispatch(file);
    vorna::WindowStateUpdate panelStyle;
    panelStyle.windowStyle = vorna::WindowStyle::panel;
    // The bare action sets the style without the thunk's side effects, such as resizing the window
    // or reporting statistics.
    vorna::store().dispatch(vorna::internal::WindowStateUpdateAction(panelStyle));
    app = app_test::openPlayerWindow(vorna::store(), {1200, 678});
    vorna::Toast::setContext(app.get());
    settle();
    // The side panel is found by its dynamic type; nullptr tells the test that the window has
    // none.
    for (QWidget* child : app->findChildren<QWidget*>())
      if (auto* side = dynamic_cast<vorna::VideoMainPanel*>(child)) return side;
    return nullptr;
  }
  // Gives the position of a tab, or -1 when that tab is not offered at the moment.
  static int tabIndex(const vorna::VideoMainPanel& side, vorna::PanelState state) {
    const auto& tabs = side.tabs();
    for (std::size_t i = 0; i < tabs.size(); ++i)
      if (tabs[i].panelState == state) return static_cast<int>(i);
    return -1;
  }
  // A click on a tab of the side panel, then its page animation.
  void clickTab(vorna::VideoMainPanel& side, vorna::PanelState state) {
    const int index = tabIndex(side, state);
    // A missing tab has index -1, which would put the click to the left of the bar, so the helper
    // stops first.
    ASSERT_GE(index, 0);
    QWidget* bar = reinterpret_cast<QWidget*>(side.tabBar());
    QTest::mouseClick(
        bar, Qt::LeftButton, {},
        QPoint(index * vorna::VideoMainPanel::kTabWidth + vorna::VideoMainPanel::kTabWidth / 2,
               bar->height() / 2));
    settle();
    // The animation runs on the manual clock and would not finish by itself; the settle after it
    // handles the end of the page change.
    clock.advance(vorna::SidePanelTabController::kDuration);
    settle();
  }
  // Counts the entry checks that the note service has received, which shows whether a step asked
  // the service again.
  int checks() {
    int count = 0;
    for (const auto& request : noteCloud().requests()) count += request.path == "/ai/check";
    return count;
  }

  QTemporaryDir dir;
  std::optional<std::string> previousCache;
  tulo::MessageHub hub;
  tulo::ui::ScopedBinding binding{tulo::ui::Binding{&hub.uiModuleSide(), nullptr, nullptr}};
  app_test::FakeDesktopHost desktop{hub.nativeSide()};
  std::shared_ptr<vorna::Bridge> bridge = std::make_shared<vorna::Bridge>(&hub.uiModuleSide());
  std::shared_ptr<app_test::FakeVideoManager> manager = windowVideoManager();
  app_test::FakeWindowServiceScope window;
  app_test::WindowManagerScope windowManager;
  std::unique_ptr<vorna::MyApp> app;
};

TEST_F(AiWindowTest, TheAiTabIsOfferedShowsTheResultAndKeepsItsOffsetAcrossTabs) {
  // Served by the local cloud, so the mind map's picture loads without leaving the test.
  const std::string mindMap = cloud().baseUrl() + "/media/thumb.jpg";
  using fake_cloud::Route;
  // Both answers are scripted before the window opens, because the side panel sends its check
  // without waiting for a click.
  noteCloud().script(Route{"GET", "/ai/check", std::nullopt},
                     {fixtureAnswer("ai_check.json", mindMap)});
  noteCloud().script(Route{"GET", "/ai/manuscript/result", std::nullopt},
                     {fixtureAnswer("ai_result.json", mindMap)});
  vorna::VideoMainPanel* side = openWindow();
  ASSERT_NE(side, nullptr);
  // The side panel starts the entry check itself: the tab is offered once
  // the service answers.
  ASSERT_TRUE(pumpUntil([&] {
    // Settling inside the condition lets each answer reach the store and the tabs before they are
    // looked at.
    settle();
    return tabIndex(*side, vorna::PanelState::document) >= 0 &&
           vorna::store().state().aiSummary->pageStatus == AISummaryPageStatus::success;
  })) << "the AI tab was not offered";
  EXPECT_EQ(checks(), 1);
  // Offering the tab must not select it: the series tab stays in front until the user clicks.
  EXPECT_EQ(vorna::store().state().window.panelState, vorna::PanelState::series);

  clickTab(*side, vorna::PanelState::document);
  EXPECT_EQ(vorna::store().state().window.panelState, vorna::PanelState::document);
  EXPECT_EQ(side->selectedIndex(), tabIndex(*side, vorna::PanelState::document));
  auto* page = dynamic_cast<VideoAiSummaryPage*>(side->page(vorna::PanelState::document));
  ASSERT_NE(page, nullptr);
  // The blocks appear only when the result has arrived and the page has been built, so all of them
  // are awaited before anything is measured.
  ASSERT_TRUE(pumpUntil([&] {
    settle();
    return page->isVisible() && page->abstractBlock() && page->sectionBlock() &&
           page->transcriptBlock();
  })) << "the result did not show";
  EXPECT_EQ(page->width(), 354);
  vorna::BlockScrollView* view = page->scrollController();
  const double viewport = view->viewport()->height();
  EXPECT_EQ(page->sectionBlock()->rows().size(), 2u);
  for (const char* key : {"fulltextKey", "sectionKey", "transcriptKey"}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(view->blockTop(key));
    // Each block begins within the first viewport, so the user sees all three without scrolling.
    EXPECT_LT(*view->blockTop(key), viewport);
  }
  // Opening the tab creates the page, which starts the entry again, yet the service is not asked a
  // second time.
  EXPECT_EQ(checks(), 1);
  const QImage picture = app->grab().toImage();
  if (const char* grabs = std::getenv("VEXO_GRAB_DIR"))
    picture.save(QString(grabs) + "/ai_summary_in_window.png");

  // Away to the series tab and back: the same page at the same offset.
  view->jumpTo(std::min(120.0, view->maxScrollExtent()));
  const double offset = view->scrollOffset();
  const int builds = page->pageBuilds();
  clickTab(*side, vorna::PanelState::series);
  EXPECT_EQ(vorna::store().state().window.panelState, vorna::PanelState::series);
  clickTab(*side, vorna::PanelState::document);
  EXPECT_EQ(vorna::store().state().window.panelState, vorna::PanelState::document);
  // The same page object with the same build count shows that changing tabs hides the page and
  // does not recreate it.
  EXPECT_EQ(side->page(vorna::PanelState::document), page);
  EXPECT_EQ(page->pageBuilds(), builds);
  EXPECT_DOUBLE_EQ(view->scrollOffset(), offset);
}

TEST_F(AiWindowTest, AVideoTheServiceDoesNotSupportOffersNoAiTab) {
  fake_cloud::Answer notSupported;
  // Access is granted but the video is not supported, so the absence of the tab comes from the
  // support flags and not from a missing grant.
  notSupported.body = R"({"code":0,"msg":"ok","data":{"grant_status":true,)"
                      R"("manuscript":{"entry_support":false,"submit_support":false}}})";
  noteCloud().script(fake_cloud::Route{"GET", "/ai/check", std::nullopt}, {notSupported});
  vorna::VideoMainPanel* side = openWindow();
  ASSERT_NE(side, nullptr);
  ASSERT_TRUE(pumpUntil([&] {
    settle();
    return vorna::store().state().aiSummary->pageStatus == AISummaryPageStatus::notSupport;
  }));
  // One more turn for the tab list, so a tab that came late would still be caught by the next
  // check.
  settle();
  EXPECT_EQ(tabIndex(*side, vorna::PanelState::document), -1);
  EXPECT_EQ(checks(), 1);

  // Another video: the media reset empties the slice and the side panel asks
  // again, once.
  vorna::UpdateFileInfoAction next;
  next.fid = "vf2";
  vorna::store().dispatch(next);
  // Started without waiting, since the test body is no coroutine; the pump below drives it to its
  // end.
  tulo::spawn(vorna::store().dispatch(ai::cleanAISummary()));
  ASSERT_TRUE(pumpUntil([&] {
    settle();
    // The status alone would not do, as the first video left the same value. The second check
    // proves that the answer belongs to the new one.
    return checks() == 2 &&
           vorna::store().state().aiSummary->pageStatus == AISummaryPageStatus::notSupport;
  }));
  settle();
  // Still two after another settle, so the change of video led to one new check and not a series
  // of them.
  EXPECT_EQ(checks(), 2);
  EXPECT_EQ(tabIndex(*side, vorna::PanelState::document), -1);
}

}  // namespace
