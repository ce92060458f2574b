/*
 * Tests the exception recorder between the toolkit's error hooks and the upload side. A test first
 * installs the handler and view builder that the recorder is to find, then starts the recorder,
 * causes an error and reads what reached the recording uploader. The order matters, because the
 * recorder passes errors on to the hooks it found in force. Errors come in by several ways: a
 * failing component build, a direct report, a store callback, a task on the event loop and a
 * pushed event.
 */
#include "perfwatch/src/recorder/exception_recorder.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/monitor_fixture.h"
#include "support/recording_uploader.h"
#include "support/throwing_component.h"
#include "tulo/event_loop.h"
#include "tulo/ui/framework_errors.h"
#include "vorna_video_paly/store/state_container.h"

namespace perfwatch_test {
namespace {

using tulo::ui::FrameworkErrorDetails;

// The three compared fields of an upload record, by value, so that a whole sequence of records can
// be checked in one comparison, order included.
struct Seen {
  std::string type;
  std::string message;
  std::string stack;
  bool operator==(const Seen&) const = default;
};

// GoogleTest finds this by argument lookup and uses it to print readable values when a comparison
// fails.
void PrintTo(const Seen& seen, std::ostream* out) {
  *out << "{" << seen.type << ", " << seen.message << ", " << seen.stack << "}";
}

// The real exception recorder over fresh centres; the toolkit's error hooks
// are put back after each test.
class ExceptionRecorderTest : public MonitorTest {
 protected:
  // The recorder goes first, so nothing it does to the hooks on its way out can undo the ones
  // restored here.
  ~ExceptionRecorderTest() override {
    recorder.reset();
    tulo::ui::setFrameworkErrorHandler(m_handler);
    tulo::ui::setErrorViewBuilder(m_builder);
  }

  // Not done in the constructor, because tests must be able to install the hooks the recorder will
  // find before it exists.
  void startRecorder() { recorder = makeRecorder<ExceptionRecorder>(); }

  std::vector<Seen> seen() const {
    std::vector<Seen> all;
    for (const auto& record : uploader->of<ExceptionUploadData>()) {
      all.push_back({record->type, record->message, record->stack});
    }
    return all;
  }

  // A handler that notes the texts of every error it gets.
  tulo::ui::FrameworkErrorHandler noting(std::vector<std::string>& notes) {
    // The handler keeps a reference, so `notes` has to live as long as errors can reach the
    // handler.
    return tulo::ui::makeFrameworkErrorHandler(
        [&notes](const FrameworkErrorDetails& details) { notes.push_back(details.exception); });
  }

  std::unique_ptr<RecordingUploader> uploader = makeRecordingUploader();
  std::unique_ptr<ExceptionRecorder> recorder;

 private:
  // These initialisers run before the test body and so hold the hooks as they were before the test
  // touched them.
  tulo::ui::FrameworkErrorHandler m_handler = tulo::ui::frameworkErrorHandler();
  tulo::ui::ErrorViewBuilder m_builder = tulo::ui::errorViewBuilder();
};

// One failed build gives two records, one for the error report and one for the error view that
// takes the component's place. The recorder stands in front of both hooks and must still let the
// earlier ones do their work.
TEST_F(ExceptionRecorderTest, AFailedComponentBuildIsRecordedTwiceAndShowsThePreviousErrorView) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    std::vector<Seen> expected;
  };
  // On this path a std::exception is labelled TULO_EXCEPTION and any other thrown value
  // TULO_ERROR, while the record of the view has the same label in both rows.
  const Case cases[] = {
      {"exception",
       [] { throw std::runtime_error("x"); },
       {{"TULO_EXCEPTION", "x", "std::runtime_error"},
        {"TULO_ERROR_WIDGET", "x", "std::runtime_error"}}},
      {"int",
       [] { throw 7; },
       {{"TULO_ERROR", "unknown exception", "int"},
        {"TULO_ERROR_WIDGET", "unknown exception", "int"}}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    uploader->records.clear();
    std::vector<std::string> passedOn;
    tulo::ui::setFrameworkErrorHandler(noting(passedOn));
    tulo::ui::setErrorViewBuilder(tulo::ui::makeErrorViewBuilder(
        [](const FrameworkErrorDetails& details, QWidget* parent) -> QWidget* {
          return new QLabel(QString::fromStdString("broken: " + details.exception), parent);
        }));
    startRecorder();

    QWidget parent;
    auto component = std::make_shared<ThrowingComponent>(each.fail);
    component->mount(&parent);
    EXPECT_EQ(seen(), each.expected);
    // The earlier handler hears of the error once, although two records were made.
    EXPECT_EQ(passedOn, std::vector<std::string>{each.expected.front().message});
    // The cast gives null for a view of another class, so the assertion below also shows that the
    // earlier builder made the view.
    auto* shown = qobject_cast<QLabel*>(component->state()->content());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text().toStdString(), "broken: " + each.expected.front().message);
    // Without this, the next round would create its recorder while the old one was still in place,
    // since assigning to a unique_ptr destroys the old object only after the new one exists.
    recorder.reset();
  }
}

// "before" reaches only the replacement. The push then puts the recorder back in front, with the
// replacement as the handler to pass on to, so "after" reaches both. `first` stays empty because
// no error was reported while it was in the chain.
TEST_F(ExceptionRecorderTest, ARouteChangeTakesTheHandlerBackAndStillPassesErrorsOn) {
  std::vector<std::string> first;
  std::vector<std::string> replacement;
  tulo::ui::setFrameworkErrorHandler(noting(first));
  startRecorder();

  // Other code replaces the handler: until the next route change the
  // recorder does not see the errors.
  tulo::ui::setFrameworkErrorHandler(noting(replacement));
  tulo::ui::reportFrameworkError(std::make_exception_ptr(std::runtime_error("before")));
  EXPECT_TRUE(seen().empty());

  PerformanceEventCenter::instance().dispatchEvent(RouterEvent{RouterEventType::push, nullptr});
  tulo::ui::reportFrameworkError(std::make_exception_ptr(std::runtime_error("after")));
  // Another route change with the recorder's handler in force changes nothing.
  PerformanceEventCenter::instance().dispatchEvent(RouterEvent{RouterEventType::pop, nullptr});
  // "again" must turn up once in each list. A recorder that took its own handler for the one to
  // pass on to would call itself without end.
  tulo::ui::reportFrameworkError(std::make_exception_ptr(std::logic_error("again")));

  EXPECT_EQ(seen(), (std::vector<Seen>{{"TULO_EXCEPTION", "after", "std::runtime_error"},
                                       {"TULO_EXCEPTION", "again", "std::logic_error"}}));
  EXPECT_EQ(replacement, (std::vector<std::string>{"before", "after", "again"}));
  EXPECT_TRUE(first.empty());
}

TEST_F(ExceptionRecorderTest, WithoutAPreviousHandlerAnErrorIsRecordedAndGoesNowhereElse) {
  // No handler is a valid state to find: the recorder must not try to call it, and the error must
  // not fall back to stderr.
  tulo::ui::setFrameworkErrorHandler(nullptr);
  startRecorder();
  ::testing::internal::CaptureStderr();
  tulo::ui::reportFrameworkError(std::make_exception_ptr(std::runtime_error("alone")));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(seen(), (std::vector<Seen>{{"TULO_EXCEPTION", "alone", "std::runtime_error"}}));
}

TEST_F(ExceptionRecorderTest, AStoreConnectorCallbackThatThrowsReachesTheHandler) {
  struct Bump : vorna::Action {};
  // The reducer ignores the action and adds one, so Bump takes the state from 0 to 1. The selected
  // value changes with it, which makes the throwing callback run.
  vorna::StateContainer<int> container(
      0, [](const int& state, const vorna::Action&) { return state + 1; }, {});
  tulo::ui::setFrameworkErrorHandler(nullptr);
  startRecorder();
  auto subscription = container.connect<int>([](const int& state) { return state; },
                                             [](const int&) { throw std::runtime_error("view"); });
  container.dispatch(std::make_shared<Bump>());
  // Turns the loop before the check, so that work posted by the dispatch is done.
  tulo::drainPostedEvents();
  EXPECT_EQ(seen(), (std::vector<Seen>{{"TULO_EXCEPTION", "view", "std::runtime_error"}}));
}

// This error never passes the framework handler. It is therefore labelled TULO_ERROR although it
// is a std::runtime_error, and the toolkit still prints its own line.
TEST_F(ExceptionRecorderTest, AnErrorOutsideEveryZoneIsRecordedOnceTheLoopTurns) {
  startRecorder();
  QObject context;
  ::testing::internal::CaptureStderr();
  tulo::postTask(&context, [] { throw std::runtime_error("late"); });
  // postTask only queues: the throw happens when the loop is drained.
  EXPECT_TRUE(seen().empty());
  tulo::drainPostedEvents();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tulo: uncaught exception: late\n");
  EXPECT_EQ(seen(), (std::vector<Seen>{{"TULO_ERROR", "late", "std::runtime_error"}}));

  // A recorder gone hears nothing more.
  recorder.reset();
  ::testing::internal::CaptureStderr();
  tulo::postTask(&context, [] { throw std::runtime_error("later"); });
  tulo::drainPostedEvents();
  ::testing::internal::GetCapturedStderr();
  // Still the one record from before the recorder was destroyed.
  EXPECT_EQ(seen().size(), 1u);
}

// An event pushed by hand brings its own type, which goes into the record unchanged; the TULO_
// labels belong to errors caught through the hooks. The event lists message, stack, type, whereas
// Seen puts the type first.
TEST_F(ExceptionRecorderTest, PushedExceptionEventsKeepTheirType) {
  startRecorder();
  for (const char* type : {"Tulo_Error", ""}) {
    PerformanceEventCenter::instance().dispatchEvent(ExceptionEvent{"boom", "stack", type});
  }
  EXPECT_EQ(seen(), (std::vector<Seen>{{"Tulo_Error", "boom", "stack"}, {"", "boom", "stack"}}));
}

}  // namespace
}  // namespace perfwatch_test
