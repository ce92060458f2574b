/*
 * Checks how the data center keeps records by kind and hands them to processors and uploaders, and
 * which page an upload record is given. One observer class plays both parts and writes each
 * delivery to the fixture's log, so a test can compare who got what and in which order. The
 * history is read back separately, since a record is kept even when nobody subscribes to its kind.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "perfwatch/src/data/data_controller.h"
#include "perfwatch/src/data/data_records.h"
#include "perfwatch/src/observer/data_observer.h"
#include "perfwatch/src/upload_data/upload_records.h"
#include "support/monitor_fixture.h"

namespace perfwatch_test {
namespace {

using Log = std::vector<std::string>;

// A processor and uploader in one, noting what it gets under its name.
class NotingDataObserver final : public BaseProcessor, public BaseUploader {
 public:
  NotingDataObserver(std::string name, std::vector<DataKind> kinds, Log* log)
      : m_name(std::move(name)), m_kinds(std::move(kinds)), m_log(log) {}

  void process(const std::shared_ptr<BaseData>& record) override {
    // Noted before the throw, so a failing delivery still appears in the log.
    m_log->push_back(m_name + " processes " + shortName(*record));
    if (fail) throw std::runtime_error("processor failed");
  }
  void upload(const std::shared_ptr<BaseUploadData>& record) override {
    m_log->push_back(m_name + " uploads " + shortName(*record));
  }
  // Both lists return the same kinds, so one observer can subscribe to a kind in either part.
  std::vector<DataKind> subscribedDataList() const override { return m_kinds; }
  std::vector<DataKind> subscribedUploadDataList() const override { return m_kinds; }

  bool fail = false;

 private:
  static std::string shortName(const BaseData& record) {
    // The cast also accepts classes derived from FrameData. A DerivedFrameData delivered by
    // mistake would therefore be logged as a further "FrameData" line and break the comparison.
    if (dynamic_cast<const FrameData*>(&record)) return "FrameData";
    if (dynamic_cast<const PageUpdateData*>(&record)) return "PageUpdateData";
    return "other";
  }
  std::string m_name;
  std::vector<DataKind> m_kinds;
  Log* m_log;
};

// A kind derived from a registered kind.
class DerivedFrameData final : public FrameData {};

class DataCenterTest : public MonitorTest {
 protected:
  PerformanceDataCenter& center() { return PerformanceDataCenter::instance(); }
};

TEST_F(DataCenterTest, KeepsTheNewestThousandRecordsOfAKind) {
  std::vector<std::shared_ptr<JankData>> pushed;
  // One record more than is kept: the first, pushed[0], falls out, so the front is pushed[1] and
  // the back pushed[1000]. Comparing pointers shows which records remain, not just how many.
  for (int i = 0; i < 1001; ++i) {
    pushed.push_back(std::make_shared<JankData>());
    center().push(pushed.back());
  }
  const auto& history = center().history(dataKind<JankData>());
  ASSERT_EQ(history.size(), 1000u);
  EXPECT_EQ(history.front(), pushed[1]);
  EXPECT_EQ(history.back(), pushed[1000]);
}

TEST_F(DataCenterTest, RecordsReachTheObserversOfTheirExactKindOnly) {
  const std::vector kinds{dataKind<FrameData>(), dataKind<PageUpdateData>()};
  NotingDataObserver both("both", kinds, &log);
  center().registerProcessor(both, kinds);
  center().registerUploader(both, kinds);
  center().registerProcessor(both, kinds);  // a second registration adds nothing

  center().push(std::make_shared<FrameData>());
  center().push(std::make_shared<PageUpdateData>());
  center().push(std::make_shared<DerivedFrameData>());
  center().push(std::make_shared<ScrollData>());  // nobody's kind: only kept
  // The observer is registered for both kinds in both parts, yet each record is logged once:
  // FrameData goes to processors and PageUpdateData to uploaders. The derived record is kept under
  // its own kind and reaches nobody.
  EXPECT_EQ(log, (Log{"both processes FrameData", "both uploads PageUpdateData"}));
  EXPECT_EQ(center().history(dataKind<DerivedFrameData>()).size(), 1u);
  EXPECT_EQ(center().history(dataKind<ScrollData>()).size(), 1u);
}

TEST_F(DataCenterTest, AProcessorsErrorReachesThePusher) {
  auto processor = makeProcessor<NotingDataObserver>("p", std::vector{dataKind<FrameData>()}, &log);
  processor->fail = true;
  EXPECT_THROW(center().push(std::make_shared<FrameData>()), std::runtime_error);
  // The single entry shows that makeProcessor registered the processor once and that the error
  // added no other registration.
  EXPECT_EQ(center().registrationTrace(), (Log{"NotingDataObserver FrameData"}));
}

TEST_F(DataCenterTest, ClearForgetsOnlyTheGivenKinds) {
  center().push(std::make_shared<JankData>());
  center().push(std::make_shared<ScrollData>());
  // Neither kind has been pushed, so this must be harmless and leave the other histories alone.
  center().clear({dataKind<FrameData>(), dataKind<PageInfoData>()});
  EXPECT_EQ(center().history(dataKind<JankData>()).size(), 1u);
  EXPECT_EQ(center().history(dataKind<ScrollData>()).size(), 1u);
  center().clear({dataKind<JankData>()});
  EXPECT_TRUE(center().history(dataKind<JankData>()).empty());
  EXPECT_EQ(center().history(dataKind<ScrollData>()).size(), 1u);
}

TEST_F(DataCenterTest, TheDataControllerClearsThePageRecordsOnEveryRouteChange) {
  auto controller = makeRecorder<DataController>();
  // A push and a pop must clear alike. The jank records are never cleared, so one from each round
  // remains and the final count is 2.
  for (const RouterEventType type : {RouterEventType::push, RouterEventType::pop}) {
    center().push(std::make_shared<PageInfoData>());
    center().push(std::make_shared<JankData>());
    PerformanceEventCenter::instance().dispatchEvent(RouterEvent{type, nullptr});
    EXPECT_TRUE(center().history(dataKind<PageInfoData>()).empty());
  }
  EXPECT_EQ(center().history(dataKind<JankData>()).size(), 2u);
}

TEST_F(DataCenterTest, AnUploadRecordBelongsToTheGivenOrTheCurrentOrAFreshDefaultPage) {
  auto given = std::make_shared<PageInfoData>();
  auto current = std::make_shared<PageInfoData>();
  // A page passed in is used as it is; only without one is the top of the page stack looked up.
  EXPECT_EQ(PageUpdateData(given).pageInfo, given);

  stack->top = current;
  EXPECT_EQ(PageUpdateData().pageInfo, current);

  stack->top = nullptr;
  // Shifts the wall time by 42 ms, which shows as the last digits of the timestamp expected below
  // and proves the page is made at the moment of the call.
  clock.advance(std::chrono::milliseconds(42));
  const auto fresh = PageUpdateData().pageInfo;
  // Stops the test here, since the lines below dereference the page.
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->name, "default");
  EXPECT_EQ(fresh->id, std::to_string(fresh->timestamp));
  EXPECT_EQ(fresh->timestamp, 1'700'000'000'042);
  EXPECT_EQ(fresh->offset, std::chrono::milliseconds(0));
  EXPECT_TRUE(stack->calls.empty()) << "the default page is not pushed";
  // The clock has not moved, so a second default page gets the same timestamp and thus the same
  // id; the serial is what tells the two apart.
  EXPECT_NE(PageUpdateData().pageInfo->serial, fresh->serial);
}

}  // namespace
}  // namespace perfwatch_test
