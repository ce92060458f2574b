/*
 * Checks the uploader against a fake native side, and the navigator observer and widget binding
 * against a recorder of monitor events. In the uploader tests a record pushed into the
 * PerformanceDataCenter singleton reaches the TrelkUploader, which sends it over the hub's
 * "appMonitor" channel to a fake that stores each call; the tests then compare log types and
 * texts. The data center and the uploader's waiting list are shared statics, so the fixture
 * empties them before and after each test. start() must run before records are pushed, and the
 * event loop must be pumped before the calls are read.
 */
#include "trelk_uploader/trelk_uploader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "perfwatch/src/data/performance_data_center.h"
#include "perfwatch/src/driver/widget_render_node.h"
#include "perfwatch/src/upload_data/upload_records.h"
#include "recording_performance.h"
#include "trelk_uploader/trelk_constants.h"
#include "tulo/manual_clock.h"
#include "tulo/message_hub.h"
#include "tulo/method_channel.h"

namespace trelk_uploader_test {
namespace {

using namespace std::chrono_literals;
using namespace perfwatch;
using trelk_uploader::TrelkSettings;
using trelk_uploader::TrelkUploader;
using trelk_uploader::TrelkUploaderArgs;
using Texts = std::map<std::string, std::string>;

// Searched for as a substring, so it has to be a text that no other value contains.
constexpr char kDummyKey[] = "0123456789abcdef";

// One call that reached the native side of "appMonitor".
struct Call {
  std::string method;
  tulo::EncodableValue arguments;

  // For trelkReport calls only: the arguments of init have no logType, and at() would throw.
  std::string logType() const {
    return std::get<std::string>(
        arguments.getIf<tulo::EncodableMap>()->at(tulo::EncodableValue("logType")).variant());
  }
  // std::get throws if a key or value is not a string, so reading a report also checks that it
  // carries nothing but texts. The result is sorted by key, so comparisons don't depend on the
  // order sent.
  Texts data() const {
    Texts texts;
    const auto& map = *arguments.getIf<tulo::EncodableMap>()
                           ->at(tulo::EncodableValue("data"))
                           .getIf<tulo::EncodableMap>();
    for (const auto& [key, value] : map) {
      texts[std::get<std::string>(key.variant())] = std::get<std::string>(value.variant());
    }
    return texts;
  }
};

// The native side of "appMonitor" on a hub: records every call; "init" is
// answered unless the test holds it.
class FakeAppMonitor {
 public:
  // The handler keeps this, so the fake must stay at one address while its channel is in use.
  explicit FakeAppMonitor(tulo::MessageHub& hub) : m_channel(hub.nativeSide(), "appMonitor") {
    m_channel.setMethodCallHandler(
        [this](const tulo::MethodCall& call, std::unique_ptr<tulo::MethodResult> result) {
          // Stored before it is answered, so a held init shows up in calls too.
          calls.push_back({call.method, call.arguments});
          if (call.method == "init" && holdInit) {
            // The unanswered result moves to the test, which ends the wait itself with
            // heldInit->success().
            heldInit = std::move(result);
            return;
          }
          result->success();
        });
  }

  // Copies the reports in arrival order and leaves init out, so index 0 is the first record sent.
  std::vector<Call> reports() const {
    std::vector<Call> found;
    for (const auto& call : calls) {
      if (call.method == "trelkReport") found.push_back(call);
    }
    return found;
  }

  // Has to be set before start(), which already delivers init.
  bool holdInit = false;
  // Null until an init arrives while holdInit is set.
  std::unique_ptr<tulo::MethodResult> heldInit;
  std::vector<Call> calls;

 private:
  // Declared last, so it is destroyed first and the fields its handler writes to outlive it.
  tulo::MethodChannel m_channel;
};

class TrelkUploaderTest : public ::testing::Test {
 protected:
  TrelkUploaderTest() {
    PerformanceDataCenter::resetInstance();
    TrelkUploader::waitingRecords().clear();
  }
  // The uploader is destroyed before the data center that feeds it is reset.
  ~TrelkUploaderTest() override {
    uploader.reset();
    TrelkUploader::waitingRecords().clear();
    PerformanceDataCenter::resetInstance();
  }

  // Kept out of the constructor so that a test can hold init or begin capturing output first. The
  // four arguments come back in the calls: the first as k_crver and crver, the second as
  // wk_engine_ver, the third as w_rel and the fourth as uid.
  void start() {
    uploader = std::make_unique<TrelkUploader>(
        TrelkUploaderArgs{"3.24.5.0-x", "3.24.5.0-engine", "4.5.6", "u1"},
        TrelkSettings{"app-id", kDummyKey, ""}, &hub.uiModuleSide());
    drain();
  }
  // Lets the hub's deliveries arrive.
  void drain() {
    // Handling one delivery can post another, such as the answer to a call, so a single round may
    // not be enough. The fixed count ends the loop even if events keep coming.
    for (int round = 0; round < 50; ++round) QCoreApplication::processEvents();
  }

  std::shared_ptr<PageInfoData> page(const std::string& name, std::int64_t index = 1) {
    auto made = std::make_shared<PageInfoData>();
    made->name = name;
    made->id = "1";
    made->index = index;
    return made;
  }
  // Drains as well, so the calls caused by the record can be read on return.
  void push(std::shared_ptr<BaseData> record) {
    PerformanceDataCenter::instance().push(std::move(record));
    drain();
  }
  // Makes a record that belongs to the home page; a test that needs another page builds its record
  // directly.
  template <class T>
  std::shared_ptr<T> record() {
    return std::make_shared<T>(home);
  }
  // The stack is the same each time, so two calls with equal type and message give a true repeat
  // for the resend test.
  std::shared_ptr<ExceptionUploadData> error(std::string type, std::string message) {
    auto made = record<ExceptionUploadData>();
    made->type = std::move(type);
    made->message = std::move(message);
    made->stack = "stack";
    return made;
  }
  // Cost and method are fixed and come back as w_rt "12" and w_method "get".
  std::shared_ptr<RequestUploadData> request(std::string address, std::int64_t status,
                                             std::string message = "") {
    auto made = record<RequestUploadData>();
    made->address = std::move(address);
    made->statusCode = status;
    made->message = std::move(message);
    made->method = "get";
    made->cost = 12;
    return made;
  }
  // Log type and the record's own keys (the common ones left out) of each
  // report.
  std::vector<std::pair<std::string, Texts>> sent() const {
    // Dropping these lets an expectation list just what a record type adds; a page view, which
    // adds nothing, is left with an empty map.
    static const char* const common[] = {"k_crver",  "crver",   "wk_engine_ver", "log_src",
                                         "sdk_ver",  "w_bid",   "w_url",         "w_rel",
                                         "wl_pgcnt", "w_frmid", "w_query"};
    std::vector<std::pair<std::string, Texts>> found;
    for (const auto& call : monitor.reports()) {
      Texts own = call.data();
      for (const char* key : common) own.erase(key);
      found.emplace_back(call.logType(), std::move(own));
    }
    return found;
  }

  tulo::ManualClock clock;
  // Declared after clock and before the uploader, so the manual time is in force for the
  // uploader's whole life.
  tulo::ScopedClock clockScope{clock};
  tulo::MessageHub hub;
  FakeAppMonitor monitor{hub};
  // Declared after hub, whose channel side it uses, so it can't outlive the hub.
  std::unique_ptr<TrelkUploader> uploader;
  std::shared_ptr<PageInfoData> home = page("/");
};

TEST_F(TrelkUploaderTest, InitSendsItsSevenKeysAndTheKeyAppearsNowhereElse) {
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  // Capturing is already on, so output from building the uploader is searched as well.
  start();
  push(error("TULO_ERROR", "e"));
  const std::string output =
      ::testing::internal::GetCapturedStderr() + ::testing::internal::GetCapturedStdout();
  ASSERT_GE(monitor.calls.size(), 2u);
  EXPECT_EQ(monitor.calls[0].method, "init");
  using V = tulo::EncodableValue;
  // The whole map is compared, so an extra key fails the test just as a missing one does.
  EXPECT_EQ(monitor.calls[0].arguments, V(tulo::EncodableMap{{V("appId"), V("app-id")},
                                                             {V("appSecret"), V(kDummyKey)},
                                                             {V("prd"), V("")},
                                                             {V("bver"), V("")},
                                                             {V("uid"), V("u1")},
                                                             {V("intl"), V(false)},
                                                             {V("isVorna"), V(false)}}));
  EXPECT_THAT(output, ::testing::Not(::testing::HasSubstr(kDummyKey)));
  // Starts at 1 because call 0 is init, the one call that has to carry the key.
  for (std::size_t i = 1; i < monitor.calls.size(); ++i) {
    for (const auto& [key, value] : monitor.calls[i].data()) {
      EXPECT_THAT(value, ::testing::Not(::testing::HasSubstr(kDummyKey))) << key;
    }
  }
  // The common parameters.
  const Texts data = monitor.reports().at(0).data();
  EXPECT_EQ(data.at("k_crver"), "3.24.5.0-x");
  EXPECT_EQ(data.at("crver"), "3.24.5.0-x");
  EXPECT_EQ(data.at("wk_engine_ver"), "3.24.5.0-engine");
  EXPECT_EQ(data.at("log_src"), "tulo");
  EXPECT_EQ(data.at("sdk_ver"), "2.0.13");
  EXPECT_EQ(data.at("w_bid"), "tulo_default");
  EXPECT_EQ(data.at("w_rel"), "4.5.6");
}

// The same error is pushed at 0, 4 and 6 seconds. The one at 4 is dropped; the one at 6 goes out,
// although the dropped one was just 2 seconds earlier, so a dropped repeat doesn't restart the
// wait. The page view then lets the error through again with no time passed.
TEST_F(TrelkUploaderTest, AnErrorIsSentAgainOnlyAfterFiveSecondsOrAPageView) {
  start();
  push(error("TULO_EXCEPTION", "boom"));
  clock.advance(4s);
  push(error("TULO_EXCEPTION", "boom"));
  clock.advance(2s);
  push(error("TULO_EXCEPTION", "boom"));
  push(record<PageUpdateData>());
  push(error("TULO_EXCEPTION", "boom"));
  const Texts boom{{"w_type", "1"}, {"w_msg", "Exception|boom"}, {"stack", "stack"}};
  EXPECT_EQ(sent(), (std::vector<std::pair<std::string, Texts>>{
                        {"tulerr", boom}, {"tulerr", boom}, {"tulpv", {}}, {"tulerr", boom}}));
}

// The code needs the exact type name, and other names fall back to 2. The kind word is looser:
// x.TULO_EXCEPTION gets code 2 but still the word Exception.
TEST_F(TrelkUploaderTest, ErrorTypesGiveTheirCodeAndKindWord) {
  start();
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"TULO_ERROR_WIDGET", "0", "ErrorWidget|m"},
      {"TULO_ERROR", "2", "Error|m"},
      {"BLANK_PAGE", "3", "BlankPage|m"},
      {"Tulo_Error", "2", "Error|m"},
      {"", "2", "Error|m"},
      {"x.TULO_EXCEPTION", "2", "Exception|m"}};
  for (const auto& [type, code, message] : cases) {
    // Goes past the five-second resend limit: TULO_ERROR and Tulo_Error give the same code and
    // message, and the later one might otherwise be dropped as a repeat.
    clock.advance(6s);
    push(error(type, "m"));
    ASSERT_FALSE(sent().empty()) << type;
    EXPECT_EQ(sent().back().second.at("w_type"), code) << type;
    EXPECT_EQ(sent().back().second.at("w_msg"), message) << type;
  }
}

// The name is split at the question mark, and the stoken parameter is removed from the query:
// /p?stoken=x&a=1 gives /p and a=1.
TEST_F(TrelkUploaderTest, ThePageAddressIsSplitAndItsQueryRedacted) {
  start();
  const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> cases{
      {"/detail?id=5", "/detail", "id=5"},
      {"/p?stoken=x&a=1", "/p", "a=1"},
      {"/plain", "/plain", std::nullopt}};
  for (const auto& [name, url, query] : cases) {
    // Built directly because record() would attach the home page instead of this one.
    auto view = std::make_shared<PageUpdateData>(page(name, 3));
    push(view);
    const Texts data = monitor.reports().back().data();
    EXPECT_EQ(data.at("w_url"), url) << name;
    // A name without a query must leave w_query out altogether; nullopt tells that apart from a
    // key with an empty text.
    EXPECT_EQ(data.count("w_query") ? std::optional(data.at("w_query")) : std::nullopt, query)
        << name;
    // The page count is the index given to page(), not the id, which is "1" for each page made
    // there.
    EXPECT_EQ(data.at("wl_pgcnt"), "3");
    EXPECT_EQ(data.at("w_frmid"), view->pageInfo->serial);
  }
}

// The limit counts characters, not bytes. The second dimension is 6000 two-byte characters, 12000
// bytes, and is cut to 5120 characters, 10240 bytes. A cut by bytes would leave 5120 bytes, and
// the size check on c2 would fail.
TEST_F(TrelkUploaderTest, CustomRecordsAreTextsCutToTheirFirst5120CodePoints) {
  start();
  auto custom = record<CustomUploadData>();
  std::string longText;
  for (int i = 0; i < 3000; ++i) longText += "\xC3\xA9";  // 3000 × "é"
  custom->message = std::string(6000, 'x');
  custom->category = 110;
  custom->value = 1532.0;
  custom->success = false;
  custom->dimension2 = longText + longText;
  // One entry more than is sent: b6 must not appear in the report.
  custom->data = std::map<std::string, std::string>{{"b1", "1"}, {"b2", "2"}, {"b3", "3"},
                                                    {"b4", "4"}, {"b5", "5"}, {"b6", "6"}};
  push(custom);
  // This record type gives no report of its own, so the count below stays at one.
  push(std::make_shared<FpsUploadData>(home));
  const auto reports = sent();
  ASSERT_EQ(reports.size(), 1u);
  const auto& [logType, data] = reports.front();
  EXPECT_EQ(logType, "tulidx");
  EXPECT_EQ(data.at("msg"), std::string(5120, 'x'));
  EXPECT_EQ(data.at("c2").size(), 5120u * 2);
  EXPECT_EQ(data.at("category"), "110");
  // A whole number keeps its decimal, since the value is a double.
  EXPECT_EQ(data.at("wl_avgv1"), "1532.0");
  EXPECT_EQ(data.at("w_succ"), "0");
  EXPECT_EQ(data.count("c1"), 0u);
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(data.at("w_bl" + std::to_string(i)), std::to_string(i));
  }
  EXPECT_EQ(data.count("w_bl6"), 0u);
}

// The mean is (50 + 60) / 2 = 55.0. The infinite rate has to be skipped, or the mean would be
// infinite too.
TEST_F(TrelkUploaderTest, ScrollRecordsSendTheMeanOfTheFiniteFrameRatesOnce) {
  start();
  for (double fps : {50.0, 60.0, std::numeric_limits<double>::infinity()}) {
    auto frame = record<FrameFpsUploadData>();
    frame->fps = fps;
    push(frame);
  }
  auto scroll = record<ScrollUploadData>();
  scroll->jankTime = 33;
  push(scroll);
  // The same scroll a second time must send nothing, so one report is expected for two pushes.
  push(scroll);
  EXPECT_EQ(sent(), (std::vector<std::pair<std::string, Texts>>{
                        {"fpsavg", {{"wk_scolling", "1"}, {"wl_fps", "55.0"}, {"c1", "33"}}}}));
}

// Rates are rounded to one decimal: 23.46 becomes 23.5 and 40 becomes 40.0. The snapshot keeps the
// order in which it was filled, with list#2 before grid#1, where sorted keys would swap them.
TEST_F(TrelkUploaderTest, JanksSendTheirRateAndTheirScrollSnapshotsAsJson) {
  start();
  auto jank = record<JankUploadData>();
  jank->fps = 23.46;
  jank->startOffsets = ScrollSnapshot{{"list#2", 120.5}, {"grid#1", 0.0}};
  push(jank);
  // Neither record sets end offsets, so wk_end_offset is absent from both reports; this one has no
  // start offsets either.
  auto withoutEnd = record<JankUploadData>();
  withoutEnd->fps = 40;
  push(withoutEnd);
  EXPECT_EQ(sent(),
            (std::vector<std::pair<std::string, Texts>>{
                {"fpsblock",
                 {{"wl_fps", "23.5"}, {"wk_start_offset", R"({"list#2":120.5,"grid#1":0.0})"}}},
                {"fpsblock", {{"wl_fps", "40.0"}}}}));
}

// An image is recognised despite its upper-case ending and the ;x=1 after it. It is reported when
// it fails with 404 and skipped with 200, so four requests give three reports. Other addresses are
// reported whatever their status.
TEST_F(TrelkUploaderTest, RequestsAreApiCallsOrFailedResources) {
  start();
  push(request("http://h/img/a.PNG;x=1", 404));
  push(request("http://h/img/a.PNG;x=1", 200));
  // The query moves from the address to w_param and loses its sign parameter, leaving fid=1. The
  // port stays in the address.
  push(request("http://h:81/api/list?fid=1&sign=x", 200, "status 200: OK"));
  // A status of -1 goes out as the word Error, and without a query there is no w_param.
  push(request("http://h/api/down", -1));
  EXPECT_EQ(sent(),
            (std::vector<std::pair<std::string, Texts>>{{"tulres",
                                                         {{"w_type", "2"},
                                                          {"w_res", "http://h/img/a.PNG;x=1"},
                                                          {"w_rc", "404"},
                                                          {"w_rt", "12"},
                                                          {"w_method", "get"}}},
                                                        {"tulapi",
                                                         {{"w_res", "http://h:81/api/list"},
                                                          {"w_rc", "200"},
                                                          {"w_rt", "12"},
                                                          {"w_method", "get"},
                                                          {"w_msg", "status 200: OK"},
                                                          {"w_param", "fid=1"}}},
                                                        {"tulapi",
                                                         {{"w_res", "http://h/api/down"},
                                                          {"w_rc", "Error"},
                                                          {"w_rt", "12"},
                                                          {"w_method", "get"},
                                                          {"w_msg", ""}}}}));
}

TEST_F(TrelkUploaderTest, PageTimeLinesNeedAllThreePoints) {
  start();
  // Points get 10, 20, 30 in the order of the names, so each expected value shows which point it
  // came from.
  auto line = [&](std::vector<std::string> names, bool first) {
    auto made = record<PageTimeLineUploadData>();
    std::int64_t value = 10;
    for (const auto& name : names) {
      auto point = std::make_shared<PageTimePointUploadData>(home);
      point->name = name;
      point->value = value;
      value += 10;
      made->points[name] = point;
    }
    made->firstStart = first;
    return made;
  };
  // Without tti the line is incomplete and gives no report, so three pushes lead to two reports.
  push(line({"fp", "fcp"}, true));
  push(line({"fp", "fcp", "tti"}, true));
  push(line({"fp", "fcp", "tti"}, false));
  EXPECT_EQ(sent(),
            (std::vector<std::pair<std::string, Texts>>{
                {"tulperf",
                 {{"wl_fp", "10"}, {"wl_fcp", "20"}, {"wl_tti", "30"}, {"wk_first_start", "1"}}},
                {"tulperf",
                 {{"wl_fp", "10"}, {"wl_fcp", "20"}, {"wl_tti", "30"}, {"wk_first_start", "0"}}}}));
}

TEST_F(TrelkUploaderTest, RecordsWaitForInitAndThenGoOutInOrder) {
  monitor.holdInit = true;
  start();
  push(error("TULO_ERROR", "first"));
  EXPECT_TRUE(monitor.reports().empty());
  // start() has already delivered init, so heldInit is set; answering it releases the waiting
  // record.
  monitor.heldInit->success();
  drain();
  push(error("TULO_ERROR", "second"));
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[0].second.at("w_msg"), "Error|first");
  EXPECT_EQ(sent()[1].second.at("w_msg"), "Error|second");
}

// Of 1500 records the first 500, views[0] to views[499], are dropped, so the front of the queue is
// views[500] and the back is views[1499].
TEST_F(TrelkUploaderTest, WithInitNeverAnsweredTheQueueKeepsTheNewestThousand) {
  monitor.holdInit = true;
  start();
  // Keeps each record alive so that the queue's entries can be compared with it by pointer.
  std::vector<std::shared_ptr<PageUpdateData>> views;
  for (int i = 0; i < 1500; ++i) {
    views.push_back(std::make_shared<PageUpdateData>(home));
    // Pushed without draining, which would pump the event loop 50 times per record.
    PerformanceDataCenter::instance().push(views.back());
  }
  // Stops the test on a wrong size, since front() and back() need a queue that isn't empty.
  ASSERT_EQ(TrelkUploader::waitingRecords().size(), 1000u);
  EXPECT_EQ(TrelkUploader::waitingRecords().front().source, views[500]);
  EXPECT_EQ(TrelkUploader::waitingRecords().back().source, views.back());
  EXPECT_TRUE(monitor.reports().empty());
}

// The first event comes from the navigator's own root route, "/". The dialog has no name, so its
// page is named after the page below it and the route kind: /video/_/DialogRoute.
TEST(TrelkNavigatorObserverTest, PushesNameTheirPageAndPopsCarryNone) {
  app_test::PerformanceRecorderScope monitor;
  QWidget view;
  std::vector<tulo::ui::NavigatorObserver*> observers{
      &trelk_uploader::TrelkNavigatorObserver::singleInstance()};
  // Declared after view, so it is destroyed before the widget it was given.
  tulo::ui::Navigator navigator([] { return new QWidget; }, observers, &view);
  auto video = std::make_shared<tulo::ui::Route>("/video", tulo::ui::Route::kPageRoute,
                                                 [] { return new QWidget; });
  auto pushingVideo = navigator.push(video);
  auto dialog = std::make_shared<tulo::ui::Route>(std::nullopt, tulo::ui::Route::kDialogRoute,
                                                  [] { return new QWidget; });
  auto pushingDialog = navigator.push(dialog);
  navigator.pop();

  std::vector<std::string> seen;
  for (const auto& event : monitor->events) {
    // std::get throws on another kind of event, so the test also fails if something other than a
    // router event is recorded.
    const auto& router = std::get<RouterEvent>(event);
    if (router.type == RouterEventType::pop) {
      seen.push_back(router.pageInfo ? "pop with page" : "pop");
    } else {
      // A push must carry a page, which is used here without a check; a pop may have none.
      seen.push_back("push " + router.pageInfo->name + " id '" + router.pageInfo->id + "' " +
                     std::to_string(router.pageInfo->offset.count()));
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"push / id '' 0", "push /video id '' 0",
                                            "push /video/_/DialogRoute id '' 0", "pop"}));
}

// The report uploader's binding on an offscreen engine view, with every event
// it pushes recorded.
class TrelkBindingTest : public ::testing::Test {
 protected:
  TrelkBindingTest() { view.resize(200, 150); }
  // Members are destroyed in reverse order, view before binding, so the binding has to let go of
  // the view here.
  ~TrelkBindingTest() override { binding.attach(nullptr); }

  // Runs the event loop a bounded number of rounds.
  static void settle() {
    for (int round = 0; round < 20; ++round) QCoreApplication::processEvents();
  }
  // Waits at most 100 rounds for the window to be exposed, then lets the first paints finish.
  // Tests assert the result, because without an exposed window there are no repaints to look at.
  bool showExposed() {
    view.show();
    for (int round = 0; round < 100 && !exposed(); ++round) QCoreApplication::processEvents();
    settle();
    return exposed();
  }
  // The window handle is null until the view has a native window.
  bool exposed() const { return view.windowHandle() && view.windowHandle()->isExposed(); }

  // One line per event: its kind and what it carries.
  std::vector<std::string> lines() const {
    std::vector<std::string> found;
    for (const auto& event : monitor->events) {
      if (const auto* input = std::get_if<UserInputEvent>(&event)) {
        found.push_back(input->pointerEvent.phase == PointerPhase::down ? "input down"
                        : input->pointerEvent.phase == PointerPhase::up ? "input up"
                                                                        : "input other");
      } else if (const auto* render = std::get_if<RenderEvent>(&event)) {
        if (render->type == RenderEventType::beginFrame) {
          found.push_back(render->renderObject ? "begin with root" : "begin");
        } else {
          // An end event without an object, or with another kind of node, makes the cast null and
          // is listed as "end other".
          const auto* node = dynamic_cast<const WidgetRenderNode*>(render->renderObject.get());
          found.push_back(node && node->widget() == &view ? "end view" : "end other");
        }
      } else if (const auto* status = std::get_if<AppStatusEvent>(&event)) {
        found.push_back(status->type == AppStatusEventType::appear ? "appear" : "disappear");
      } else if (const auto* custom = std::get_if<CustomEvent>(&event)) {
        found.push_back(custom->message);
      }
    }
    return found;
  }

  app_test::PerformanceRecorderScope monitor;
  trelk_uploader::TrelkPerformanceTuloBinding binding;
  QWidget view;
};

// The button's handlers push their events while the click is being delivered. "pressed" must come
// before "input down" and "released" before "input up", so the binding may report an input only
// once the widgets have handled it.
TEST_F(TrelkBindingTest, AClickIsPushedAfterItsOwnEffects) {
  auto* button = new QPushButton("open", &view);
  button->setGeometry(0, 0, 80, 30);
  QObject::connect(button, &QPushButton::pressed,
                   [] { Performance::instance().pushEvent(CustomEvent{"pressed"}); });
  QObject::connect(button, &QPushButton::released,
                   [] { Performance::instance().pushEvent(CustomEvent{"released"}); });
  binding.attach(&view);
  ASSERT_TRUE(showExposed());
  // Drops what showing the window recorded, so just the click is looked at.
  monitor->events.clear();
  // The point (20, 15) lies within the 80 × 30 button.
  QTest::mouseClick(view.windowHandle(), Qt::LeftButton, {}, QPoint(20, 15));
  settle();
  // The pointer's move onto the button and the repaints are left out.
  std::vector<std::string> clicks;
  for (const auto& line : lines()) {
    if (line == "pressed" || line == "released" || line == "input down" || line == "input up") {
      clicks.push_back(line);
    }
  }
  EXPECT_EQ(clicks, (std::vector<std::string>{"pressed", "input down", "released", "input up"}));
}

// The begin event must carry no object, or its line would read "begin with root"; the end event
// carries a node for the view itself.
TEST_F(TrelkBindingTest, ARepaintIsABeginAndAnEndCarryingTheView) {
  binding.attach(&view);
  ASSERT_TRUE(showExposed());
  monitor->events.clear();
  view.update();
  settle();
  EXPECT_EQ(lines(), (std::vector<std::string>{"begin", "end view"}));
  // repaint() paints at once, where update() schedules a paint for the event loop. Events were not
  // cleared in between, so the second expectation holds both pairs.
  view.repaint();
  settle();
  EXPECT_EQ(lines(), (std::vector<std::string>{"begin", "end view", "begin", "end view"}));
}

TEST_F(TrelkBindingTest, MinimiseAndRestoreAreDisappearAndAppear) {
  binding.attach(&view);
  ASSERT_TRUE(showExposed());
  monitor->events.clear();
  view.showMinimized();
  settle();
  view.showNormal();
  settle();
  std::vector<std::string> statuses;
  for (const auto& line : lines()) {
    // Minimising and restoring may also cause repaints, which are left out here.
    if (line == "appear" || line == "disappear") statuses.push_back(line);
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"disappear", "appear"}));
}

}  // namespace
}  // namespace trelk_uploader_test
