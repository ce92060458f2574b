// WebviewController: creation, commands, disposal, events and native calls.
#include <QJsonObject>
#include <functional>
#include <variant>

#include "webview_fixture.h"
#include "webview_windows_ex/webview_types.h"

namespace webview_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tulo::EncodableList;
using tulo::EncodableMap;
using tulo::EncodableValue;
using namespace webview_windows_ex;

// Groups the tests that need the scripted native view. Each test gets its own fixture, so recorded
// calls do not carry over.
class ControllerTest : public WebviewFixture {};

// Drives initialize against the scripted view and checks both channels it opens. The event side is
// proved by emitEvent finding a listener, the method side by a reload that arrives under the
// controller's texture id.
TEST_F(ControllerTest, InitializeOpensTheViewsChannelsAndReportsInitialisedOnce) {
  auto controller = WebviewController::create();
  int notified = 0;
  controller->addListener([&] { ++notified; });
  EXPECT_EQ(run(controller->initialize())->error, "");
  EXPECT_THAT(m_script->methods(), ElementsAre("initialize"));
  ASSERT_THAT(m_script->views(), ElementsAre(controller->textureId()));
  EXPECT_TRUE(controller->value().isInitialized);
  // The listener was added before initialize, so the one notification is the change of
  // isInitialized from false to true. A setValue with an equal value would not call it.
  EXPECT_EQ(notified, 1);
  // The event channel is listened to and the method channel answers.
  EXPECT_TRUE(m_script->emitEvent(controller->textureId(), "titleChanged", "t"));
  run(controller->reload());
  EXPECT_EQ(m_script->callsOf("reload").at(0).textureId, controller->textureId());
}

// Runs one row per command and compares what reaches the native side with the expected name and
// argument. The lambdas let commands with different parameters share one loop.
TEST_F(ControllerTest, EachCommandSendsItsMethodAndArgument) {
  auto controller = initialized();
  using Command = std::function<QCoro::Task<>(WebviewController&)>;
  const struct {
    const char* method;
    Command command;
    // An empty initialiser stands for the null that a command without arguments sends. Integers
    // are written as std::int32_t because the controller casts its ints and enumerations to that
    // type before sending.
    EncodableValue argument;
  } cases[] = {
      {"loadUrl", [](auto& c) { return c.loadUrl("http://127.0.0.1/n"); }, "http://127.0.0.1/n"},
      {"reload", [](auto& c) { return c.reload(); }, {}},
      {"stop", [](auto& c) { return c.stop(); }, {}},
      {"postWebMessage", [](auto& c) { return c.postWebMessage("{}"); }, "{}"},
      {"setIsZoomControlEnabled", [](auto& c) { return c.setIsZoomControlEnabled(false); },
       EncodableMap{{"isEnabled", false}}},
      {"setPopupWindowPolicy", [](auto& c) { return c.setPopupWindowPolicy(1); }, std::int32_t{1}},
      {"setBackgroundColor", [](auto& c) { return c.setBackgroundColor(0); }, std::int32_t{0}},
      {"manuallySetFocus", [](auto& c) { return c.manuallySetFocus(); }, {}},
      {"setSize", [](auto& c) { return c._setSize(QSizeF(354, 600), 1.5); },
       EncodableList{354.0, 600.0, 1.5}},
      {"setOffset", [](auto& c) { return c._setOffset(QPointF(10, 20), 1.0); },
       EncodableList{10.0, 20.0, 1.0}},
      {"setScrollDelta", [](auto& c) { return c._setScrollDelta(-5, -120); },
       EncodableList{-5.0, -120.0}},
      {"setPointerButton",
       [](auto& c) { return c._setPointerButtonState(PointerButton::secondary, true); },
       EncodableMap{{"button", std::int32_t{2}}, {"isDown", true}}},
      {"setCursorPos", [](auto& c) { return c._setCursorPos(QPointF(3, 4)); },
       EncodableList{3.0, 4.0}},
      {"setPointerUpdate",
       [](auto& c) {
         // The kind update travels as 5 and the size 3 as the double 3.0, so the list is pointer
         // 7, kind 5, x 1.0, y 2.0, size 3.0 and pressure 0.5.
         return c._setPointerUpdate(7, WebviewPointerEventKind::update, QPointF(1, 2), 3, 0.5);
       },
       EncodableList{std::int32_t{7}, std::int32_t{5}, 1.0, 2.0, 3.0, 0.5}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.method);
    // The rows share one controller, so the record is emptied first; otherwise the count of one
    // below would include calls of earlier rows.
    m_script->clearCalls();
    EXPECT_EQ(run(row.command(*controller))->error, "");
    const auto calls = viewCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, row.method);
    EXPECT_EQ(calls[0].arguments, row.argument);
  }
}

// Checks that disposal is final: later calls end normally instead of throwing or hanging, and
// nothing reaches the script. Commands return early on m_disposed, and so do initialize and a
// second dispose.
TEST_F(ControllerTest, AfterDisposeNothingIsSentAndEverythingCompletes) {
  auto controller = initialized();
  const auto id = controller->textureId();
  int notified = 0;
  controller->addListener([&] { ++notified; });
  EXPECT_EQ(run(controller->dispose())->error, "");
  ASSERT_THAT(m_script->methods(), ElementsAre("dispose"));
  // dispose goes out on the plugin channel, so the view is named by the argument and not by the
  // channel.
  EXPECT_EQ(m_script->calls()[0].arguments.asInt(), id);
  EXPECT_TRUE(controller->isDisposed());
  EXPECT_THAT(m_script->views(), IsEmpty());

  m_script->clearCalls();
  EXPECT_TRUE(run(controller->loadUrl("http://127.0.0.1/"))->done);
  EXPECT_TRUE(run(controller->_setCursorPos(QPointF(1, 1)))->done);
  EXPECT_TRUE(run(controller->initialize())->done);
  EXPECT_TRUE(run(controller->dispose())->done);
  EXPECT_THAT(m_script->methods(), IsEmpty());
  // dispose does not go through setValue, so the listener added after initialisation is not called
  // at all.
  EXPECT_EQ(notified, 0);
}

// Covers two ways for a controller to have no native view: never initialised, and initialised with
// an error. In both m_textureId is still 0, so dispose marks the controller disposed without
// calling the plugin.
TEST_F(ControllerTest, DisposeWithoutInitializeOrAfterAFailedOneReturnsWithoutDispose) {
  auto fresh = WebviewController::create();
  EXPECT_EQ(run(fresh->dispose())->error, "");
  EXPECT_TRUE(fresh->isDisposed());
  // A disposed controller does not start: initialize returns at once, which is why the list at the
  // end holds a single initialize, the one of the failing controller.
  EXPECT_TRUE(run(fresh->initialize())->done);

  m_script->fail("initialize", "E_VIEW", "no view");
  auto failing = WebviewController::create();
  EXPECT_THAT(run(failing->initialize())->error, ::testing::HasSubstr("no view"));
  EXPECT_FALSE(failing->value().isInitialized);
  EXPECT_EQ(run(failing->dispose())->error, "");
  EXPECT_TRUE(failing->isDisposed());
  EXPECT_THAT(m_script->methods(), ElementsAre("initialize"));
}

// Disposes while the native view is still being made. dispose has to wait for the answer, because
// the texture id to dispose is unknown before it arrives.
TEST_F(ControllerTest, DisposeWaitsForAnInitializeUnderWay) {
  auto controller = WebviewController::create();
  tulo::spawn(controller->initialize());  // sent, not yet answered
  auto disposal = std::make_shared<Outcome>();
  tulo::spawn(capture(controller->dispose(), disposal));
  // No pump has run since both tasks were started, so the disposal must still be waiting and the
  // controller not yet marked disposed.
  EXPECT_FALSE(disposal->done);
  EXPECT_FALSE(controller->isDisposed());
  pump();
  EXPECT_TRUE(disposal->done);
  EXPECT_THAT(m_script->methods(), ElementsAre("initialize", "dispose"));
}

// Every stream, recorded as text.
struct Recorder {
  // Turns each event into one short text, so a test can compare kind, value and order in one
  // vector. The lambdas hold this, so the recorder must stay where it is while events are
  // delivered. The subscriptions returned by listen are dropped, and the listeners still receive.
  explicit Recorder(WebviewController& controller) {
    controller.crashed().listen([this](auto) { seen.push_back("crashed"); });
    controller.url().listen([this](const auto& url) { seen.push_back("url " + url); });
    controller.loadingState().listen([this](auto s) { seen.push_back(toString(s)); });
    controller.onLoadError().listen([this](auto s) { seen.push_back(toString(s)); });
    controller.historyChanged().listen([this](const HistoryChanged& h) {
      seen.push_back(std::string("history ") + (h.canGoBack ? "back" : "-") +
                     (h.canGoForward ? "forward" : "-"));
    });
    controller.securityStateChanged().listen([this](const auto& s) { seen.push_back("sec " + s); });
    controller.title().listen([this](const auto& t) { seen.push_back("title " + t); });
    controller.cursor().listen(
        [this](Qt::CursorShape shape) { seen.push_back("cursor " + std::to_string(shape)); });
    controller.webMessage().listen([this](const QJsonValue& v) {
      // The kind of the JSON value is part of the text: the object {"a":1} gives "map a=1" and the
      // string "x" gives "text x".
      seen.push_back(v.isObject()   ? "map a=" + std::to_string(v.toObject()["a"].toInt())
                     : v.isString() ? "text " + v.toString().toStdString()
                                    : "other");
    });
    controller.containsFullScreenElementChanged().listen(
        [this](bool full) { seen.push_back(full ? "full" : "not full"); });
  }
  std::vector<std::string> seen;
};

// Each row sends one native event and states what the streams deliver and how many errors are
// reported. Numbers outside an enumeration, 19 for onLoadError and 3 for loadingStateChanged,
// reach no stream and report once. The unknown type somethingNew is dropped without a report, and
// the cursor name pointerHand, which the table lacks, falls back to the arrow.
TEST_F(ControllerTest, EventsReachTheirStreams) {
  auto controller = initialized();
  Recorder recorder(*controller);
  const auto id = controller->textureId();
  const struct {
    const char* type;
    EncodableValue value;
    std::vector<std::string> seen;
    std::size_t reports;
  } cases[] = {
      {"loadingStateChanged", std::int32_t{2}, {"LoadingState.navigationCompleted"}, 0},
      {"loadingStateChanged", std::int32_t{1}, {"LoadingState.loading"}, 0},
      {"onLoadError", std::int32_t{11}, {"WebErrorStatus.WebErrorStatusDisconnected"}, 0},
      {"historyChanged",
       EncodableMap{{"canGoBack", true}, {"canGoForward", false}},
       {"history back-"},
       0},
      {"webMessageReceived", R"({"a":1})", {"map a=1"}, 0},
      {"webMessageReceived", R"("x")", {"text x"}, 0},
      {"cursorChanged", "text", {"cursor " + std::to_string(Qt::IBeamCursor)}, 0},
      {"cursorChanged", "pointerHand", {"cursor " + std::to_string(Qt::ArrowCursor)}, 0},
      {"cursorChanged", "none", {"cursor " + std::to_string(Qt::BlankCursor)}, 0},
      {"urlChanged", "http://127.0.0.1/a", {"url http://127.0.0.1/a"}, 0},
      {"titleChanged", "Note", {"title Note"}, 0},
      {"securityStateChanged", "secure", {"sec secure"}, 0},
      {"containsFullScreenElementChanged", true, {"full"}, 0},
      {"browserProcessExitedFailed", {}, {"crashed"}, 0},
      {"onLoadError", std::int32_t{19}, {}, 1},
      {"loadingStateChanged", std::int32_t{3}, {}, 1},
      {"somethingNew", std::int32_t{1}, {}, 0},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.type));
    recorder.seen.clear();
    // The fixture's error zone fills m_reported, so it is cleared with the recorder to make the
    // count belong to this row.
    m_reported.clear();
    ASSERT_TRUE(m_script->emitEvent(id, row.type, row.value));
    pump();
    EXPECT_EQ(recorder.seen, row.seen);
    EXPECT_EQ(m_reported.size(), row.reports);
  }
}

// The crash stream rejects a second listener with std::logic_error, while the streams for loading
// state and cursor accept two each. Two events with two listeners each give the 4 at the end.
TEST_F(ControllerTest, TheBrowserProcessStreamTakesOneListenerTheOthersMany) {
  auto controller = initialized();
  controller->crashed().listen([](auto) {});
  EXPECT_THROW(controller->crashed().listen([](auto) {}), std::logic_error);
  int seen = 0;
  controller->loadingState().listen([&](auto) { ++seen; });
  controller->loadingState().listen([&](auto) { ++seen; });
  controller->cursor().listen([&](auto) { ++seen; });
  controller->cursor().listen([&](auto) { ++seen; });
  m_script->emitEvent(controller->textureId(), "loadingStateChanged", std::int32_t{1});
  m_script->emitEvent(controller->textureId(), "cursorChanged", "wait");
  pump();
  EXPECT_EQ(seen, 4);
}

// Calls in the other direction, from the native side to the module. keep stores the answers in
// order of arrival, so index 0 belongs to permissionRequested and index 1 to foo.
TEST_F(ControllerTest, NativeCallsGetNullForPermissionsAndNotImplementedOtherwise) {
  auto controller = initialized();
  std::vector<tulo::MethodResponse> answers;
  const auto keep = [&](const tulo::MethodResponse& response) { answers.push_back(response); };
  ASSERT_TRUE(m_script->callUiModule(controller->textureId(), "permissionRequested",
                                     EncodableMap{{"kind", "camera"}}, keep));
  ASSERT_TRUE(m_script->callUiModule(controller->textureId(), "foo", {}, keep));
  pump();
  ASSERT_EQ(answers.size(), 2u);
  ASSERT_EQ(answers[0].index(), 0u);
  EXPECT_TRUE(std::get<0>(answers[0]).isNull());
  EXPECT_TRUE(std::holds_alternative<tulo::NotImplemented>(answers[1]));
  // The channel name "c" goes to the base class and does not appear in the text.
  EXPECT_STREQ(UnknownMethodException("foo", "c").what(), "Unknown method foo");
}

TEST(WebviewTypesTest, TextFormsNameTheEnumerationAndTheValue) {
  EXPECT_EQ(toString(LoadingState::navigationCompleted), "LoadingState.navigationCompleted");
  EXPECT_EQ(toString(LoadingState::none), "LoadingState.none");
  EXPECT_EQ(toString(WebErrorStatus::WebErrorStatusValidProxyAuthenticationRequired),
            "WebErrorStatus.WebErrorStatusValidProxyAuthenticationRequired");
  EXPECT_EQ(toString(PointerButton::tertiary), "PointerButton.tertiary");
  EXPECT_EQ(toString(WebviewPointerEventKind::up), "WebviewPointerEventKind.up");
  // 18 still maps to a status and 19 does not. The empty optional lets the controller report such
  // a number instead of casting it to an enumeration value that does not exist.
  EXPECT_EQ(webErrorStatusOf(18), WebErrorStatus::WebErrorStatusValidProxyAuthenticationRequired);
  EXPECT_EQ(webErrorStatusOf(19), std::nullopt);
  EXPECT_EQ(loadingStateOf(-1), std::nullopt);
}

}  // namespace
}  // namespace webview_test
