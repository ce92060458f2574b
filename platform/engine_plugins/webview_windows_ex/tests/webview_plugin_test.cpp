// The web view stand-in's browser mode: real pages from a local server,
// rendered off screen by Qt WebEngine, driven through the channels as the UI
// module drives them.
#include "webview_windows_ex/webview_plugin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QSignalSpy>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fake_cloud/fake_cloud.h"
#include "tulo/error_zone.h"
#include "tulo/event_loop.h"
#include "tulo/message_hub.h"
#include "tulo/plugin_registrar.h"
#include "tulo/texture_registrar.h"
#include "tulo/ui/binding.h"
#include "tulo/ui/event_channel.h"
#include "tulo/ui/method_channel.h"
#include "tulo_test/fresh_process.h"
#include "tulo_test/wait_for.h"

namespace {

using ::testing::Contains;
using ::testing::Not;
using tulo::EncodableMap;
using tulo::EncodableValue;
using namespace std::chrono_literals;

// {"type", "value"} of one event, as "type value".
std::string describe(const EncodableValue& event) {
  const auto* type = event.find("type");
  const auto* value = event.find("value");
  std::string text = type && type->asString() ? *type->asString() : "?";
  if (value && value->asString()) text += " " + *value->asString();
  if (value && value->asInt()) text += " " + std::to_string(*value->asInt());
  return text;
}

QCoro::Task<> callInto(std::string channel, std::string method, EncodableValue arguments,
                       std::shared_ptr<std::optional<EncodableValue>> out) {
  *out = co_await tulo::ui::MethodChannel(channel).invokeMethod(method, arguments);
}

// Calls `method` and writes down its answer as "<label> <answer>" when it comes:
// the texture id's presence, the error code or "not implemented".
QCoro::Task<> callLogged(std::string method, EncodableValue arguments, std::string label,
                         std::shared_ptr<std::vector<std::string>> log,
                         std::shared_ptr<std::vector<std::int64_t>> ids) {
  try {
    const EncodableValue answer =
        co_await tulo::ui::MethodChannel("webview.ex.win").invokeMethod(method, arguments);
    const auto* id = answer.find("textureId");
    if (id && id->asInt()) ids->push_back(*id->asInt());
    log->push_back(label + (id && id->asInt() ? " view" : " null"));
  } catch (const tulo::ui::PlatformException& error) {
    log->push_back(label + " " + error.code());
  } catch (const tulo::ui::MissingPluginException&) {
    log->push_back(label + " not implemented");
  }
}

QCoro::Task<EncodableValue> answerNull(tulo::MethodCall call);

std::vector<std::string> g_permissionCalls;

QCoro::Task<EncodableValue> answerNull(tulo::MethodCall call) {
  g_permissionCalls.push_back(call.method);
  co_return EncodableValue();
}

class WebviewPluginTest : public ::testing::Test {
 protected:
  void SetUp() override { engine_plugins::registerWebviewPlugin(m_registrar); }
  void TearDown() override {
    if (m_id) call("webview.ex.win", "dispose", m_id);
    EXPECT_TRUE(m_escaped.empty()) << m_escaped.front();
  }

  bool waitFor(const std::function<bool()>& done) { return tulo_test::waitFor(done); }

  std::optional<EncodableValue> call(const std::string& channel, const std::string& method,
                                     EncodableValue arguments = {}) {
    auto out = std::make_shared<std::optional<EncodableValue>>();
    tulo::spawn(callInto(channel, method, std::move(arguments), out));
    EXPECT_TRUE(waitFor([&] { return out->has_value() || !m_escaped.empty(); }))
        << "no answer to " << method;
    return *out;
  }
  void callView(const std::string& method, EncodableValue arguments = {}) {
    call(m_channel, method, std::move(arguments));
  }

  // Creates a view and listens to its events.
  void createView() {
    const auto answer = call("webview.ex.win", "initialize");
    ASSERT_TRUE(answer);
    const auto* id = answer->find("textureId");
    ASSERT_TRUE(id && id->asInt());
    m_id = *id->asInt();
    m_channel = "webview.ex.win/" + std::to_string(m_id);
    m_subscription = tulo::ui::EventChannel(m_channel + "/events")
                         .receiveBroadcastStream([this](const EncodableValue& event) {
                           m_events.push_back(describe(event));
                         });
    tulo::ui::MethodChannel(m_channel).setMethodCallHandler(&answerNull);
    callView("setSize", tulo::EncodableList{320.0, 200.0, 1.0});
  }

  bool sawEvent(const std::string& text) const {
    return std::find(m_events.begin(), m_events.end(), text) != m_events.end();
  }
  std::ptrdiff_t indexOf(const std::string& text) const {
    return std::find(m_events.begin(), m_events.end(), text) - m_events.begin();
  }

  std::vector<std::string> m_escaped;
  tulo::ErrorZone m_zone{
      [this](std::exception_ptr e) { m_escaped.push_back(tulo::describeException(e)); }};
  tulo::ErrorZone::Scope m_zoneScope{m_zone};
  tulo::MessageHub m_hub;
  tulo::TextureRegistrar m_textures;
  tulo::ui::ScopedBinding m_binding{tulo::ui::Binding{&m_hub.uiModuleSide(), &m_textures, nullptr}};
  tulo::PluginRegistrar m_registrar{m_hub.nativeSide(), &m_textures};
  fake_cloud::FakeCloud m_cloud;
  std::int64_t m_id = 0;
  std::string m_channel;
  tulo::ui::StreamSubscription m_subscription;
  std::vector<std::string> m_events;
};

// The parent of a process, or 0.
pid_t parentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  char state = 0;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

std::string commandLineOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
  return std::string((std::istreambuf_iterator<char>(file)), {});
}

// The browser's render processes started by this test program: children of
// its zygote (which keep the zygote's command line) or processes that say
// they render.
std::vector<pid_t> renderProcesses() {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const std::string arguments = commandLineOf(pid);
    const bool forkedByZygote =
        arguments.find("--type=zygote") != std::string::npos &&
        commandLineOf(parentOf(pid)).find("--type=zygote") != std::string::npos;
    if (!forkedByZygote && arguments.find("--type=renderer") == std::string::npos) continue;
    for (pid_t up = parentOf(pid); up > 1; up = parentOf(up)) {
      if (up == getpid()) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

// The ids of this process's threads.
std::set<std::string> threadsOfThisProcess() {
  std::set<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(entry.path().filename().string());
  return ids;
}

// Holds the dynamic loader's list of modules from a thread of its own for
// `duration`, or until `release` comes first: a module being opened meanwhile
// is added to it only after that.
class LoaderHold {
 public:
  explicit LoaderHold(std::chrono::milliseconds duration) {
    std::promise<void> holding;
    auto held = holding.get_future();
    m_thread = std::thread([duration, holding = std::move(holding),
                            released = m_released.get_future()]() mutable {
      struct Hold {
        std::chrono::milliseconds duration;
        std::promise<void>* holding;
        std::future<void>* released;
      } hold{duration, &holding, &released};
      dl_iterate_phdr(
          [](dl_phdr_info*, std::size_t, void* data) -> int {
            auto* hold = static_cast<Hold*>(data);
            hold->holding->set_value();
            hold->released->wait_for(hold->duration);
            return 1;
          },
          &hold);
    });
    held.wait();
  }
  ~LoaderHold() {
    release();
    m_thread.join();
  }
  void release() {
    if (m_releasedOnce) return;
    m_releasedOnce = true;
    m_released.set_value();
  }
  // Until released, no module is added (and asking the list would wait).
  bool released() const { return m_releasedOnce; }

 private:
  std::promise<void> m_released;
  bool m_releasedOnce = false;
  std::thread m_thread;
};

bool browserModuleLoaded() {
  const auto isModule = [](dl_phdr_info* info, std::size_t, void*) -> int {
    return std::string_view(info->dlpi_name).ends_with("/libwebview_windows_ex_web_engine.so");
  };
  return dl_iterate_phdr(isModule, nullptr) != 0;
}

// The first view of a process loads the browser while the event loop turns
// on (the player's frames are drawn meanwhile): turns find the share context
// without the module, then with it, before the view is answered.
// Calls that arrive meanwhile and touch a view wait and are answered after
// it, in order; those that touch none (a "dispose" of an id that names no
// view, a method the plugin does not have) are answered at once. In a
// process of its own, where no browser was loaded before.
TEST_F(WebviewPluginTest, TheFirstViewLoadsTheBrowserInStepsAndLaterCallsOnViewsWaitTheirTurn) {
  tulo_test::inFreshProcess([] {
    ASSERT_FALSE(browserModuleLoaded());
    auto log = std::make_shared<std::vector<std::string>>();
    auto ids = std::make_shared<std::vector<std::int64_t>>();
    // The module is not added until the loop has turned with the context
    // alone and the calls that touch no view have been answered, however
    // fast the module opens and however seldom the loop gets to run (the
    // bound only ends a load that waits for the loop: the old code's).
    LoaderHold hold(10s);
    // What each turn of the loop saw until the first view was answered.
    std::vector<std::string> turns;
    bool sent = false;
    std::function<void()> watch = [&] {
      const bool context = QOpenGLContext::globalShareContext() != nullptr;
      const bool module = hold.released() && browserModuleLoaded();
      const bool answered = std::find(log->begin(), log->end(), "first view") != log->end();
      turns.push_back(std::string(context ? "context" : "-") + (module ? " module" : ""));
      if (context && !module && !sent) {
        sent = true;
        tulo::spawn(callLogged("dispose", std::int64_t{12345}, "dispose", log, ids));
        tulo::spawn(callLogged("reload", {}, "reload", log, ids));
        tulo::spawn(callLogged("initialize", {}, "second", log, ids));
      }
      if (log->size() >= 2) hold.release();
      if (!answered) QTimer::singleShot(0, qApp, watch);
    };
    tulo::spawn(callLogged("initialize", {}, "first", log, ids));
    QTimer::singleShot(0, qApp, watch);
    // (Old code answered the first view before the loop could turn.)
    ASSERT_TRUE(tulo_test::waitFor([&] { return log->size() == 4 || (!sent && !log->empty()); }));

    // The loop turned while the module was loading, and once it was loaded,
    // before the view was answered.
    EXPECT_THAT(turns, Contains("context"));
    EXPECT_THAT(turns, Contains("context module"));
    EXPECT_THAT(*log, ::testing::ElementsAre("dispose unknown_view", "reload not implemented",
                                             "first view", "second view"));
    ASSERT_EQ(ids->size(), 2u);
    EXPECT_NE((*ids)[0], (*ids)[1]);
    for (const std::int64_t id : *ids) {
      auto out = std::make_shared<std::optional<EncodableValue>>();
      tulo::spawn(callInto("webview.ex.win", "dispose", id, out));
      EXPECT_TRUE(tulo_test::waitFor([&] { return out->has_value(); }));
    }
  });
}

// The window closes, and the application ends, while the first view's
// browser is still being opened on the loader's thread: the application's end
// waits for that thread, so none of its steps runs while the application goes
// or after it (it made a share context for the application's thread and posts
// to the application). In a process of its own, where no browser was loaded.
TEST_F(WebviewPluginTest, TheApplicationEndingDuringTheFirstLoadWaitsForTheLoader) {
  tulo_test::inFreshProcess([] {
    ASSERT_FALSE(browserModuleLoaded());
    auto log = std::make_shared<std::vector<std::string>>();
    auto ids = std::make_shared<std::vector<std::int64_t>>();
    // The dynamic loader is held for a while, as a slow disk would hold
    // it: the module is still being opened when the application goes.
    LoaderHold hold(500ms);
    // (The fixture's cloud made all its threads when it was made.)
    const std::set<std::string> before = threadsOfThisProcess();
    tulo::spawn(callLogged("initialize", {}, "first", log, ids));
    // The call has reached the plugin, whose loader's thread opens the module.
    tulo::drainPostedEvents();
    ASSERT_FALSE(std::ranges::includes(before, threadsOfThisProcess()));
    // The application goes (this process ends right after the test).
    auto* application = static_cast<QApplication*>(QCoreApplication::instance());
    application->~QApplication();
    // No thread of the load is left.
    std::vector<std::string> left;
    std::ranges::set_difference(threadsOfThisProcess(), before, std::back_inserter(left));
    EXPECT_THAT(left, ::testing::IsEmpty());
    EXPECT_TRUE(log->empty());
  });
}

TEST_F(WebviewPluginTest, APageLoadsRendersAndTalksThroughTheHostBridge) {
  const std::string frameUrl = "http://localhost:" + std::to_string(m_cloud.port()) + "/frame";
  m_cloud.script({"GET", "/note", std::nullopt},
                 {fake_cloud::Answer::page(R"(<html><body style="margin:0;background:#00c000">
<iframe src=")" + frameUrl + R"("></iframe>
<script>
hostBridge.addEventListener("message", function (e) { hostBridge.postMessage("echo:" + e.data); });
hostBridge.postMessage("x");
hostBridge.postMessage({"a": 1});
window.open("/popup");
</script></body></html>)")});
  m_cloud.script({"GET", "/frame", std::nullopt}, {fake_cloud::Answer::page(R"(<script>
if (window.hostBridge) hostBridge.postMessage("from the frame");
try { parent.hostBridge.postMessage("from the frame through its parent"); } catch (e) {}
new Image().src = "/probe?transport=" + (typeof qt !== "undefined" && !!qt.webChannelTransport);
</script>)")});
  m_cloud.script({"GET", "/popup", std::nullopt}, {fake_cloud::Answer::page("<p>popup</p>")});
  createView();
  callView("setPopupWindowPolicy", std::int32_t{1});
  callView("loadUrl", m_cloud.baseUrl() + "/note");

  ASSERT_TRUE(waitFor([&] { return sawEvent("webMessageReceived {\"a\":1}"); }));
  ASSERT_TRUE(waitFor([&] { return sawEvent("loadingStateChanged 2"); }));
  EXPECT_LT(indexOf("loadingStateChanged 1"), indexOf("loadingStateChanged 2"));
  EXPECT_LT(indexOf("urlChanged " + m_cloud.baseUrl() + "/note"),
            indexOf("webMessageReceived \"x\""));
  EXPECT_LT(indexOf("webMessageReceived \"x\""), indexOf("webMessageReceived {\"a\":1}"));

  callView("postWebMessage", "hi");
  ASSERT_TRUE(waitFor([&] { return sawEvent("webMessageReceived \"echo:hi\""); }));

  // The frame has loaded by now (the main page's load waits for it).
  for (const auto& event : m_events) EXPECT_THAT(event, Not(::testing::HasSubstr("frame")));
  // Nor can the frame reach the host's channel on its own.
  std::optional<std::string> transport;
  ASSERT_TRUE(waitFor([&] {
    for (const auto& request : m_cloud.requests()) {
      if (request.path == "/probe") transport = request.queryValue("transport");
    }
    return transport.has_value();
  }));
  EXPECT_EQ(transport, "false");
  for (const auto& request : m_cloud.requests()) EXPECT_NE(request.path, "/popup");

  // The texture holds the page's background.
  ASSERT_TRUE(waitFor([&] {
    const QImage frame = m_textures.texture(m_id)->frame();
    return !frame.isNull() && frame.pixelColor(300, 190) == QColor(0, 0xc0, 0);
  })) << "the page never reached the texture";
}

TEST_F(WebviewPluginTest, ARefusedPortIsALoadErrorAndAPermissionRequestIsDenied) {
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  const int port = closed.serverPort();
  closed.close();
  createView();
  callView("loadUrl", "http://127.0.0.1:" + std::to_string(port) + "/");
  ASSERT_TRUE(waitFor([&] { return sawEvent("onLoadError 12"); }));

  m_cloud.script({"GET", "/ask", std::nullopt}, {fake_cloud::Answer::page(R"(<script>
Notification.requestPermission().then(function (state) { hostBridge.postMessage(state); });
</script>)")});
  g_permissionCalls.clear();
  callView("loadUrl", m_cloud.baseUrl() + "/ask");
  ASSERT_TRUE(waitFor([&] { return sawEvent("webMessageReceived \"denied\""); }));
  EXPECT_THAT(g_permissionCalls, Contains("permissionRequested"));
}

TEST_F(WebviewPluginTest, DisposingAViewLeavesTheApplicationRunning) {
  // The player window is the one window that ends the application; here no
  // other window is open, so a view that counted would be the last one.
  // (The application tells of its last window only while its loop runs.)
  QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
  createView();
  QTimer::singleShot(0, qApp, [this] {
    call("webview.ex.win", "dispose", m_id);
    m_id = 0;
    QTimer::singleShot(100, qApp, &QCoreApplication::quit);
  });
  QCoreApplication::exec();
  EXPECT_EQ(m_id, 0);
  EXPECT_EQ(lastClosed.count(), 0);
}

TEST_F(WebviewPluginTest, AKilledRenderProcessIsABrowserProcessFailure) {
  m_cloud.script({"GET", "/note", std::nullopt}, {fake_cloud::Answer::page("<p>note</p>")});
  createView();
  callView("loadUrl", m_cloud.baseUrl() + "/note");
  ASSERT_TRUE(waitFor([&] { return sawEvent("loadingStateChanged 2"); }));
  const auto renderers = renderProcesses();
  ASSERT_FALSE(renderers.empty());
  for (const pid_t pid : renderers) kill(pid, SIGKILL);
  EXPECT_TRUE(waitFor([&] { return sawEvent("browserProcessExitedFailed"); }));
}

}  // namespace
