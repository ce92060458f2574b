// The front-end on the web view stand-in's browser: a page from a local
// server shown in a window, clicked and scrolled through the Webview.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QMouseEvent>
#include <QWheelEvent>
#include <filesystem>
#include <functional>

#include "fake_cloud/fake_cloud.h"
#include "tulo/error_zone.h"
#include "tulo_test/wait_for.h"
#include "tulo/event_loop.h"
#include "tulo/message_hub.h"
#include "tulo/plugin_registrar.h"
#include "tulo/texture_registrar.h"
#include "tulo/ui/binding.h"
#include "webview_windows_ex/webview.h"
#include "webview_windows_ex/webview_controller.h"
#include "webview_windows_ex/webview_plugin.h"

namespace {

using webview_windows_ex::LoadingState;
using webview_windows_ex::Webview;
using webview_windows_ex::WebviewController;

// The button covers x 0 to 120 and y 0 to 60, so a click at (60, 30) hits its centre. The height
// of 3000px gives the 200 px high view something to scroll. Click and scroll post messages with
// different keys, which lets the test tell them apart.
constexpr char kPage[] = R"HTML(<html><body style="margin:0;background:#2040c0;height:3000px">
<button style="position:absolute;left:0;top:0;width:120px;height:60px;border:0;background:#ffd000"
        onclick="hostBridge.postMessage({clicked: true})">Go</button>
<script>
window.addEventListener("scroll", function () { hostBridge.postMessage({scrolled: window.scrollY}); });
</script></body></html>)HTML";

// The flag is set only if the task ends normally; an exception skips it and leaves the coroutine.
// Sharing ownership keeps the flag alive for a task that outlasts the wait in finish.
QCoro::Task<> mark(QCoro::Task<> task, std::shared_ptr<bool> done) {
  co_await std::move(task);
  *done = true;
}

// Member order matters: the error list comes before the zone whose handler writes to it, and the
// hub and textures come before the binding and registrar that point to them. Destruction runs in
// reverse.
class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override { engine_plugins::registerWebviewPlugin(m_registrar); }
  // The streamed front() is evaluated only when the expectation fails, so it is never called on an
  // empty list.
  void TearDown() override { EXPECT_TRUE(m_escaped.empty()) << m_escaped.front(); }

  bool waitFor(const std::function<bool()>& done) { return tulo_test::waitFor(done); }
  // Runs a task to its end from plain test code. An escaped error ends the wait early, and the
  // final check of the flag then turns it into false, as it does a timeout.
  bool finish(QCoro::Task<> task) {
    auto done = std::make_shared<bool>(false);
    tulo::spawn(mark(std::move(task), done));
    return waitFor([&] { return *done || !m_escaped.empty(); }) && *done;
  }
  void mouse(QWidget* view, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons,
             QPointF at) {
    QMouseEvent event(type, at, view->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &event);
  }

  std::vector<std::string> m_escaped;
  tulo::ErrorZone m_zone{
      [this](std::exception_ptr e) { m_escaped.push_back(tulo::describeException(e)); }};
  tulo::ErrorZone::Scope m_zoneScope{m_zone};
  tulo::MessageHub m_hub;
  tulo::TextureRegistrar m_textures;
  // The binding takes the hub's UI side and the registrar its native side, so the controller and
  // the plugin talk through the same hub and share one texture registrar.
  tulo::ui::ScopedBinding m_binding{tulo::ui::Binding{&m_hub.uiModuleSide(), &m_textures, nullptr}};
  tulo::PluginRegistrar m_registrar{m_hub.nativeSide(), &m_textures};
  fake_cloud::FakeCloud m_cloud;
};

TEST_F(BrowserTest, AWebviewShowsThePageAndPassesClicksAndWheelsToIt) {
  fake_cloud::Answer answer;
  answer.body = kPage;
  answer.contentType = "text/html";
  m_cloud.script({"GET", "/note", std::nullopt}, {answer});

  auto controller = WebviewController::create();
  ASSERT_TRUE(finish(controller->initialize()));
  std::vector<QJsonObject> messages;
  // Both listeners are attached before loadUrl, because a stream value reaches only the listeners
  // active at its delivery.
  controller->webMessage().listen(
      [&](const QJsonValue& value) { messages.push_back(value.toObject()); });
  bool loaded = false;
  // Latches: once navigation has completed, a later state cannot set it back to false.
  controller->loadingState().listen(
      [&](LoadingState state) { loaded = loaded || state == LoadingState::navigationCompleted; });

  QWidget window;
  window.resize(300, 200);
  auto* view = new Webview(controller, &window);  // built again now that it is initialised
  view->setGeometry(0, 0, 300, 200);
  window.show();
  ASSERT_TRUE(finish(controller->setBackgroundColor(0)));
  ASSERT_TRUE(finish(controller->setIsZoomControlEnabled(false)));
  ASSERT_TRUE(finish(controller->loadUrl(m_cloud.baseUrl() + "/note")));
  ASSERT_TRUE(waitFor([&] { return loaded; }));

  // The window shows the page: the button over the page's background.
  QImage shot;
  // Completed navigation does not mean that the picture has reached the window, so the grab is
  // repeated until both pixels match: (10, 10) lies on the button, (200, 150) on the background.
  // The image is declared outside the lambda so that the failure text can name the last colours
  // seen.
  ASSERT_TRUE(waitFor([&] {
    shot = window.grab().toImage();
    return shot.pixelColor(10, 10) == QColor(0xff, 0xd0, 0x00) &&
           shot.pixelColor(200, 150) == QColor(0x20, 0x40, 0xc0);
  })) << "the page never showed in the window: "
      << shot.pixelColor(10, 10).name().toStdString() << " "
      << shot.pixelColor(200, 150).name().toStdString();

  // The buttons argument is the state after the event: left is held at the press and nothing at
  // the release.
  mouse(view, QEvent::MouseMove, Qt::NoButton, Qt::NoButton, {60, 30});
  mouse(view, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {60, 30});
  mouse(view, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {60, 30});
  ASSERT_TRUE(waitFor([&] {
    return std::any_of(messages.begin(), messages.end(),
                       [](const QJsonObject& m) { return m["clicked"].toBool(); });
  })) << "the click did not reach the page";

  // An angle delta of -120 is one notch towards the user, which scrolls the page down and makes
  // scrollY positive.
  QWheelEvent wheel(QPointF(150, 100), view->mapToGlobal(QPointF(150, 100)), QPoint(),
                    QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(view, &wheel);
  // Expects rather than asserts, so a failed scroll still lets the controller be stopped and
  // disposed of below.
  EXPECT_TRUE(waitFor([&] {
    return std::any_of(messages.begin(), messages.end(),
                       [](const QJsonObject& m) { return m["scrolled"].toDouble() > 0; });
  })) << "the wheel did not scroll the page";

  ASSERT_TRUE(finish(controller->stop()));
  ASSERT_TRUE(finish(controller->dispose()));
}

}  // namespace
