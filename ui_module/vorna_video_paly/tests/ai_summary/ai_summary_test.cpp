// The AI summary's records, its five note/AI calls, its slice and actions
// against the local note service on the manual clock, and its statistics as
// the fake desktop application receives them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tulo/error_zone.h>

#include <QPushButton>
#include <regex>
#include <set>

#include "cloud_test_base.h"
#include "fake_desktop_host.h"
#include "player_window.h"
#include "real_commands.h"
#include "recording_startup.h"
#include "recording_store_services.h"
#include "sent_statistics.h"
#include "tulo/message_hub.h"
#include "tulo/ui/binding.h"
#include "vorna_video_paly/biz/ai/ai_summary_actions.h"
#include "vorna_video_paly/biz/ai/ai_summary_api.h"
#include "vorna_video_paly/biz/ai/ai_summary_stat.h"
#include "vorna_video_paly/biz/common/ui_state.h"
#include "vorna_video_paly/bridge/bridge.h"
#include "vorna_video_paly/component/toast/strong_toast.h"
#include "vorna_video_paly/component/toast/toast.h"
#include "vorna_video_paly/my_app.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/store/store.h"

namespace vorna::ai {
namespace {

using app_test::CloudTestBase;
using fake_cloud::Answer;
using fake_cloud::Route;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

// The one file id that ties the fixture together: script() routes by it unless told otherwise,
// SetUp() puts it in the store, and the statistics carry it as file_id. A test that switches video
// must change the id in each place it relies on.
constexpr char kFid[] = "fid-1";

// Wraps data in the envelope of an accepted reply, where code 0 means success. Refusals and errors
// are written out by hand in the tests, since they need their own code and msg.
Json ok(Json data) {
  return {{"code", 0}, {"msg", "ok"}, {"data", std::move(data)}};
}

// A task object of the given type code and status.
Json task(std::string id, int type, Json status, std::int64_t tqGap = 0,
          Json extra = Json::object()) {
  // The status is taken as Json rather than int so that a test can also send null or a string,
  // which the lenient reading has to cope with.
  Json json = {{"task_id", std::move(id)},
               {"task_type", type},
               {"status", std::move(status)},
               {"tq_gap", tqGap},
               {"msg", ""}};
  // Merged last and at the top level, so a key in extra adds a field, such as error_code or
  // mind_map_detail, or replaces one set above.
  for (auto& [key, value] : extra.items()) json[key] = value;
  return json;
}

// The two support flags default to true, so that most tests vary only the grant and the tasks.
// With the grant given and no tasks, submit support alone still leads to notSubmit, and only with
// both flags false does the page become notSupport.
Json checkData(bool grant, Json tasks, bool entrySupport = true, bool submitSupport = true) {
  return {{"grant_status", grant},
          {"manuscript",
           {{"entry_support", entrySupport},
            {"submit_support", submitSupport},
            {"task_list", std::move(tasks)}}}};
}

// The kit's video manager, answering fixed statistic arguments; its commands
// are the real manager's over a stubbed player.
std::shared_ptr<app_test::FakeVideoManager> aiVideoManager() {
  // These arguments are what the statistics report, and they are separate from the fid held in the
  // store. Changing the video with setVideo() leaves them as they are, so a test that looks at
  // file_id after a switch must replace them too.
  auto manager = std::make_shared<app_test::FakeVideoManager>();
  manager->bizArgs.emplace(JsonMap{{"file_id", kFid}});
  return manager;
}

// ---- Records ----

TEST(AISummaryModelTest, ReadsTasksLeniently) {
  struct TypeCase {
    int code;
    AITaskType type;
  };
  // The four known codes run from 101 to 104. 105 lies just past that range and 0 far below it;
  // both must read as unknown instead of failing.
  for (const TypeCase& c :
       {TypeCase{101, AITaskType::fullText}, TypeCase{102, AITaskType::fullTextAbstract},
        TypeCase{103, AITaskType::xmind}, TypeCase{104, AITaskType::sectionSummary},
        TypeCase{0, AITaskType::unknown}, TypeCase{105, AITaskType::unknown}}) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(readTask(task("t", c.code, 1))->type, c.type);
  }
  struct StatusCase {
    Json status;
    AITaskStatus expected;
  };
  // A number outside the known statuses and a null both fall back to notExist, while the string
  // "2" is read as the number 2 and so counts as success.
  for (const StatusCase& c :
       {StatusCase{7, AITaskStatus::notExist}, StatusCase{nullptr, AITaskStatus::notExist},
        StatusCase{"2", AITaskStatus::success}, StatusCase{3, AITaskStatus::fail}}) {
    SCOPED_TRACE(c.status.dump());
    EXPECT_EQ(readTask(task("t", 101, c.status))->status, c.expected);
  }
  // A mind map that succeeded without a preview is not supported; running stays running.
  EXPECT_EQ(readTask(task("m", 103, 2))->status, AITaskStatus::notSupport);
  // An empty preview_url counts the same as a missing mind_map_detail: the status sent is 2, but
  // the task reads as notSupport.
  EXPECT_EQ(readTask(task("m", 103, 2, 0, {{"mind_map_detail", {{"preview_url", ""}}}}))->status,
            AITaskStatus::notSupport);
  EXPECT_EQ(readTask(task("m", 103, 1))->status, AITaskStatus::running);
  EXPECT_EQ(readTask(task("m", 103, 2, 0, {{"mind_map_detail", {{"preview_url", "p"}}}}))->status,
            AITaskStatus::success);

  // Two paragraphs, the first of two words and the second of one. Words join without a separator
  // and paragraphs with a line break, so "ab" and "c", then "d", give "abc\nd". The start time is
  // sent as a string to show that "1200" is read as the number 1200.
  const Json words = {
      {"transcription_detail",
       {{"transcription",
         {{"paragraphs",
           Json::array(
               {{{"words",
                  Json::array({{{"id", "1"}, {"text", "ab"}}, {{"id", "2"}, {"text", "c"}}})}},
                {{"words", Json::array({{{"id", "3"}, {"text", "d"}, {"start", "1200"}}})}}})}}}}}};
  // readTask() returns a pointer to the common task type; the record behind it depends on
  // task_type. The cast succeeds only if code 101 built a full text task, and the assertion stops
  // the test before a null pointer is used.
  auto full = std::dynamic_pointer_cast<AIFullTextTask>(readTask(task("f", 101, 2, 0, words)));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->data.fullText(), "abc\nd");
  EXPECT_EQ(full->data.paragraphs[1].words[0].start, 1200);
  EXPECT_FALSE(full->data.paragraphs[0].size);
  // A successful task without its detail object is still a valid record, with no paragraphs and an
  // empty text.
  auto emptyFull = std::dynamic_pointer_cast<AIFullTextTask>(readTask(task("f", 101, 2)));
  EXPECT_TRUE(emptyFull->data.paragraphs.empty());
  EXPECT_EQ(emptyFull->data.fullText(), "");
  auto chapters = std::dynamic_pointer_cast<AISectionSummaryTask>(
      readTask(task("s", 104, 2, 0, {{"auto_chapters_detail", Json::object()}})));
  ASSERT_TRUE(chapters);
  EXPECT_TRUE(chapters->data.empty());

  // A body that is not a JSON object, such as an error page, must not throw. It becomes a failed
  // reply with code -1, a fixed message and empty data, so callers can treat it like any other
  // failure.
  const AIDocReply notObject(Json("<html>"));
  EXPECT_EQ(notObject.bizErrCode(), -1);
  EXPECT_EQ(notObject.msg(), "未知错误");
  EXPECT_TRUE(notObject.serverData().empty());
  EXPECT_TRUE(notObject.isFail());

  // The leniency covers fields, not list elements. One element that is not an object, here the 5
  // after a good task, rejects the whole list, and a chapter that is not an object rejects its
  // task in the same way.
  EXPECT_THROW(readTaskList(Json::array({task("a", 101, 1), 5})), AIParseError);
  EXPECT_THROW(readTask(task("s", 104, 2, 0, {{"auto_chapters_detail", {{"auto_chapters", {1}}}}})),
               AIParseError);
}

TEST(AISummaryModelTest, ExportOptionsAndReducer) {
  struct Case {
    ExportType type;
    std::string file;
    std::string show;
    std::string stat;
  };
  // Each format has three names that must not be mixed up: the file extension, the text shown to
  // the user and the value in statistics. For docx the last two are "word", while srt shows a
  // Chinese label but is still reported as "srt".
  for (const Case& c :
       {Case{ExportType::txt, "txt", "txt", "txt"}, Case{ExportType::docx, "docx", "word", "word"},
        Case{ExportType::pdf, "pdf", "pdf", "pdf"}, Case{ExportType::srt, "srt", "字幕", "srt"}}) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(name(c.type), c.file);
    EXPECT_EQ(DocPanelExportOption{c.type}.showName(), c.show);
    EXPECT_EQ(DocPanelExportOption{c.type}.statName(), c.stat);
  }
  // A value outside the enumeration, which only a cast can make, gives an empty name rather than
  // undefined behaviour.
  EXPECT_EQ(DocPanelExportOption{static_cast<ExportType>(9)}.statName(), "");

  // The reducer is tested on a state with a pointer, a flag and a Json value filled in, so the
  // checks can tell which of them an update leaves alone.
  VideoAISummaryPageState state;
  state.fullText = std::make_shared<const VMFullText>();
  state.grantStatus = true;
  state.manuscript = Json::object();
  // An ordinary update writes only the fields it sets: fullText is absent here, so the old pointer
  // stays and just the page status changes.
  AISummaryUpdateAction plain;
  plain.pageStatus = AISummaryPageStatus::success;
  VideoAISummaryPageState next = aiReducer(state, plain);
  EXPECT_EQ(next.fullText, state.fullText);
  EXPECT_EQ(next.pageStatus, AISummaryPageStatus::success);
  // With forceUpdate the absent fields are written as well, which is how fullText and manuscript
  // are emptied. The grant survives even this.
  AISummaryUpdateAction forced;
  forced.forceUpdate = true;
  next = aiReducer(state, forced);
  EXPECT_FALSE(next.fullText);
  EXPECT_FALSE(next.manuscript);
  EXPECT_TRUE(next.grantStatus);
  // An error without a server message has nothing to show, so it turns into the default error. One
  // with a message offers no retry.
  EXPECT_EQ(AIPageErr::bizErr(""), AIPageErr::defaultErr());
  EXPECT_FALSE(AIPageErr::bizErr("M").retry);
}

// ---- Calls, slice and actions against the note service ----

class AISummaryTest : public CloudTestBase {
 protected:
  // Every test begins with kFid as the current video in the store, matching the id that script()
  // answers for and the one that aiVideoManager() reports.
  void SetUp() override {
    CloudTestBase::SetUp();
    Store::setFactory(nullptr);
    Bridge::setInstance(m_bridge);
    manager.emplace(aiVideoManager(), &playerCalls);
    screens.emplace();
    setVideo(kFid, "lecture.mp4");
  }
  // Cancelling the timer comes before the wait for polls in flight. In the opposite order a timer
  // still pending could start another poll after the count had reached 0.
  void TearDown() override {
    internal::cancelPollingTimer();
    // A poll still under way holds the store that is about to go.
    EXPECT_TRUE(pumpUntil([] { return internal::pollsInFlight() == 0; }));
    Toast::clear();
    // The toast context is a plain pointer to the window, so it has to be dropped before app is
    // destroyed on the next line.
    Toast::setContext(nullptr);
    app.reset();
    screens.reset();
    manager.reset();
    Store::setFactory(nullptr);
    Bridge::setInstance(nullptr);
    CloudTestBase::TearDown();
  }

  // Changes the video in the store only. The statistic arguments belong to the video manager, and
  // the routes scripted for another fid stay as they are.
  void setVideo(const std::string& fid, const std::string& fileName) {
    UpdateFileInfoAction info;
    info.fid = fid;
    info.fileName = fileName;
    store().dispatch(info);
  }
  // Polling sends requests only while the document panel is showing, so a test that expects polls
  // has to call this first. Passing another panel state is how a test hides the summary.
  void openPanel(PanelState panel = PanelState::document) {
    WindowStateUpdate update;
    update.windowStyle = WindowStyle::panel;
    update.panelState = panel;
    store().dispatch(vorna::internal::WindowStateUpdateAction(update));
  }
  // Gives toasts a window to live in without showing it on screen. The window stays owned by app,
  // and TearDown() detaches the toast before letting it go.
  void showToasts() {
    app = app_test::openPlayerWindow(store(), {800, 500}, app_test::WindowShown::no);
    Toast::setEnabled(true);
    Toast::setContext(app.get());
  }
  // Refers to the state held at the moment of the call. Ask again after a dispatch, and copy the
  // value first when the state before and after an event is to be compared.
  const VideoAISummaryPageState& slice() { return *store().state().aiSummary; }

  // A route answers only for the given video, so two videos can have different replies in one
  // test. This also serves the POST calls, whose video_fid travels in the JSON body and not in the
  // query.
  void script(const std::string& method, const std::string& path, std::vector<Answer> answers,
              const std::string& fid = kFid) {
    noteCloud().script(Route{method, path, std::make_pair(std::string("video_fid"), fid)},
                       std::move(answers));
  }
  void scriptCheck(const Json& body) { script("GET", "/ai/check", {Answer::reply(body.dump())}); }
  // Several answers are used up in order, one per query. With a plain reply followed by a held
  // one, the entry check gets the first and the first poll gets the second.
  void scriptResult(std::vector<Answer> answers, const std::string& fid = kFid) {
    script("GET", "/ai/manuscript/result", std::move(answers), fid);
  }
  // Runs the action to its end before returning. An action that waits for the manual clock or for
  // a held reply must go through start() instead, because the test itself has to advance the clock
  // or release the gate.
  void dispatch(Thunk thunk) { run(store().dispatch(std::move(thunk))); }

  // Returns copies in the order of arrival, so an index picks out the first or the second query
  // for a path.
  std::vector<fake_cloud::ReceivedRequest> requestsTo(const std::string& path) {
    std::vector<fake_cloud::ReceivedRequest> found;
    for (const auto& request : noteCloud().requests()) {
      if (request.path == path) found.push_back(request);
    }
    return found;
  }
  // The statistics sent so far: {request event, arg1, data}.
  using Sent = app_test::SentStatistic;
  // Spins first, so that messages still queued between the two sides have reached the host. An
  // empty name returns the statistics of all names.
  std::vector<Sent> stats(const std::string& name = "") {
    app_test::FakeDesktopHost::spin();
    return app_test::sentStatistics(host, name);
  }
  // Pumps until the check has finished, including the result query and the start of polling that
  // may follow it. A failed assertion here leaves only this helper, so the test goes on to its own
  // checks.
  void startCheck() {
    auto pending = start(store().dispatch(checkAISummaryEntry()));
    ASSERT_TRUE(pumpUntil([&] { return pending->done; }));
  }

  // The hub is declared first because the binding, the host and the bridge all refer to it.
  // Members are destroyed in reverse order, so it outlives them.
  tulo::MessageHub hub;
  tulo::ui::ScopedBinding binding{tulo::ui::Binding{&hub.uiModuleSide(), nullptr, nullptr}};
  app_test::FakeDesktopHost host{hub.nativeSide()};
  std::shared_ptr<Bridge> m_bridge = std::make_shared<Bridge>(&hub.uiModuleSide());
  // The stubbed player's calls.
  app_test::Journal playerCalls;
  // Held as optionals so that SetUp() and TearDown() decide when they begin and end: the window
  // goes first, then the screens, then the manager.
  std::optional<app_test::RealCommandsScope> manager;
  std::optional<app_test::ScreenFactoryScope> screens;
  std::unique_ptr<MyApp> app;
};

// These routes have no video filter, since the test itself checks where each call puts the fid.
// The replies are empty successes, as only the requests matter.
TEST_F(AISummaryTest, FiveCallsSendTheirRequests) {
  noteCloud().script(Route{"GET", "/ai/check", std::nullopt}, {Answer::reply(ok({}).dump())});
  noteCloud().script(Route{"POST", "/ai/manuscript/submit", std::nullopt},
                     {Answer::reply(ok({}).dump())});
  noteCloud().script(Route{"GET", "/ai/manuscript/result", std::nullopt},
                     {Answer::reply(ok({}).dump())});
  noteCloud().script(Route{"POST", "/ai/manuscript/retry", std::nullopt},
                     {Answer::reply(ok({}).dump())});
  noteCloud().script(Route{"POST", "/ai/manuscript/export", std::nullopt},
                     {Answer::reply(ok({}).dump())});
  run(checkAIDocSupport("f"));
  // The request id depends on the time of the call. Moving the clock after the first call gives
  // that call one id and the four later ones, made at the same moment, another.
  clock.advance(1ms);
  run(submitAIDocTask("vip", "f"));
  run(queryAIDocResult({"a", "b"}, "f"));
  run(retrySubmitAIDocTask({"a"}, "f"));
  run(exportAIDoc("x_文稿.docx", "a", 1, "f"));

  // The query holds just the parameters to look for, so further ones are allowed, while the body
  // is compared as a whole string, including the order of its keys.
  struct Case {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> query;
    std::string body;
  };
  const Case cases[] = {
      {"GET", "/ai/check", {{"video_fid", "f"}, {"fetch_ai_manuscript", "1"}}, ""},
      {"POST", "/ai/manuscript/submit", {}, R"({"video_fid":"f","user_right":"vip"})"},
      {"GET", "/ai/manuscript/result", {{"video_fid", "f"}, {"task_ids", "a,b"}}, ""},
      {"POST", "/ai/manuscript/retry", {}, R"({"video_fid":"f","task_ids":"a"})"},
      {"POST",
       "/ai/manuscript/export",
       {},
       R"({"task_id":"a","video_fid":"f","type":1,"file_name":"x_文稿.docx"})"},
  };
  const auto received = noteCloud().requests();
  // Must stop the test on a mismatch, because the loop below indexes the received requests by the
  // position of the expected ones.
  ASSERT_EQ(received.size(), std::size(cases));
  const std::regex md5("[0-9a-f]{32}");
  std::set<std::string> ids;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].path);
    EXPECT_EQ(received[i].method, cases[i].method);
    EXPECT_EQ(received[i].path, cases[i].path);
    EXPECT_EQ(received[i].queryValue("entry"), "video_player");
    const std::string reqId = received[i].queryValue("req_id").value_or("");
    EXPECT_TRUE(std::regex_match(reqId, md5)) << reqId;
    ids.insert(reqId);
    for (const auto& [key, value] : cases[i].query) EXPECT_EQ(received[i].queryValue(key), value);
    EXPECT_EQ(received[i].body, cases[i].body);
  }
  // The first call was made a millisecond before the others.
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_NE(received[0].queryValue("req_id"), received[1].queryValue("req_id"));
}

// The check's reply decides the page status by steps: a missing grant wins over running tasks,
// then the support flags count, then the tasks. Only a granted video with tasks leads to a result
// query, and queried also says whether a timer is expected afterwards.
TEST_F(AISummaryTest, EntryCheckGivesThePageStatus) {
  struct Case {
    std::string name;
    Json checkBody;
    AISummaryPageStatus status;
    bool queried;
  };
  // One task of each type, each with a wait above 0, so that a timer is armed when polling starts.
  const Json fourRunning = Json::array({task("a", 101, 1, 1000), task("b", 102, 1, 1000),
                                        task("c", 103, 1, 1000), task("d", 104, 1, 1000)});
  // One finished task beside three running ones is enough to show the page as success instead of
  // generating.
  Json oneDone = fourRunning;
  oneDone[0]["status"] = 2;
  const Case cases[] = {
      {"not granted", ok(checkData(false, fourRunning)), AISummaryPageStatus::notSubmit, false},
      {"submit only", ok(checkData(true, Json::array(), false, true)),
       AISummaryPageStatus::notSubmit, false},
      {"neither", ok(checkData(true, Json::array(), false, false)), AISummaryPageStatus::notSupport,
       false},
      {"one done", ok(checkData(true, oneDone)), AISummaryPageStatus::success, true},
      {"all running", ok(checkData(true, fourRunning)), AISummaryPageStatus::generating, true},
      {"empty", ok(checkData(true, Json::array())), AISummaryPageStatus::notSubmit, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The request count below is exact, 0 or 1, so the requests and the host's messages from
    // earlier cases have to be removed.
    noteCloud().reset();
    host.received.clear();
    // Also cancels the timer of the case before. Without it, the timer armed by "all running"
    // would still be pending when "empty" expects none.
    dispatch(cleanAISummary());
    openPanel();
    scriptCheck(c.checkBody);
    // The query repeats the tasks of the check, so the query does not change the status that the
    // check led to.
    scriptResult({Answer::reply(
        ok({{"task_list", c.checkBody["data"]["manuscript"]["task_list"]}}).dump())});
    startCheck();
    EXPECT_EQ(slice().pageStatus, c.status);
    EXPECT_EQ(requestsTo("/ai/manuscript/result").size(), c.queried ? 1u : 0u);
    // Polling is dispatched in every case; it arms a timer only for running tasks held.
    EXPECT_EQ(internal::pollingTimerPending(), c.queried);
    const bool unsupported = c.status == AISummaryPageStatus::notSupport;
    const auto loading = stats("ai_summary_loading_result");
    // An unsupported video is reported as a loading result with its reason instead of as an
    // exposure of the tab; the checks after the continue look at that report.
    EXPECT_EQ(stats("tabbar_ai_summary").size(), unsupported ? 0u : 1u);
    if (!unsupported) continue;
    ASSERT_EQ(loading.size(), 1u);
    EXPECT_EQ(loading[0].data["error_msg"], "submit_support_false");
    EXPECT_EQ(loading[0].data["loading_status"], 4);
    EXPECT_EQ(loading[0].data["module"], "aisummary");
  }
}

TEST_F(AISummaryTest, EntryCheckFailures) {
  showToasts();
  struct Case {
    std::string name;
    Answer answer;
    std::string connectivity;
    QString toast;
    AIPageErr error;
  };
  // The toast and the page error are chosen separately. Code 100202 puts the server's message in
  // both; code 500 shows a fixed toast while the page error still holds "M". Dropped and
  // unreadable replies show no toast, and a dropped one becomes a network error only when there is
  // no connection.
  const Case cases[] = {
      {"shown code", Answer::reply(Json{{"code", 100202}, {"msg", "M"}}.dump(), 400), "wifi", "M",
       AIPageErr::bizErr("M")},
      {"other code", Answer::reply(Json{{"code", 500}, {"msg", "M"}}.dump(), 500), "wifi",
       "生成总结失败", AIPageErr::bizErr("M")},
      {"empty message", Answer::reply(Json{{"code", 500}, {"msg", ""}}.dump(), 500), "wifi",
       "生成总结失败", AIPageErr::defaultErr()},
      {"dropped offline", Answer::dropped(), "none", "", AIPageErr::netErr()},
      {"dropped online", Answer::dropped(), "wifi", "", AIPageErr::defaultErr()},
      {"unreadable", Answer::reply(ok(checkData(true, Json::array({7}))).dump()), "wifi", "",
       AIPageErr::defaultErr()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Otherwise a toast left by the previous case could be mistaken for one from this case, above
    // all where none is expected.
    Toast::clear();
    noteCloud().reset();
    connectivity.value()->kind = c.connectivity;
    script("GET", "/ai/check", {c.answer});
    auto pending = start(store().dispatch(checkAISummaryEntry()));
    // A dropped request is tried again after waits on the manual clock, so the check cannot finish
    // unless the test moves the clock on. The 0 is the number of requests before this check, as
    // the cloud was just reset.
    if (c.answer.kind == Answer::Kind::drop) passRetries(noteCloud(), 0);
    ASSERT_TRUE(pumpUntil([&] { return pending->done; }));
    EXPECT_EQ(slice().pageStatus, AISummaryPageStatus::err);
    EXPECT_EQ(slice().pageErr, c.error);
    app_test::FakeDesktopHost::spin();
    EXPECT_EQ(Toast::entry() ? Toast::message() : QString(), c.toast);
  }
}

TEST_F(AISummaryTest, PollingFollowsTheServerPace) {
  openPanel();
  // Three running tasks with waits 3000, 5000 and 0: one 5000 ms timer for all three ids.
  const Json tasks =
      Json::array({task("a", 101, 1, 3000), task("b", 102, 1, 5000), task("c", 104, 1, 0)});
  scriptCheck(ok(checkData(true, tasks)));
  scriptResult({Answer::reply(ok({{"task_list", tasks}}).dump())});
  startCheck();
  // Four running tasks, one of each type, give generating, as the entry check cases show. Here
  // there is no task of type 103, and the page goes to success although the three present are
  // still running.
  EXPECT_EQ(slice().pageStatus, AISummaryPageStatus::success);
  EXPECT_EQ(clock.pendingTimerCount(), 1u);
  EXPECT_EQ(clock.timeToNextTimer(), 5000ms);
  // A second chain started at once leaves one pending timer.
  dispatch(PollingDocTaskAction(kFid, clock.now(), true));
  EXPECT_EQ(clock.pendingTimerCount(), 1u);
  // The reply holds only the mind map: the other view models stay.
  const auto fullText = slice().fullText;
  const auto abstract = slice().fullTextAbstract;
  scriptResult({Answer::reply(ok({{"task_list", Json::array({task("m", 103, 1, 0)})}}).dump())});
  clock.advance(5000ms);
  ASSERT_TRUE(pumpUntil([&] { return requestsTo("/ai/manuscript/result").size() == 2; }));
  // The ids follow the kinds of task and not the order of the reply: b is the abstract, c the
  // chapters and a the full text.
  EXPECT_EQ(requestsTo("/ai/manuscript/result")[1].queryValue("task_ids"), "b,c,a");
  // The mind map has no field of its own in the slice; it is kept inside the section summary, next
  // to the chapters.
  ASSERT_TRUE(pumpUntil([&] { return slice().sectionSummary && slice().sectionSummary->mind; }));
  // These compare pointers, so they show that the view models were left alone and not rebuilt with
  // equal content.
  EXPECT_EQ(slice().fullText, fullText);
  EXPECT_EQ(slice().fullTextAbstract, abstract);
  EXPECT_EQ(slice().pageStatus, AISummaryPageStatus::success);
  // The first poll of a chain records "AI文稿轮询中" per running task.
  const auto records = recordsOf(113);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "AI文稿轮询中");
  // Still running at 5000 ms: the next link is armed.
  ASSERT_TRUE(pumpUntil([&] { return clock.pendingTimerCount() == 1; }));

  // Switched to the courseware panel before the timer fires: nothing is sent, and no timer is left.
  openPanel(PanelState::course);
  // The timer still fires here. The panel is looked at when it does, and finding another one
  // showing ends the chain without a request.
  clock.advance(5000ms);
  // There is no event to wait for when nothing should happen, so a short pump gives an unwanted
  // request the chance to appear before the count is checked.
  pumpBriefly();
  EXPECT_EQ(requestsTo("/ai/manuscript/result").size(), 2u);
  EXPECT_EQ(clock.pendingTimerCount(), 0u);

  // Waits all 0: no timer.
  dispatch(cleanAISummary());
  const Json idle = Json::array({task("a", 101, 1, 0), task("b", 102, 1, 0)});
  scriptCheck(ok(checkData(true, idle)));
  scriptResult({Answer::reply(ok({{"task_list", idle}}).dump())});
  // The document panel has to be back, so that the missing timer is due to the waits of 0 and not
  // to a hidden panel.
  openPanel();
  startCheck();
  EXPECT_EQ(slice().pageStatus, AISummaryPageStatus::success);
  EXPECT_FALSE(internal::pollingTimerPending());
}

TEST_F(AISummaryTest, FailedPollIsReportedAndPollingGoesOn) {
  openPanel();
  const Json tasks = Json::array({task("a", 101, 1, 2000)});
  scriptCheck(ok(checkData(true, tasks)));
  scriptResult({Answer::reply(ok({{"task_list", tasks}}).dump())});
  startCheck();
  ASSERT_TRUE(internal::pollingTimerPending());
  std::vector<std::string> reported;
  // Collects the errors that reach the zone, so that the failed poll can be counted and does not
  // fail the test elsewhere.
  const tulo::ErrorZone zone(
      [&](std::exception_ptr error) { reported.push_back(tulo::describeException(error)); });
  scriptResult({Answer::dropped()});
  // The timer is started inside the zone; its callback reports there.
  zone.run([&] { run(store().dispatch(PollingDocTaskAction(kFid, clock.now(), false))); });
  // Taken before the clock moves, so that passRetries() can tell the poll's own attempts from the
  // requests made earlier.
  const std::size_t before = noteCloud().requestCount();
  clock.advance(2000ms);
  passRetries(noteCloud(), before);
  // Waits for both effects of the failure, the report and the next timer; checking after just one
  // of them could come too early.
  ASSERT_TRUE(pumpUntil([&] { return !reported.empty() && internal::pollingTimerPending(); }));
  // One report for the whole poll, however many attempts it made.
  EXPECT_EQ(reported.size(), 1u);
  // A failed poll brings no new tasks, so the next wait comes from the task already held, whose
  // gap is still 2000.
  EXPECT_EQ(clock.timeToNextTimer(), 2000ms);
  scriptResult({Answer::reply(ok({{"task_list", Json::array({task("a", 101, 2)})}}).dump())});
  clock.advance(2000ms);
  ASSERT_TRUE(pumpUntil([&] { return slice().fullText->task->status == AITaskStatus::success; }));
  EXPECT_EQ(reported.size(), 1u);
  // A later poll of the chain records the success with its dimensions.
  const auto records = recordsOf(113);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().message, "AI文稿轮询成功");
  EXPECT_TRUE(records.back().success);
  EXPECT_EQ(records.back().dimension1, kFid);
  EXPECT_EQ(records.back().dimension3, "fullText");
  EXPECT_EQ(records.back().dimension4, "success");
}

// A poll answered after the video has changed must neither write its tasks into the slice nor
// disturb the timer of the new chain. The old reply is held back until the new video has its own
// results and its own timer.
TEST_F(AISummaryTest, StaleChainStopsAfterAVideoSwitch) {
  openPanel();
  const Json tasks = Json::array({task("a", 101, 1, 2000)});
  scriptCheck(ok(checkData(true, tasks)));
  // The held reply reports task "a" as finished, so if it were applied, fullText would visibly
  // change from "n" to "a".
  Answer held = Answer::reply(ok({{"task_list", Json::array({task("a", 101, 2)})}}).dump());
  held.kind = Answer::Kind::held;
  held.gate = "old";
  scriptResult({Answer::reply(ok({{"task_list", tasks}}).dump()), held});
  startCheck();
  clock.advance(2000ms);
  ASSERT_TRUE(pumpUntil([&] { return noteCloud().heldCount("old") == 1; }));
  // The video switches while the old poll is in flight; the new video's chain runs.
  dispatch(cleanAISummary());
  setVideo("fid-2", "other.mp4");
  // The wait differs from the 2000 of the old video, so the time to the next timer shows which
  // chain it belongs to.
  const Json newTasks = Json::array({task("n", 101, 1, 4000)});
  script("GET", "/ai/check", {Answer::reply(ok(checkData(true, newTasks)).dump())}, "fid-2");
  scriptResult({Answer::reply(ok({{"task_list", newTasks}}).dump())}, "fid-2");
  startCheck();
  ASSERT_TRUE(internal::pollingTimerPending());
  // A copy, taken before the old reply is let through, to compare the whole slice with afterwards.
  const auto newSlice = slice();
  noteCloud().release("old");
  ASSERT_TRUE(pumpUntil([] { return internal::pollsInFlight() == 0; }));
  EXPECT_TRUE(internal::pollingTimerPending());
  EXPECT_EQ(clock.timeToNextTimer(), 4000ms);
  EXPECT_EQ(slice(), newSlice);
  EXPECT_EQ(slice().fullText->task->taskId, "n");
}

TEST_F(AISummaryTest, RepliesForTheVideoBeforeASwitchAreDropped) {
  showToasts();
  openPanel();
  host.autoReplies["account.getUserInfo"] = nullptr;
  const Json running = Json::array({task("a", 101, 1, 2000)});
  // The same body is sent with status 200, as a refusal, and with status 400, as a failed call;
  // for a submit only the refusal is reported in the statistics.
  const Json refused = {{"code", 1001}, {"msg", "no quota"}};
  struct Case {
    std::string name;
    std::string method;
    std::string path;
    Json body;
    int status;
    // A function and not a ready action, so that each case builds its own after the slice has been
    // cleaned.
    std::function<Thunk()> action;
    // The statistic the reply still sends, for the video it was asked for.
    std::string stat;
  };
  const Case cases[] = {
      {"entry check", "GET", "/ai/check", ok(checkData(true, running)), 200, checkAISummaryEntry,
       "tabbar_ai_summary"},
      {"failed entry check",
       "GET",
       "/ai/check",
       {{"code", 100202}, {"msg", "M"}},
       400,
       checkAISummaryEntry,
       ""},
      {"refused submit", "POST", "/ai/manuscript/submit", refused, 200, SubmitDocAction,
       "ai_summary_generation_result"},
      {"failed submit", "POST", "/ai/manuscript/submit", refused, 400, SubmitDocAction, ""},
      {"accepted retry", "POST", "/ai/manuscript/retry", ok({}), 200,
       [] { return RetrySubTaskAction(readTask(task("a", 101, 3))); }, ""},
      {"refused retry", "POST", "/ai/manuscript/retry", refused, 200,
       [] { return RetrySubTaskAction(readTask(task("a", 101, 3))); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before ended on "fid-2", so the slice, the statistic arguments and the store's
    // video are all put back before the call is made.
    dispatch(cleanAISummary());
    (*manager)->bizArgs.emplace(JsonMap{{"file_id", kFid}});
    setVideo(kFid, "lecture.mp4");
    noteCloud().reset();
    Toast::clear();
    // Each case has its own gate, so the held count below cannot be met by a request of another
    // case.
    const std::string gate = "old " + c.name;
    script(c.method, c.path, {Answer::held(gate, c.body.dump(), c.status)});
    scriptResult({Answer::reply(ok({{"task_list", running}}).dump())});
    auto pending = start(store().dispatch(c.action()));
    // The switch must come after the server has received the request; made earlier, the call would
    // already be for the new video and nothing would be stale.
    ASSERT_TRUE(pumpUntil([&] { return noteCloud().heldCount(gate) == 1; }));
    // The video switches while the call is under way.
    dispatch(cleanAISummary());
    setVideo("fid-2", "other.mp4");
    (*manager)->bizArgs.emplace(JsonMap{{"file_id", "fid-2"}});
    const auto newSlice = slice();
    // Only the statistics sent after the release count as late, so those already sent by the start
    // of the call are left out.
    const std::size_t sentBefore = stats().size();
    noteCloud().release(gate);
    ASSERT_TRUE(pumpUntil([&] { return pending->done; }));
    EXPECT_EQ(slice(), newSlice);
    const auto sent = stats();
    const std::vector<Sent> late(sent.begin() + static_cast<std::ptrdiff_t>(sentBefore),
                                 sent.end());
    if (c.stat.empty()) {
      EXPECT_TRUE(late.empty());
    } else {
      // By now the manager answers with "fid-2", yet the statistic names kFid: its arguments were
      // taken when the call was made, not when the reply came.
      ASSERT_EQ(late.size(), 1u);
      EXPECT_EQ(late[0].name, c.stat);
      EXPECT_EQ(late[0].data.value("file_id", ""), kFid);
    }
    // A stale check or an accepted stale retry would normally go on to query the results; neither
    // may do so for a video that is gone.
    EXPECT_TRUE(requestsTo("/ai/manuscript/result").empty());
    app_test::FakeDesktopHost::spin();
    EXPECT_EQ(Toast::entry() ? Toast::message() : QString(), QString());
  }
}

TEST_F(AISummaryTest, SubmitAndRetry) {
  showToasts();
  openPanel();
  // The host answers with null, so the user_right set in the store below is what the submit body
  // carries.
  host.autoReplies["account.getUserInfo"] = nullptr;
  UpdateUserInfoAction user;
  user.userInfo = JsonMap{{"user_right", "svip"}};
  store().dispatch(user);
  // A refused submit ends in the error view with the server's message.
  script("POST", "/ai/manuscript/submit",
         {Answer::reply(Json{{"code", 1001}, {"msg", "no quota"}}.dump())});
  dispatch(SubmitDocAction());
  EXPECT_EQ(slice().pageStatus, AISummaryPageStatus::err);
  EXPECT_EQ(slice().pageErr, AIPageErr::bizErr("no quota"));
  EXPECT_EQ(requestsTo("/ai/manuscript/submit")[0].body,
            R"({"video_fid":"fid-1","user_right":"svip"})");
  auto generation = stats("ai_summary_generation_result");
  ASSERT_EQ(generation.size(), 1u);
  EXPECT_EQ(generation[0].data["error_code"], 1001);
  // 3 is the status that reads as a failed task, so a refused submit is reported like a failed
  // generation.
  EXPECT_EQ(generation[0].data["task_status"], 3);

  // An accepted submit waits tq_gap, queries and polls.
  const Json failed = task("a", 101, 3, 0, {{"error_code", 77}});
  script("POST", "/ai/manuscript/submit",
         {Answer::reply(ok({{"task_list", Json::array({failed})}, {"tq_gap", 1500}}).dump())});
  scriptResult({Answer::reply(ok({{"task_list", Json::array({failed})}}).dump())});
  // Started and not run, because the action waits 1500 ms on the manual clock and can finish only
  // after the test has advanced it.
  auto submitted = start(store().dispatch(SubmitDocAction()));
  ASSERT_TRUE(pumpUntil([&] { return clock.timeToNextTimer() == 1500ms; }));
  EXPECT_EQ(slice().pageStatus, AISummaryPageStatus::generating);
  clock.advance(1500ms);
  ASSERT_TRUE(pumpUntil([&] { return submitted->done; }));
  // The only task failed, but the page still counts as success: the failure belongs to the task,
  // where it can be retried, and not to the page.
  EXPECT_EQ(slice().pageStatus, AISummaryPageStatus::success);
  generation = stats("ai_summary_generation_result");
  // The earlier statistics were not cleared, so this count includes the refused submit and the new
  // entry is at index 1.
  ASSERT_EQ(generation.size(), 2u);
  EXPECT_EQ(generation[1].data["error_code"], 77);
  // A shared pointer to the task in the slice, not a copy. The checks below read it again to see
  // that an accepted retry changes this same object while a refused one leaves its status alone.
  const auto held = slice().fullText->task;
  ASSERT_EQ(held->status, AITaskStatus::fail);

  // A refused retry toasts and keeps the failed status.
  script("POST", "/ai/manuscript/retry",
         {Answer::reply(Json{{"code", 9}, {"msg", "busy"}}.dump())});
  dispatch(RetrySubTaskAction(held));
  EXPECT_EQ(held->status, AITaskStatus::fail);
  app_test::FakeDesktopHost::spin();
  EXPECT_EQ(Toast::message(), "重试失败");

  // An accepted retry of a task whose wait was 0: queried once at once, then polled at the new gap.
  script("POST", "/ai/manuscript/retry", {Answer::reply(ok({}).dump())});
  scriptResult({Answer::reply(ok({{"task_list", Json::array({task("a", 101, 1, 2500)})}}).dump())});
  const std::size_t queries = requestsTo("/ai/manuscript/result").size();
  dispatch(RetrySubTaskAction(held));
  EXPECT_EQ(held->status, AITaskStatus::running);
  EXPECT_EQ(held->msg, "生成中...");
  EXPECT_EQ(requestsTo("/ai/manuscript/result").size(), queries + 1);
  EXPECT_EQ(slice().fullText->task->tqGap, 2500);
  ASSERT_TRUE(internal::pollingTimerPending());
  // 2499 ms and then 1 ms pin the poll to exactly 2500 ms: nothing is sent before, and the second
  // step sends it.
  clock.advance(2499ms);
  pumpBriefly();
  EXPECT_EQ(requestsTo("/ai/manuscript/result").size(), queries + 1);
  clock.advance(1ms);
  EXPECT_TRUE(pumpUntil([&] { return requestsTo("/ai/manuscript/result").size() == queries + 2; }));
}

TEST_F(AISummaryTest, ExportOutcomes) {
  showToasts();
  // An export needs a transcript, so a finished one is loaded first; its id, t1, comes back in
  // each statistic below.
  scriptCheck(ok(checkData(true, Json::array({task("t1", 101, 2)}))));
  scriptResult({Answer::reply(ok({{"task_list", Json::array({task("t1", 101, 2)})}}).dump())});
  startCheck();
  ASSERT_TRUE(slice().fullText);

  struct Case {
    std::string name;
    std::string fileName;
    ExportType type;
    Answer answer;
    std::string toast;
    Json stat;
  };
  // A refusal with status 200 gives a fixed toast and no error_code in the statistic. With status
  // 400 the code is reported, and the toast is a text of its own for 95009 or else the server's
  // message. The time is 0 for successes because the manual clock does not move during the export.
  const Case cases[] = {
      {"success",
       "lecture.mp4",
       ExportType::docx,
       Answer::reply(ok({{"fid", "x"}, {"pdir_fid", "dir"}}).dump()),
       "已导出到视频所在目录",
       {{"export_format", "word"},
        {"result", "success"},
        {"task_id", "t1"},
        {"time_consuming", 0}}},
      {"no name",
       "",
       ExportType::docx,
       Answer::reply(ok({}).dump()),
       "已导出到视频所在目录",
       {{"export_format", "word"},
        {"result", "success"},
        {"task_id", "t1"},
        {"time_consuming", 0}}},
      {"refused",
       "lecture.mp4",
       ExportType::txt,
       Answer::reply(Json{{"code", 3}, {"msg", "x"}}.dump()),
       "文稿原文导出失败，请稍后重试",
       {{"export_format", "txt"}, {"result", "fail"}, {"task_id", "t1"}}},
      {"no space",
       "lecture.mp4",
       ExportType::pdf,
       Answer::reply(Json{{"code", 95009}, {"msg", "full"}}.dump(), 400),
       "网盘空间不足，文稿导出失败",
       {{"export_format", "pdf"}, {"result", "fail"}, {"task_id", "t1"}, {"error_code", 95009}}},
      {"other body",
       "lecture.mp4",
       ExportType::srt,
       Answer::reply(Json{{"code", 5}, {"msg", "bad"}}.dump(), 400),
       "bad",
       {{"export_format", "srt"}, {"result", "fail"}, {"task_id", "t1"}, {"error_code", 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.received.clear();
    noteCloud().reset();
    setVideo(kFid, c.fileName);
    script("POST", "/ai/manuscript/export", {c.answer});
    dispatch(ExportDocAction(DocPanelExportOption{c.type}));
    const auto sent = requestsTo("/ai/manuscript/export");
    ASSERT_EQ(sent.size(), 1u);
    const Json body = Json::parse(sent[0].body);
    // The extension of the video is replaced by a suffix and the export's own extension:
    // "lecture.mp4" as docx becomes "lecture_文稿.docx", and without a name it is "未知文件_文稿.docx".
    EXPECT_EQ(body["file_name"], (c.fileName.empty() ? "未知文件" : "lecture") +
                                     std::string("_文稿.") + std::string(name(c.type)));
    EXPECT_EQ(body["type"], static_cast<int>(c.type));
    app_test::FakeDesktopHost::spin();
    EXPECT_EQ(Toast::message().toStdString(), c.toast);
    const auto result = stats("ai_summary_export_result");
    ASSERT_EQ(result.size(), 1u);
    Json expected = {{"file_id", kFid}};
    for (auto& [key, value] : c.stat.items()) expected[key] = value;
    Json got = result[0].data;
    // These fields describe the statistic itself. Removing them lets the rest be compared as a
    // whole, so an extra key such as an error_code on the refused case fails the test.
    for (const char* base : {"b_type", "b_stype", "b_module", "c", "d"}) got.erase(base);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(result[0].eventId, "19999");
  }

  // The success toast's button pauses and opens the folder in the main window.
  setVideo(kFid, "lecture.mp4");
  script("POST", "/ai/manuscript/export",
         {Answer::reply(ok({{"fid", "x"}, {"pdir_fid", "dir"}}).dump())});
  host.received.clear();
  dispatch(ExportDocAction(DocPanelExportOption{ExportType::docx}));
  app_test::FakeDesktopHost::spin();
  EXPECT_EQ(stats("ai_summary_export_toast").size(), 1u);
  // Only the toast with a button is a StrongToast, so finding one also shows that this kind was
  // used; a null result is caught by the assertion.
  auto* toast =
      Toast::entry() ? Toast::entry()->findChild<vorna::internal::StrongToast*>() : nullptr;
  ASSERT_TRUE(toast && toast->button());
  toast->button()->click();
  const auto evoke = host.waitForRequest("sys.evokeMainWindow");
  ASSERT_TRUE(evoke);
  EXPECT_EQ(evoke->data()["name"], "openCloudFolderWithAnchor");
  EXPECT_EQ(evoke->data()["fid"], "x");
  EXPECT_EQ(evoke->data()["dirFid"], "dir");
  // The journal has not been emptied earlier in this test, so this also shows that none of the
  // exports before the click touched the player.
  EXPECT_THAT(playerCalls.take(), ElementsAre("pause"));
  // The exposure and the click share one name, so the click brings the count from 1 to 2.
  EXPECT_EQ(stats("ai_summary_export_toast").size(), 2u);
  // The toast is still there at 2900 ms and gone by 3300 ms, which brackets its duration without
  // fixing the exact moment.
  clock.advance(2900ms);
  EXPECT_TRUE(Toast::shown());
  clock.advance(400ms);
  EXPECT_FALSE(Toast::shown());

  // No transcript: only the toast that the export starts.
  dispatch(cleanAISummary());
  noteCloud().reset();
  dispatch(ExportDocAction(DocPanelExportOption{ExportType::txt}));
  app_test::FakeDesktopHost::spin();
  EXPECT_EQ(Toast::message(), "文稿原文正在导出");
  EXPECT_EQ(noteCloud().requestCount(), 0u);
}

TEST_F(AISummaryTest, CleanEmptiesTheSliceAndTheTabChecksAgain) {
  openPanel();
  const Json tasks = Json::array({task("a", 101, 1, 2000)});
  scriptCheck(ok(checkData(true, tasks)));
  scriptResult({Answer::reply(ok({{"task_list", tasks}}).dump())});
  // Puts a page error in the slice beforehand, so that the checks after the clean can show that it
  // is kept.
  store().dispatch(AISummaryUpdateAction(AISummaryUpdate{.pageErr = AIPageErr::netErr()}));
  startCheck();
  ASSERT_TRUE(internal::pollingTimerPending());
  // The tab shown again with results held keeps them and polls.
  dispatch(ClickAISummayTabAction());
  EXPECT_EQ(requestsTo("/ai/check").size(), 1u);
  dispatch(vorna::cleanAISummary());
  EXPECT_FALSE(internal::pollingTimerPending());
  EXPECT_EQ(slice().pageStatus, AISummaryPageStatus::idle);
  EXPECT_FALSE(slice().fullText);
  EXPECT_FALSE(slice().fullTextAbstract);
  EXPECT_FALSE(slice().sectionSummary);
  EXPECT_FALSE(slice().manuscript);
  EXPECT_TRUE(slice().grantStatus);
  EXPECT_EQ(slice().pageErr, AIPageErr::netErr());
  // The side panel's tab opens the panel, then shows the tab: a fresh check.
  app_test::StoreThunksScope thunks;
  auto pending = start(store().dispatch(vorna::openAISummary()));
  // The status changes as soon as the action starts, before a reply has come, so the page can show
  // that it is loading.
  EXPECT_EQ(slice().pageStatus, AISummaryPageStatus::dataRequesting);
  ASSERT_TRUE(pumpUntil([&] { return pending->done; }));
  ASSERT_EQ(thunks->windowUpdates.size(), 1u);
  EXPECT_EQ(thunks->windowUpdates[0].windowStyle, WindowStyle::panel);
  EXPECT_EQ(thunks->windowUpdates[0].panelState, PanelState::document);
  // With the slice emptied there is nothing to keep, so this time the tab makes a second check,
  // unlike the click above.
  EXPECT_EQ(requestsTo("/ai/check").size(), 2u);
}

// The table fixes what the receiving side sees for each statistic: the request it arrives as, its
// name, its event id and its two position fields. A change to a definition must be made here as
// well.
TEST_F(AISummaryTest, StatisticsTable) {
  struct Case {
    Stat stat;
    std::string name;
    std::string kind;
    std::string c;
    std::string d;
  };
  const Case cases[] = {
      {AISummaryStat::expoPanel, "ai_summary_panel", "exposure", "ai_summary", "panel"},
      {AISummaryStat::expoTabAISummary, "tabbar_ai_summary", "exposure", "tabbar", "ai_summary"},
      {AISummaryStat::expoGeneration, "ai_summary_generation", "exposure", "ai_summary",
       "generation"},
      {AISummaryStat::clickGeneration, "ai_summary_generation", "click", "ai_summary",
       "generation"},
      {AISummaryStat::customGenerationResult, "ai_summary_generation_result", "custom",
       "ai_summary", "generation_result"},
      {AISummaryStat::customLoadingResult, "ai_summary_loading_result", "custom", "ai_summary",
       "loading_result"},
      {AISummaryStat::expoError, "ai_summary_error", "exposure", "ai_summary", "error"},
      {AISummaryStat::clickError, "ai_summary_error", "click", "ai_summary", "error"},
      {AISummaryStat::expoAsr, "ai_summary_asr", "exposure", "ai_summary", "asr"},
      {AISummaryStat::clickAsrCopy, "ai_summary_asr_copy", "click", "ai_summary", "asr_copy"},
      {AISummaryStat::clickAsrExport, "ai_summary_asr_export", "click", "ai_summary", "asr_export"},
      {AISummaryStat::clickAsrSeek, "ai_summary_asr_seek", "click", "ai_summary", "asr_seek"},
      {AISummaryStat::expoExportToast, "ai_summary_export_toast", "exposure", "ai_summary",
       "export_toast"},
      {AISummaryStat::clickExportToast, "ai_summary_export_toast", "click", "ai_summary",
       "export_toast"},
      {AISummaryStat::customExportResult, "ai_summary_export_result", "custom", "ai_summary",
       "export_result"},
      {AISummaryStat::expoAbstract, "ai_summary_abstract", "exposure", "ai_summary", "abstract"},
      {AISummaryStat::clickAbstractCopy, "ai_summary_abstract_copy", "click", "ai_summary",
       "abstract_copy"},
      {AISummaryStat::clickAbstractMore, "ai_summary_abstract_more", "click", "ai_summary",
       "abstract_more"},
      {AISummaryStat::expoSection, "ai_summary_section", "exposure", "ai_summary", "section"},
      {AISummaryStat::clickSectionCopy, "ai_summary_section_copy", "click", "ai_summary",
       "ssection_copy"},
      {AISummaryStat::clickSectionMore, "ai_summary_section_more", "click", "ai_summary",
       "section_more"},
      {AISummaryStat::clickSectionSeek, "ai_summary_section_seek", "click", "ai_summary",
       "section_seek"},
      {AISummaryStat::clickSectionUnfold, "ai_summary_section_unfold", "click", "ai_summary",
       "section_unfold"},
      {AISummaryStat::expoMindmap, "ai_summary_mindmap", "exposure", "ai_summary", "mindmap"},
      {AISummaryStat::clickMindmapCopy, "ai_summary_mindmap_copy", "click", "ai_summary",
       "mindmap_copy"},
      {AISummaryStat::clickMindmapDownload, "ai_summary_mindmap_download", "click", "ai_summary",
       "mindmap_download"},
      {AISummaryStat::clickMindmapFullscreen, "ai_summary_mindmap_fullscreen", "click",
       "ai_summary", "mindmap_fullscreen"},
      {AISummaryStat::clickPlaying, "ai_summary_playing", "click", "ai_summary", "playing"},
      {AISummaryStat::clickTop, "ai_summary_top", "click", "ai_summary", "top"},
      {AISummaryStat::expoFeedback, "ai_summary_feedback", "exposure", "ai_summary", "feedback"},
      {AISummaryStat::clickFeedbackSubmit, "ai_summary_feedback_submit", "click", "ai_summary",
       "feedback_submit"},
      {AISummaryStat::expoPreviewAiSection, "preview_ai_section", "exposure", "preview",
       "ai_section"},
      {AISummaryStat::expoPreviewAiSectionContent, "preview_ai_section_content", "exposure",
       "preview", "ai_section_content"},
  };
  // A row added to or dropped from the table must change this number too, which guards against
  // losing one unnoticed.
  ASSERT_EQ(std::size(cases), 33u);
  const std::map<std::string, std::string> requests = {
      {"click", "fact.click"}, {"exposure", "fact.exposure"}, {"custom", "fact.others"}};
  // Reported in table order through the real path to the host, so that the position of each
  // arrival matches its row in the loop below.
  for (const Case& c : cases) videoStat().report(c.stat, videoQueries().statBizArgs());
  const auto sent = stats();
  ASSERT_EQ(sent.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(sent[i].event, requests.at(cases[i].kind));
    EXPECT_EQ(sent[i].name, cases[i].name);
    // Only the custom kind carries an event id of its own; for clicks and exposures it is empty,
    // and the request event tells them apart.
    EXPECT_EQ(sent[i].eventId, cases[i].kind == "custom" ? "19999" : "");
    EXPECT_EQ(sent[i].data["c"], cases[i].c);
    EXPECT_EQ(sent[i].data["d"], cases[i].d);
    EXPECT_EQ(sent[i].data["file_id"], kFid);
  }
  // The three pairs sharing a name differ by kind only.
  for (const auto& [expo, click] :
       {std::pair{AISummaryStat::expoGeneration, AISummaryStat::clickGeneration},
        std::pair{AISummaryStat::expoError, AISummaryStat::clickError},
        std::pair{AISummaryStat::expoExportToast, AISummaryStat::clickExportToast}}) {
    EXPECT_EQ(expo.eventName, click.eventName);
    EXPECT_EQ(expo.c, click.c);
    EXPECT_EQ(expo.d, click.d);
    EXPECT_NE(expo.eventId, click.eventId);
  }
}

}  // namespace
}  // namespace vorna::ai
