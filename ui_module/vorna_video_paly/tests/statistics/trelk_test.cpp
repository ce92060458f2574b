/*
 * Checks how a Monitor record turns into a perfwatch event: the Trelk call decides the success
 * flag, the record's code gives the category, and the other fields are carried over. Most tests
 * read the event from a recorder, and one follows it into the upload record. The last test
 * installs a real Performance for the whole process, listens through an observer and takes both
 * down again before its checks.
 */
#include "vorna_video_paly/trelk/trelk.h"

#include <gtest/gtest.h>

#include "perfwatch/performance.h"
#include "perfwatch/src/event/performance_event_center.h"
#include "perfwatch/src/observer/timing_observer.h"
#include "perfwatch/upload_record.h"
#include "recording_performance.h"

namespace vorna {
namespace {

TEST(TrelkCodeTest, CategoriesAndTextForms) {
  const std::tuple<TrelkCode, std::int64_t, const char*> cases[] = {
      {TrelkCode::videoInfo, 100, "TrelkCode.videoInfo"},
      {TrelkCode::videoClose, 103, "TrelkCode.videoClose"},
      {TrelkCode::unused106, 106, "TrelkCode.unused106"},
      {TrelkCode::memory, 109, "TrelkCode.memory"},
      {TrelkCode::apiRequest, 110, "TrelkCode.apiRequest"},
      {TrelkCode::noteDestroy, 118, "TrelkCode.noteDestroy"},
      {TrelkCode::unused116, 116, "TrelkCode.unused116"},
      {TrelkCode::webviewCrash, 117, "TrelkCode.webviewCrash"},
      {TrelkCode::caspenStatInfo, 120, "TrelkCode.caspenStatInfo"},
  };
  for (const auto& [code, category, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ZolmExt::codeValue(code), category);
    EXPECT_EQ(toString(code), text);
  }
  // The enumerator's own number is not its category: memory is 7 but is reported as 109, and
  // caspenStatInfo is 18 but is reported as 120. Code that needs the category has to go through
  // codeValue(), not a cast.
  EXPECT_EQ(static_cast<int>(TrelkCode::memory), 7);
  EXPECT_EQ(static_cast<int>(TrelkCode::caspenStatInfo), 18);
}

class TrelkTest : public ::testing::Test {
 protected:
  // c2 to c4 are left unset on purpose of the comparison: "five" has to arrive in dimension5 and
  // not move up into the first free place. The data map likewise skips from b1 to b5 and adds a
  // key of another form.
  static Monitor record() {
    Monitor monitor;
    monitor.msg = "接口请求耗时";
    monitor.code = TrelkCode::apiRequest;
    monitor.value = 12.5;
    monitor.c1 = "one";
    monitor.c5 = "five";
    monitor.data = std::map<std::string, std::string>{{"b1", "x"}, {"b5", "y"}, {"other", "z"}};
    return monitor;
  }
  app_test::PerformanceRecorderScope performance;
};

TEST_F(TrelkTest, PushesCustomEventsWithTheRecordsFieldsAndFlag) {
  Trelk::success(record());
  Trelk::fail(record());
  Trelk::event(false, record());
  Trelk::event(true, record());
  auto events = performance->customEvents();
  ASSERT_EQ(events.size(), 4u);
  // In the order of the four calls above: success, fail, event(false), event(true). The last two
  // show that event() does the work of either, depending on its first argument.
  const bool flags[] = {true, false, false, true};
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    perfwatch::CustomEvent expected;
    expected.message = "接口请求耗时";
    expected.category = 110;
    expected.value = 12.5;
    expected.success = flags[i];
    expected.dimension1 = "one";
    expected.dimension5 = "five";
    // At this stage the map passes through whole, the "other" key included.
    expected.data = record().data;
    EXPECT_EQ(events[i], expected);
  }
}

TEST_F(TrelkTest, LogErrorPushesAnExceptionEvent) {
  Trelk::logError("boom", "at frame", "caspen");
  ASSERT_EQ(performance->events.size(), 1u);
  EXPECT_EQ(performance->exceptionEvents().at(0),
            (perfwatch::ExceptionEvent{"boom", "at frame", "caspen"}));
}

TEST_F(TrelkTest, UnsuccessfulEventUploadsAsFailure) {
  Monitor monitor = record();
  monitor.code = TrelkCode::noteDestroy;
  Trelk::event(false, monitor);
  auto upload = perfwatch::toUploadRecord(performance->customEvents().at(0));
  EXPECT_EQ(upload.logType, "tulidx");
  // The upload form renames the fields: the value becomes wl_avgv1, a false flag becomes the
  // string "0" in w_succ, and b1 and b5 become w_bl1 and w_bl5. The "other" entry has no
  // counterpart and does not appear.
  EXPECT_EQ(upload.data, nlohmann::ordered_json::parse(R"({
    "msg": "接口请求耗时", "category": 118, "wl_avgv1": 12.5, "w_succ": "0",
    "c1": "one", "c5": "five", "w_bl1": "x", "w_bl5": "y"})"));
}

// The real monitor behind Trelk: a failure reaches an observer of custom events.
class CustomEventObserver final : public perfwatch::TimingObserver {
 public:
  void onReceivedEvent(const perfwatch::PerformanceEvent& event) override {
    // std::get throws if the event holds another alternative. The subscription list below asks for
    // custom events alone, so the two have to change together.
    received.push_back(std::get<perfwatch::CustomEvent>(event));
  }
  std::vector<perfwatch::EventKind> subscribedEventList() const override {
    return {perfwatch::eventKind<perfwatch::CustomEvent>()};
  }
  std::vector<perfwatch::CustomEvent> received;
};

TEST(TrelkMonitorTest, AFailureReachesTheRealMonitorsCustomObservers) {
  // A new event center comes first, so that no subscription from an earlier test takes part.
  perfwatch::PerformanceEventCenter::resetInstance();
  perfwatch::Performance::setInstance(std::make_shared<perfwatch::Performance>());
  CustomEventObserver observer;
  perfwatch::PerformanceEventCenter::instance().subscribe(observer, observer.subscribedEventList());
  Monitor monitor;
  monitor.msg = "video close";
  monitor.code = TrelkCode::videoClose;
  Trelk::fail(monitor);
  // The shared instances are dropped before the checks because a failed ASSERT leaves the test at
  // once and would skip the cleanup. The observer is a local object too, and it must not stay
  // subscribed after the test; its received copies remain readable.
  perfwatch::Performance::setInstance(nullptr);
  perfwatch::PerformanceEventCenter::resetInstance();
  ASSERT_EQ(observer.received.size(), 1u);
  EXPECT_EQ(observer.received[0].message, "video close");
  EXPECT_EQ(observer.received[0].category, 103);
  EXPECT_FALSE(observer.received[0].success);
}

}  // namespace
}  // namespace vorna
