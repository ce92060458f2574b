// The host module through its exports, with the echo UI module as `app`, on
// the offscreen platform.

#include <gmock/gmock.h>

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QWidget>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "plugin_registration.h"
#include "tulo/event_loop.h"
#include "tulo/tulo_embedder.h"
#include "tulo_window.h"
#include "win32_window.h"
#include "win_tulo_module.h"

namespace win_tulo_module {
namespace {

using Call = std::pair<std::string, std::string>;
using testing::ElementsAre;
using testing::IsEmpty;

// The exported callback type is a plain function without a context pointer, so what the callbacks
// hear has to be kept in globals. SetUp empties both call lists before each fixture test.
std::vector<Call> g_calls;
std::vector<Call> g_otherCalls;
// The method on which recordCall throws. SetUp leaves it empty, which matches none of the methods
// the tests send.
std::string g_throwOn;
std::vector<std::string> g_log;

// Records before it throws, so a failing call can still be seen in g_calls.
void recordCall(const char* method, const char* argument) {
  g_calls.emplace_back(method, argument);
  if (g_throwOn == method) throw std::runtime_error("callback failed");
}
// A desktop application may destroy the window from inside its callback, for
// example when it hears the close broadcast.
void* g_destroyOnCall = nullptr;
// Clears g_destroyOnCall before it destroys the window, so a further call that arrives during the
// destruction is recorded but does not destroy the same window again.
void destroyingCall(const char* method, const char* argument) {
  g_calls.emplace_back(method, argument);
  if (void* window = std::exchange(g_destroyOnCall, nullptr)) DestroyTuloModuleWindow(window);
}
void recordOtherCall(const char* method, const char* argument) {
  g_otherCalls.emplace_back(method, argument);
}

// Keeps only messages of the host module's own category. Qt may pass a null category, hence the
// check before the comparison. While this handler is installed, other messages are dropped and not
// forwarded.
void captureLog(QtMsgType, const QMessageLogContext& context, const QString& message) {
  if (context.category && std::string(context.category) == "win_tulo_module")
    g_log.push_back(message.toStdString());
}

// One message often posts the next: a host call runs in the module, its echo runs the callback,
// and the answer goes back to the module. Five rounds let such a chain finish, and the fixed count
// keeps a stream of new events from blocking the test.
void pump() {
  for (int round = 0; round < 5; ++round) {
    tulo::drainPostedEvents();
    QCoreApplication::processEvents();
  }
}

// Returns null once the window has been closed on screen, because the export then gives no handle,
// even though the window object still exists.
QWidget* widgetOf(void* window) {
  void* handle = GetTuloModuleWindowHandle(window);
  return handle ? QWidget::find(reinterpret_cast<WId>(handle)) : nullptr;
}

// Opens windows through the exports, remembers them for cleanup and collects quit requests. Work
// in the module is asynchronous, so the helpers pump after each step, and a test that calls an
// export directly has to do so itself.
class HostWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_otherCalls.clear();
    g_throwOn.clear();
    // Quit requests are collected here and do not end the test program. The lambda holds the
    // fixture's address, so TearDown has to replace it before the fixture goes away.
    Win32Window::setQuitHandler([this](int code) { m_quits.push_back(code); });
  }
  void TearDown() override {
    // The windows go first, while the quit handler is still in place, since destroying an open
    // window may call it. The handler and the DPI provider are global and would otherwise reach
    // into the next test.
    for (void* window : m_windows) DestroyTuloModuleWindow(window);
    pump();
    Win32Window::setQuitHandler({});
    TuloSetMonitorDpiProvider(nullptr, nullptr);
  }

  // Opens a window on the echo project through the UTF-8 export and lets its
  // UI module start; the callback is attached before the start runs.
  void* open(std::vector<const char*> args, int quitOnClose = 0, const std::string& icon = {},
             int argc = -2, bool nullArgs = false) {
    // An argc of -2 stands for the number of entries in args. It cannot be -1, because a negative
    // count is itself a case that a test passes through to the export.
    void* window = OpenTuloModuleWindowUTF8("player", icon.c_str(), 100, 50, 800, 600, quitOnClose,
                                            RUNNER_TEST_PROJECT, nullArgs ? nullptr : args.data(),
                                            argc == -2 ? static_cast<int32_t>(args.size()) : argc);
    if (window) {
      m_windows.push_back(window);
      AttachCallback(window, recordCall);
    }
    pump();
    return window;
  }
  void destroy(void* window) {
    // Forgets the window first, or TearDown would destroy it a second time.
    std::erase(m_windows, window);
    DestroyTuloModuleWindow(window);
    pump();
  }
  // The answers the UI module got to its calls since the last report.
  std::string answers(void* window) {
    // The module replies to "report" by calling "answers" with its notes and then forgets them, so
    // two reports never share a note. The call "answers" itself is not noted. recordCall must be
    // the attached callback, because the result is read from g_calls.
    InvokeMethod(window, "report", "");
    pump();
    // Searches from the newest call, since g_calls may still hold the result of an earlier report.
    for (auto it = g_calls.rbegin(); it != g_calls.rend(); ++it) {
      if (it->first == "answers") return it->second;
    }
    // No JSON array equals this text, so a missing report fails the comparison with a readable
    // message.
    return "no report";
  }

  // Windows that TearDown still has to destroy. A test that destroys one by other means must take
  // it out.
  std::vector<void*> m_windows;
  // The exit codes passed to the quit handler, in order. The number of entries tells how often a
  // quit was requested.
  std::vector<int> m_quits;
};

TEST_F(HostWindowTest, OpensAHiddenWindowWhoseModuleGetsTheArgumentsInOrder) {
  void* window = open({"env=test", "uid=42", "isSharePreview", "width=800"});
  ASSERT_NE(window, nullptr);
  ASSERT_NE(GetTuloModuleWindowHandle(window), nullptr);
  QWidget* widget = widgetOf(window);
  ASSERT_NE(widget, nullptr);
  EXPECT_FALSE(widget->isVisible());
  EXPECT_EQ(widget->windowTitle(), "player");
  EXPECT_THAT(g_calls, ElementsAre(Call{"started",
                                        R"(["env=test","uid=42","isSharePreview","width=800"])"}));
  // The view covers the client area, also after a resize.
  ASSERT_EQ(widget->children().size() >= 1, true);
  // Only direct children are searched, so a widget nested inside the view cannot be taken for the
  // view.
  QWidget* view = widget->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->geometry(), widget->rect());
  EXPECT_EQ(widget->focusWidget(), view);
  widget->show();  // a hidden window gets its resize only when shown
  widget->resize(640, 360);
  pump();
  EXPECT_EQ(view->geometry(), QRect(0, 0, 640, 360));
  // Activation gives the view the focus.
  QApplication::setActiveWindow(nullptr);
  pump();
  // Takes the focus away while the window is inactive, so that the focus checked below can only
  // come from the activation.
  view->clearFocus();
  QApplication::setActiveWindow(widget);
  pump();
  EXPECT_TRUE(view->hasFocus());
}

TEST_F(HostWindowTest, ArgumentListsWithoutEntriesGiveNone) {
  const struct {
    const char* name;
    int argc;
    bool nullArgs;
  } cases[] = {{"argc 0", 0, false}, {"negative argc", -1, false}, {"null array", 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_calls.clear();
    // The array still holds two entries when argc is 0 or -1, so the count alone has to decide. In
    // the last case the count is 2 and the array itself is null.
    ASSERT_NE(open({"a=1", "b=2"}, 0, {}, c.argc, c.nullArgs), nullptr);
    EXPECT_THAT(g_calls, ElementsAre(Call{"started", "[]"}));
  }
  g_calls.clear();
  // A null entry becomes an empty text and keeps its place, so "c=3" stays the third argument.
  ASSERT_NE(open({"a=1", nullptr, "c=3"}), nullptr);
  EXPECT_THAT(g_calls, ElementsAre(Call{"started", R"(["a=1","","c=3"])"}));
}

TEST_F(HostWindowTest, WideExportEmptiesAnInvalidArgument) {
  // Copies the path one char at a time into UTF-16 units, which is right for an ASCII path.
  const std::u16string folder(
      RUNNER_TEST_PROJECT,
      RUNNER_TEST_PROJECT + std::char_traits<char>::length(RUNNER_TEST_PROJECT));
  // 0xD800 is the first half of a surrogate pair and u'y' is no second half, so the text is not
  // valid UTF-16. The whole argument is expected to become empty, including its valid "x" and "y",
  // and its neighbours keep their places.
  const char16_t unpaired[] = {u'x', 0xD800, u'y', 0};
  // The last argument shows that valid text outside ASCII survives: U+64AD and U+653E arrive as
  // the UTF-8 bytes E6 92 AD and E6 94 BE.
  const char16_t* args[] = {u"first=1", unpaired, u"name=\u64AD\u653E"};
  void* window = OpenTuloModuleWindowW(u"t", u"", 0, 0, 300, 200, 0, folder.c_str(), args, 3);
  ASSERT_NE(window, nullptr);
  // This window does not come from open(), so it has to be listed by hand for TearDown to destroy
  // it.
  m_windows.push_back(window);
  AttachCallback(window, recordCall);
  pump();
  EXPECT_THAT(g_calls,
              ElementsAre(Call{"started", "[\"first=1\",\"\",\"name=\xE6\x92\xAD\xE6\x94\xBE\"]"}));
}

TEST_F(HostWindowTest, PluginsRegisterInOrderBeforeTheChannelExists) {
  g_log.clear();
  const QtMessageHandler previous = qInstallMessageHandler(captureLog);
  void* window = open({});
  // The earlier handler is put back before the first assertion, so a failure cannot leave
  // captureLog installed. The comparison below covers the full list in order, so a plugin that is
  // added, removed or moved needs a change here too.
  qInstallMessageHandler(previous);
  ASSERT_NE(window, nullptr);
  EXPECT_THAT(
      g_log,
      ElementsAre("register plugin ClipboardPlusPlugin", "register plugin ConnectivityPlugin",
                  "register plugin PerfwatchPluginCApi", "register plugin ScreenInfoPlugin",
                  "register plugin VexoVideoPlayerPlugin", "register plugin WebviewWindowsExPlugin",
                  "register plugin WindowManagerPlugin", "register plugin TrelkUploaderPluginCApi",
                  "method channel node2uvo installed"));
}

TEST_F(HostWindowTest, RelaysCallsBothWaysAndAnswersTheModule) {
  void* window = open({});
  // Drops the recorded "started" call only. The module keeps its own note of the answer, which is
  // why "started:success" is still in the first report.
  g_calls.clear();
  InvokeMethod(window, "m", R"({"k":1})");
  pump();
  EXPECT_THAT(g_calls, ElementsAre(Call{"m", R"({"k":1})"}));
  EXPECT_EQ(answers(window), R"(["started:success","m:success"])");

  // A throwing callback answers the error; the relay goes on working.
  g_throwOn = "m";
  // The module echoes "m", recordCall throws, and the module must receive that as an error answer.
  // The report that follows uses the method "answers", which does not match g_throwOn, so it gets
  // through.
  InvokeMethod(window, "m", "x");
  pump();
  EXPECT_EQ(answers(window), R"(["m:error:unknown_cpp_error"])");
  g_throwOn.clear();

  // A second callback replaces the first.
  g_calls.clear();
  AttachCallback(window, recordOtherCall);
  InvokeMethod(window, "n", "y");
  pump();
  EXPECT_THAT(g_calls, IsEmpty());
  EXPECT_THAT(g_otherCalls, ElementsAre(Call{"n", "y"}));

  // Without a callback the module's calls are still answered with success.
  AttachCallback(window, nullptr);
  InvokeMethod(window, "o", "z");
  pump();
  // answers() reads g_calls, so recordCall has to be back before the report. The notes for "n" and
  // "o" have waited in the module until then.
  AttachCallback(window, recordCall);
  EXPECT_EQ(answers(window), R"(["n:success","o:success"])");
  EXPECT_THAT(g_otherCalls, ElementsAre(Call{"n", "y"}));
}

TEST_F(HostWindowTest, ACallWithoutATextReachesNoCallbackAndGetsNoAnswer) {
  void* window = open({});
  g_calls.clear();
  // Makes the module call "nonText" with the number 7 where the relay expects a text. The module
  // writes a note only when a reply arrives, so a call without an answer leaves no trace in the
  // report.
  InvokeMethod(window, "sendNonText", "");
  pump();
  EXPECT_THAT(g_calls, IsEmpty());
  EXPECT_EQ(answers(window), R"(["started:success"])");  // nothing for "nonText"
}

TEST_F(HostWindowTest, ClosingOnScreenEndsTheRelayAndQuitsOnce) {
  void* window = open({}, /*quitOnClose=*/1);
  QWidget* widget = widgetOf(window);
  ASSERT_NE(widget, nullptr);
  EXPECT_TRUE(widget->close());
  pump();
  // Closing takes away the handle but not the object. The pointer stays valid for the exports
  // until it is destroyed, and calls made in between are dropped.
  EXPECT_EQ(GetTuloModuleWindowHandle(window), nullptr);
  EXPECT_THAT(m_quits, ElementsAre(0));
  g_calls.clear();
  InvokeMethod(window, "m", "dropped");
  pump();
  EXPECT_THAT(g_calls, IsEmpty());
  // Destroying a window that was already closed must not request a second quit.
  destroy(window);
  EXPECT_THAT(m_quits, ElementsAre(0));
}

TEST_F(HostWindowTest, TheModuleClosingItsWindowQuitsOnce) {
  void* window = open({}, 1);
  // The module posts the close to the event loop and does not close inside its handler, so the
  // window goes away during the pump.
  InvokeMethod(window, "closeWindow", "");
  pump();
  EXPECT_EQ(GetTuloModuleWindowHandle(window), nullptr);
  EXPECT_THAT(m_quits, ElementsAre(0));
}

TEST_F(HostWindowTest, TheCallbackMayDestroyItsWindow) {
  void* window = open({}, /*quitOnClose=*/1);
  // The callback destroys this window, so TearDown must not do it again.
  std::erase(m_windows, window);
  g_calls.clear();
  g_destroyOnCall = window;
  AttachCallback(window, destroyingCall);
  // The destruction happens while the relay is still inside the callback, so the relay must not
  // depend on the window once the callback returns. The window was still open and has quitOnClose,
  // hence exactly one quit.
  InvokeMethod(window, "m", "bye");
  pump();
  EXPECT_THAT(g_calls, ElementsAre(Call{"m", "bye"}));
  EXPECT_EQ(g_destroyOnCall, nullptr);
  EXPECT_THAT(m_quits, ElementsAre(0));
}

TEST_F(HostWindowTest, DestroyingAnOpenWindowQuitsOnlyWithQuitOnClose) {
  destroy(open({}, 1));
  EXPECT_THAT(m_quits, ElementsAre(0));
  m_quits.clear();
  destroy(open({}, 0));
  EXPECT_THAT(m_quits, IsEmpty());
  // A null window is accepted and ignored.
  DestroyTuloModuleWindow(nullptr);
}

TEST_F(HostWindowTest, TheClassStaysRegisteredWhileAWindowObjectLivesAndKeepsTheFirstIcon) {
  QTemporaryDir dir;
  // Writes an image of a single colour, so one pixel is enough to tell which file an icon came
  // from.
  const auto icon = [&](const char* name, int size, Qt::GlobalColor color) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(color);
    const QString path = dir.filePath(name);
    EXPECT_TRUE(image.save(path));
    return path.toStdString();
  };
  const std::string red = icon("red.png", 16, Qt::red);
  const std::string blue = icon("blue.png", 32, Qt::blue);
  // The test starts from an unregistered class, so it relies on earlier tests having destroyed all
  // their windows.
  ASSERT_FALSE(Win32Window::classRegistered());

  void* first = open({}, 0, red);
  void* second = open({}, 0, blue);
  ASSERT_TRUE(Win32Window::classRegistered());
  // Equal cache keys mean that both windows share one icon. The pixel check then shows that it is
  // the red one from the first window, although the second asked for blue.
  EXPECT_EQ(widgetOf(second)->windowIcon().cacheKey(), widgetOf(first)->windowIcon().cacheKey());
  EXPECT_EQ(widgetOf(second)->windowIcon().pixmap(16).toImage().pixelColor(0, 0), QColor(Qt::red));

  // Closing on screen is not enough to unregister the class. Window objects are what count, so it
  // stays until the second one is destroyed.
  widgetOf(first)->close();
  pump();
  EXPECT_TRUE(Win32Window::classRegistered());
  destroy(first);
  EXPECT_TRUE(Win32Window::classRegistered());
  destroy(second);
  EXPECT_FALSE(Win32Window::classRegistered());
  EXPECT_EQ(Win32Window::liveWindowCount(), 0);

  // Registered again by the next window, with that window's icon.
  void* third = open({}, 0, blue);
  // Asks for 32 pixels, the size of the blue image, where the red one was read at 16.
  EXPECT_EQ(widgetOf(third)->windowIcon().pixmap(32).toImage().pixelColor(0, 0), QColor(Qt::blue));
}

// The UI module reaches the registered plugins through the engine of its
// window.
TEST_F(HostWindowTest, TheModuleReachesThePlugins) {
  void* window = open({});
  // Uses up the "started:success" note, so that each report below holds the answer to its own
  // request and nothing else.
  answers(window);
  const struct {
    const char* request;
    const char* answer;
  } cases[] = {
      {R"({"channel":"screen_info","method":"getPrimaryDisplay"})",
       "screen_info.getPrimaryDisplay:success"},
      {R"({"channel":"perfwatch","method":"getPlatformVersion"})",
       "perfwatch.getPlatformVersion:success"},
      {R"({"channel":"vexoVideoPlayer","method":"init"})", "vexoVideoPlayer.init:success"},
      {R"({"channel":"webview.ex.win","method":"dispose","args":7})",
       "webview.ex.win.dispose:error:unknown_view"},
      {R"({"channel":"clipboard_plus","method":"writeImage","args":{"imagePath":"/nonexistent.png"}})",
       "clipboard_plus.writeImage:success"},
      {R"({"channel":"connectivity","method":"check"})", "connectivity.check:success"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // The request travels to the module, which makes the plugin call on its own messenger and
    // notes "<channel>.<method>:<answer>". An error code such as unknown_view also shows that the
    // call reached the plugin.
    InvokeMethod(window, "plugin", c.request);
    pump();
    EXPECT_EQ(answers(window), std::string("[\"") + c.answer + "\"]");
  }
}

// The window service's close: with prevent-close on, the window manager's
// close becomes the close event; with it off, the window closes on screen.
TEST_F(HostWindowTest, TheWindowManagerClosesTheWindowForTheModule) {
  void* window = open({}, 1);
  answers(window);
  // Puts args into the request unquoted, so it must be valid JSON itself. For "close" and "{}" the
  // text is {"channel":"window_manager","method":"close","args":{}}. The temporary string lives
  // until InvokeMethod returns.
  const auto plugin = [&](const char* method, const char* args) {
    InvokeMethod(window, "plugin",
                 (std::string(R"({"channel":"window_manager","method":")") + method +
                  R"(","args":)" + args + "}")
                     .c_str());
    pump();
  };
  plugin("show", "{}");
  EXPECT_TRUE(widgetOf(window)->isVisible());
  plugin("setPreventClose", R"({"isPreventClose":true})");
  plugin("close", "{}");
  EXPECT_NE(GetTuloModuleWindowHandle(window), nullptr);
  // Looks for a part of the report only, because the answers to the plugin calls are noted next to
  // the event.
  EXPECT_THAT(answers(window), testing::HasSubstr("\"event:close\""));
  EXPECT_THAT(m_quits, IsEmpty());

  plugin("setPreventClose", R"({"isPreventClose":false})");
  plugin("close", "{}");
  EXPECT_EQ(GetTuloModuleWindowHandle(window), nullptr);
  EXPECT_THAT(m_quits, ElementsAre(0));
}

TEST_F(HostWindowTest, TheWindowIsPlacedForTheMonitorsDpi) {
  // Has to be set before the window opens, because the DPI is applied when the window is placed.
  // TearDown removes it again.
  TuloSetMonitorDpiProvider([](void*, void*) -> unsigned int { return 144; }, nullptr);
  void* window = open({});
  ASSERT_NE(window, nullptr);
  // 144 dpi is a factor of 1.5, so the 100, 50, 800, 600 that open() asks for become 150, 75,
  // 1200, 900.
  EXPECT_EQ(widgetOf(window)->geometry(), QRect(150, 75, 1200, 900));

  // A DPI change moves the window to exactly the suggested rectangle.
  static_cast<TuloWindow*>(window)->SendMessage(WindowMessage::kDpiChanged, {{40, 30, 1000, 700}});
  EXPECT_EQ(widgetOf(window)->geometry(), QRect(40, 30, 1000, 700));
}

TEST_F(HostWindowTest, AProjectWithoutAUiModuleOpensNothing) {
  QTemporaryDir empty;
  // Compared with the count afterwards, so a failed open that leaves a window object behind is
  // noticed.
  const int live = Win32Window::liveWindowCount();
  EXPECT_EQ(OpenTuloModuleWindowUTF8("t", "", 0, 0, 100, 100, 1, empty.path().toUtf8().constData(),
                                     nullptr, 0),
            nullptr);
  pump();
  EXPECT_EQ(Win32Window::liveWindowCount(), live);
  EXPECT_THAT(m_quits, IsEmpty());  // the object never got its quit-on-close flag
}

// Registrations that record themselves; two of them throw.
std::vector<std::string> g_registered;
void registerThrowingStd(TuloPluginRegistrarRef) {
  g_registered.push_back("std");
  throw std::runtime_error("bad script");
}
// Throws something that is not a std::exception. There is no message to log, so the expected line
// ends after "failed".
void registerThrowingOther(TuloPluginRegistrarRef) {
  g_registered.push_back("other");
  throw 42;
}
void registerFine(TuloPluginRegistrarRef) {
  g_registered.push_back("fine");
}

TEST(PluginRegistrationTest, AThrowingRegistrationIsLoggedAndTheOthersStillRegister) {
  TuloProjectRef project = TuloProjectCreate("", "", RUNNER_TEST_PROJECT "/app.so");
  TuloEngineRef engine = TuloEngineCreate(project);
  // The project is only needed to create the engine and is released before the plugins register.
  TuloProjectDestroy(project);
  ASSERT_NE(engine, nullptr);
  const PluginEntry plugins[] = {{"StdPlugin", registerThrowingStd},
                                 {"OtherPlugin", registerThrowingOther},
                                 {"FinePlugin", registerFine}};
  g_log.clear();
  const QtMessageHandler previous = qInstallMessageHandler(captureLog);
  // Neither exception may leave the function, and the entry after each throwing one must still
  // run.
  EXPECT_NO_THROW(registerEnginePlugins(engine, plugins));
  qInstallMessageHandler(previous);
  EXPECT_THAT(g_registered, ElementsAre("std", "other", "fine"));
  EXPECT_THAT(g_log, testing::Contains("register plugin StdPlugin failed: bad script"));
  EXPECT_THAT(g_log, testing::Contains("register plugin OtherPlugin failed"));
  TuloEngineDestroy(engine);
}

}  // namespace
}  // namespace win_tulo_module
