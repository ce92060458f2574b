/*
 * Tests how events travel from a monitor or the event centre to the subscribed observers.
 * Observers made by the fixture write "name:Event" lines into one shared log, so most expectations
 * compare that log as a whole and thereby fix both order and count. The centres are process-wide
 * instances: an event pushed through a temporary monitor reaches observers subscribed beforehand.
 * The later tests make observers and uploaders throw, and follow the failure as it turns into an
 * ExceptionEvent and, when reporting that fails too, into a warning on stderr.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "perfwatch/src/observer/data_observer.h"
#include "perfwatch/src/upload_data/upload_records.h"
#include "support/monitor_fixture.h"

namespace perfwatch_test {
namespace {

using Log = std::vector<std::string>;

constexpr EventKind kRouter = eventKind<RouterEvent>();
constexpr EventKind kAfter = eventKind<AfterEvent>();
constexpr EventKind kException = eventKind<ExceptionEvent>();
constexpr EventKind kCustom = eventKind<CustomEvent>();

class EventCenterTest : public MonitorTest {};

// Only an explicit false turns dispatching off. A monitor that was never initialised and a config
// without the setting both behave like true.
TEST_F(EventCenterTest, EnabledFalseDropsEverythingAndAbsentOrTrueDispatches) {
  const struct {
    const char* name;
    bool init;
    std::optional<bool> enabled;
    bool dispatched;
  } cases[] = {{"before init", false, std::nullopt, true},
               {"enabled absent", true, std::nullopt, true},
               {"enabled true", true, true, true},
               {"enabled false", true, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with empty centres.
    PerformanceEventCenter::resetInstance();
    PerformanceDataCenter::resetInstance();
    log.clear();
    stack->calls.clear();
    // The reset came first and left the centre without subscriptions, so each case needs an
    // observer of its own.
    observe("o", {kRouter});
    Performance monitor;
    if (c.init) monitor.init(PerformanceConfig{c.enabled, 1000});
    monitor.pushEvent(RouterEvent{RouterEventType::push, std::make_shared<PageInfoData>()});
    // A dropped event must leave the log and the page stack untouched. Checking the log alone
    // would miss an event that is hidden from observers but still changes the stack.
    EXPECT_EQ(log.empty(), !c.dispatched);
    EXPECT_EQ(stack->calls.empty(), !c.dispatched);
  }
}

// The AfterEvent follows even when nobody observed the event itself.
TEST_F(EventCenterTest, EveryEventIsFollowedByOneAfterEventAndAnAfterEventIsNotWrapped) {
  auto& after = observe("after", {kAfter});
  const PerformanceEvent custom = CustomEvent{};  // nobody observes custom events
  PerformanceEventCenter::instance().dispatchEvent(custom);
  ASSERT_EQ(log, (Log{"after:AfterEvent"}));
  // The address is compared, not the content: an AfterEvent points at the very event that was
  // dispatched. The pointer is usable here because `custom` outlives the dispatch.
  EXPECT_EQ(std::get<AfterEvent>(after.received[0]).event, &custom);

  log.clear();
  // An AfterEvent dispatched from outside arrives once and as it is. Wrapping it would add a
  // second log line and an event that points at `outside` instead of `custom`.
  const PerformanceEvent outside = AfterEvent{&custom};
  PerformanceEventCenter::instance().dispatchEvent(outside);
  ASSERT_EQ(log, (Log{"after:AfterEvent"}));
  EXPECT_EQ(std::get<AfterEvent>(after.received[1]).event, &custom);
}

// For a pop, observers see the page the stack returned and not the one the caller put into the
// event. In the third row the event goes in with `given`, the stack hands back `popped`, and both
// the router observer and the AfterEvent observer must see `popped`.
TEST_F(EventCenterTest, APopCarriesThePageTheStackGaveBack) {
  auto popped = std::make_shared<PageInfoData>();
  auto given = std::make_shared<PageInfoData>();
  const struct {
    const char* name;
    std::shared_ptr<PageInfoData> eventPage;
    std::shared_ptr<PageInfoData> stackGives;
    const char* call;
  } cases[] = {{"pop of the top", nullptr, popped, "pop"},
               {"pop of an empty stack", nullptr, nullptr, "pop"},
               {"removal of a given page", given, popped, "remove"}};
  std::vector<std::shared_ptr<PageInfoData>> seenByObserver;
  std::vector<std::shared_ptr<PageInfoData>> seenAfter;
  auto& router = observe("router", {kRouter});
  router.action = [&](const PerformanceEvent& e) {
    seenByObserver.push_back(std::get<RouterEvent>(e).pageInfo);
  };
  auto& after = observe("after", {kAfter});
  after.action = [&](const PerformanceEvent& e) {
    // The pushed event is a temporary, so the pointer has to be followed while the callback runs;
    // only the page is kept for later.
    const PerformanceEvent* followed = std::get<AfterEvent>(e).event;
    seenAfter.push_back(std::get<RouterEvent>(*followed).pageInfo);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seenByObserver.clear();
    seenAfter.clear();
    stack->calls.clear();
    stack->popResult = c.stackGives;
    Performance().pushEvent(RouterEvent{RouterEventType::pop, c.eventPage});
    // An event without a page takes the top off, while one with a page asks for the removal of
    // that page.
    EXPECT_EQ(stack->calls, (Log{c.call}));
    EXPECT_EQ(seenByObserver, (std::vector{c.stackGives}));
    EXPECT_EQ(seenAfter, (std::vector{c.stackGives}));
  }
  // This list is not cleared between rows, so a single entry shows that the two pops without a
  // page removed nothing by name.
  EXPECT_EQ(stack->removed, (std::vector{given}));
}

// Subscribing the same observer to the same kind again has no effect. `first` names kCustom three
// times over two calls, yet runs once per event and fills one line of the trace.
TEST_F(EventCenterTest, ObserversRunInSubscriptionOrderOnceEach) {
  auto& first = observe("first", {kCustom, kCustom});
  observe("second", {kCustom});
  PerformanceEventCenter::instance().subscribe(first, {kCustom});
  // One that subscribes during a dispatch takes part from the next event on.
  std::vector<std::unique_ptr<NotingObserver>> late;
  first.action = [&](const PerformanceEvent&) {
    // The action runs on each dispatch; without this guard the second one would subscribe another
    // late observer. The vector keeps the new observer alive after the action returns.
    if (!late.empty()) return;
    late.push_back(std::make_unique<NotingObserver>("late", std::vector{kCustom}, &log));
    PerformanceEventCenter::instance().subscribe(*late.back(), {kCustom});
  };
  PerformanceEventCenter::instance().dispatchEvent(CustomEvent{});
  EXPECT_EQ(log, (Log{"first:CustomEvent", "second:CustomEvent"}));
  log.clear();
  PerformanceEventCenter::instance().dispatchEvent(CustomEvent{});
  EXPECT_EQ(log, (Log{"first:CustomEvent", "second:CustomEvent", "late:CustomEvent"}));
  EXPECT_EQ(PerformanceEventCenter::instance().subscriptionTrace(),
            (Log{"NotingObserver CustomEvent", "NotingObserver CustomEvent",
                 "NotingObserver CustomEvent"}));
}

// Dispatching is nested, not queued. The inner ExceptionEvent is finished, with its own
// AfterEvent, before the custom observer returns, so the first "after" line belongs to the inner
// event and the second to the outer one.
TEST_F(EventCenterTest, AnEventPushedByAnObserverIsDispatchedBeforeTheOuterAfterEvent) {
  auto& custom = observe("custom", {kCustom});
  custom.action = [](const PerformanceEvent&) {
    PerformanceEventCenter::instance().dispatchEvent(ExceptionEvent{"inner", "", ""});
  };
  observe("exception", {kException});
  observe("after", {kAfter});
  PerformanceEventCenter::instance().dispatchEvent(CustomEvent{});
  EXPECT_EQ(log, (Log{"custom:CustomEvent", "exception:ExceptionEvent", "after:AfterEvent",
                      "after:AfterEvent"}));
}

// --- guard ----------------------------------------------------------------------

TEST_F(EventCenterTest, AThrowingObserverStopsTheEventAndAnExceptionEventFollows) {
  // The fields of ExceptionEvent are message, stack and type. A thrown int has no text, so the
  // message is a fixed phrase; the name of the thrown type goes into the stack field in both rows.
  const struct {
    const char* name;
    std::function<void()> fail;
    ExceptionEvent expected;
  } cases[] = {
      {"standard", [] { throw std::runtime_error("x"); }, {"x", "std::runtime_error", ""}},
      {"other", [] { throw 7; }, {"unknown exception", "int", ""}},
  };
  std::function<void()> fail;
  auto& thrower = observe("thrower", {kRouter});
  // The observer is subscribed once and looks up `fail` when called, so each row can swap in its
  // own failure.
  thrower.action = [&](const PerformanceEvent&) { fail(); };
  observe("later", {kRouter});
  auto& exceptions = observe("exception", {kException});
  observe("after", {kAfter});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    exceptions.received.clear();
    fail = c.fail;
    Performance().pushEvent(RouterEvent{RouterEventType::push, std::make_shared<PageInfoData>()});
    // The ExceptionEvent gets its own AfterEvent; the router event gets none.
    EXPECT_EQ(log, (Log{"thrower:RouterEvent", "exception:ExceptionEvent", "after:AfterEvent"}));
    // "later" is missing from the log above: the first throw ends the event for the observers
    // after it as well.
    ASSERT_EQ(exceptions.received.size(), 1u);
    EXPECT_EQ(std::get<ExceptionEvent>(exceptions.received[0]), c.expected);
  }
}

// Turns each ExceptionEvent into an ExceptionUploadData, as the exception
// recorder does.
class ExceptionToUpload final : public BaseRecorder {
 public:
  void onReceivedEvent(const PerformanceEvent& event) override {
    // Counted before the push, so an event whose record cannot be uploaded is counted too.
    ++seen;
    auto record = std::make_shared<ExceptionUploadData>();
    record->message = std::get<ExceptionEvent>(event).message;
    PerformanceDataCenter::instance().push(record);
  }
  std::vector<EventKind> subscribedEventList() const override { return {kException}; }
  int seen = 0;
};

// Fails on each exception record, so that reporting a failure causes the next failure.
class ThrowingUploader final : public BaseUploader {
 public:
  void upload(const std::shared_ptr<BaseUploadData>&) override {
    throw std::runtime_error("upload failed");
  }
  std::vector<DataKind> subscribedUploadDataList() const override {
    return {dataKind<ExceptionUploadData>()};
  }
};

// Without a stop, each failed upload would raise another ExceptionEvent, whose record would fail
// in turn. Here "first" is recorded and its upload throws; an event for "upload failed" is
// recorded and throws again; that second failure becomes a warning only.
TEST_F(EventCenterTest, AFailingFailureReportEndsAfterOneExceptionEvent) {
  auto recorder = makeRecorder<ExceptionToUpload>();
  auto uploader = makeUploader<ThrowingUploader>();
  ::testing::internal::CaptureStderr();
  Performance().pushEvent(ExceptionEvent{"first", "", "Tulo_Error"});
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  // The pushed event fails; its report fails too and is dropped.
  EXPECT_EQ(recorder->seen, 2);
  // Both records stay in the history although neither upload succeeded.
  EXPECT_EQ(PerformanceDataCenter::instance().history(dataKind<ExceptionUploadData>()).size(), 2u);
  EXPECT_EQ(warnings, "perfwatch: failure while reporting a failure dropped: upload failed\n");
}

}  // namespace
}  // namespace perfwatch_test
