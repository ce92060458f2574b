/*
 * Runs the embedding end to end in one process, with a real UI module loaded as a shared library
 * from a temporary project folder. Creating a ViewController only queues the start of the module;
 * the test then registers its plugin, and drainPostedEvents lets the entry point run. From there
 * method calls come to the plugin's handler, which records them in m_calls and m_arguments for the
 * test to compare. Other tests cover focus, the plain C interface, failed starts, plugin lifetime
 * and the monitor DPI lookup.
 */
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tulo/engine.h"
#include "tulo/event_loop.h"
#include "tulo/method_channel.h"
#include "tulo/plugin_registrar.h"
#include "tulo/standard_codec.h"
#include "tulo/texture_registrar.h"
#include "tulo/tulo_embedder.h"
#include "tulo/ui/binding.h"

namespace tulo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const QColor kTextureColor(200, 30, 60);

// A project folder laid out like the host's: tulo_assets/, icudtl.dat, app.so.
class EmbeddingTest : public ::testing::Test {
 protected:
  // icudtl.dat is created empty and the module is copied in as app.so, so each test has a folder
  // of its own. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(m_folder.isValid());
    QDir(m_folder.path()).mkdir("tulo_assets");
    QFile icu(QString::fromStdString(path("icudtl.dat")));
    ASSERT_TRUE(icu.open(QIODevice::WriteOnly));
    ASSERT_TRUE(QFile::copy(TULO_TEST_UI_MODULE, QString::fromStdString(path("app.so"))));
  }

  std::string path(const char* name) const { return (m_folder.path() + "/" + name).toStdString(); }

  EngineProject project(std::vector<std::string> arguments = {}) const {
    EngineProject p(path("tulo_assets"), path("icudtl.dat"), path("app.so"));
    p.setEntryPointArguments(std::move(arguments));
    return p;
  }

  // The native side of the test module's conversation, as a plugin would set it up.
  void registerTestPlugin(TuloEngineRef engine) {
    PluginRegistrar* registrar = pluginRegistrarFromRef(TuloEngineGetPluginRegistrar(engine, "TestPlugin"));
    ASSERT_NE(registrar, nullptr);
    // The channel object ends with this function, but its handler stays in place: calls arrive
    // later, from drainPostedEvents. The handler captures this, so the engine has to go before the
    // fixture does, which holds for controllers local to a test body.
    MethodChannel channel(registrar->messenger(), "test/native");
    channel.setMethodCallHandler([this, registrar](const MethodCall& call, std::unique_ptr<MethodResult> result) {
      m_calls.push_back(call.method);
      if (call.method == "started") {
        for (const auto& argument : *call.arguments.asList()) {
          m_arguments.push_back(*argument.asString());
        }
      } else if (call.method == "createTexture") {
        auto texture = std::make_shared<PixelBufferTexture>();
        QImage frame(4, 4, QImage::Format_RGBA8888);
        frame.fill(kTextureColor);
        texture->setFrame(frame);
        const std::int64_t id = registrar->textureRegistrar()->registerTexture(texture);
        registrar->textureRegistrar()->markTextureFrameAvailable(id);
        // Answers with the id and leaves, so that the general reply at the end isn't sent as a
        // second answer to the same call.
        result->success(id);
        return;
      } else if (call.method == "alt") {
        m_arguments.push_back("argc=" + std::to_string(call.arguments.asInt().value_or(-1)));
      }
      result->success();
    });
  }

  QTemporaryDir m_folder;
  std::vector<std::string> m_calls;
  std::vector<std::string> m_arguments;
};

TEST_F(EmbeddingTest, StartsTheUiModuleWhichShowsANativeTextureInTheView) {
  ViewController controller(320, 240, project({"t0=1700000000000", "action=video", "uvo-define=env=test"}));
  ASSERT_NE(controller.engine(), nullptr);
  ASSERT_NE(controller.view(), nullptr);
  EXPECT_EQ(controller.view()->size(), QSize(320, 240));
  // The module starts on the loop, after the host has registered its plugins.
  registerTestPlugin(controller.engine());
  EXPECT_TRUE(m_calls.empty());
  drainPostedEvents();

  EXPECT_THAT(m_arguments, ElementsAre("t0=1700000000000", "action=video", "uvo-define=env=test"));
  EXPECT_THAT(m_calls, ElementsAre("started", "createTexture", "shown"));
  const QImage shot = controller.view()->grab().toImage();
  ASSERT_EQ(shot.size(), QSize(320, 240));
  // The centre and two points one pixel inside opposite corners: the 4x4 frame must be stretched
  // over the whole 320x240 view.
  for (const QPoint p : {QPoint(1, 1), QPoint(160, 120), QPoint(318, 238)}) {
    SCOPED_TRACE(p.x());
    EXPECT_EQ(shot.pixelColor(p).rgb(), kTextureColor.rgb());
  }
  EXPECT_NE(controller.nativeWindow(), 0u);

  // A native-side call through the C messenger reaches the module's handler.
  struct Reply {
    std::vector<std::uint8_t> bytes;
    bool called = false;
  } reply;
  const auto call = StandardMethodCodec::encodeMethodCall({"ping", {}});
  // A lambda without captures converts to the C function pointer, so its state travels through the
  // user pointer. reply must stay alive until the callback has run, which happens in
  // drainPostedEvents and not in this call.
  ASSERT_TRUE(TuloMessengerSendWithReply(
      TuloEngineGetMessenger(controller.engine()), "test/ui", call.data(), call.size(),
      [](const uint8_t* data, size_t size, void* user) {
        auto* r = static_cast<Reply*>(user);
        r->bytes.assign(data, data + size);
        r->called = true;
      },
      &reply));
  EXPECT_FALSE(reply.called);
  drainPostedEvents();
  ASSERT_TRUE(reply.called);
  const auto answer = StandardMethodCodec::decodeResponse(reply.bytes);
  ASSERT_TRUE(answer);
  EXPECT_EQ(std::get<EncodableValue>(*answer), EncodableValue("ui answers ping"));
}

TEST_F(EmbeddingTest, TheViewHandsTheKeyboardFocusOnToTheModulesWidget) {
  ViewController controller(320, 240, project());
  ASSERT_NE(controller.view(), nullptr);
  drainPostedEvents();
  QWidget window;
  QWidget* view = controller.view();
  view->setParent(&window);
  // The module's widgets: a control that takes no focus, then two screens.
  auto* control = new QWidget(view);
  auto* screen = new QWidget(view);
  screen->setFocusPolicy(Qt::StrongFocus);
  auto* other = new QWidget(view);
  other->setFocusPolicy(Qt::StrongFocus);
  window.show();
  // Qt reports the focus widget of the active window, so the window is made active before focus is
  // checked.
  QApplication::setActiveWindow(&window);

  // The host focuses the view, as it does at every activation of its window.
  view->setFocus();
  // control comes first among the children but takes no focus, so the choice falls on screen.
  // Later the view returns to the child that had the focus last.
  EXPECT_EQ(QApplication::focusWidget(), screen);
  other->setFocus();
  view->setFocus();
  EXPECT_EQ(QApplication::focusWidget(), other);
  // A widget that went away is not given the focus again.
  delete other;
  view->setFocus();
  EXPECT_EQ(QApplication::focusWidget(), screen);
  EXPECT_NE(QApplication::focusWidget(), control);
  // The window is destroyed before the controller, being declared later, and a QWidget deletes its
  // children. Without this step the view would go with it while the controller still exists.
  view->setParent(nullptr);
}

TEST_F(EmbeddingTest, NamedEntryPointAndNoArguments) {
  TuloProjectRef p = TuloProjectCreate(path("tulo_assets").c_str(), path("icudtl.dat").c_str(), path("app.so").c_str());
  TuloProjectSetEntryPoint(p, "tulo_alt_main");
  const char* argv[] = {"a", "b"};
  // A negative count gives no arguments, although argv has two entries: the module reports argc=0.
  TuloProjectSetArguments(p, -1, argv);
  TuloEngineRef engine = TuloEngineCreate(p);
  TuloProjectDestroy(p);
  ASSERT_NE(engine, nullptr);
  TuloViewControllerRef controller = TuloViewControllerCreate(10, 10, engine);
  ASSERT_NE(controller, nullptr);
  registerTestPlugin(engine);
  drainPostedEvents();
  EXPECT_THAT(m_arguments, ElementsAre("argc=0"));
  TuloViewControllerDestroy(controller);
  EXPECT_EQ(ui::binding().messenger, nullptr);
}

TEST_F(EmbeddingTest, MissingOrBrokenUiModuleFailsCleanly) {
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the loader opens it.
  std::ofstream(path("garbage.so")) << "this is not a shared library";
  const struct {
    const char* name;
    const char* module;
    const char* entryPoint;
    const char* message;
  } table[] = {
      {"missing file", "nothing_here.so", "", "cannot load the UI module"},
      {"not a library", "garbage.so", "", "cannot load the UI module"},
      {"no entry point", "app.so", "no_such_entry", "has no entry point \"no_such_entry\""},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    EngineProject p(path("tulo_assets"), path("icudtl.dat"), path(row.module));
    p.setEntryPoint(row.entryPoint);
    ::testing::internal::CaptureStderr();
    // These failures happen inside the constructor, which doesn't throw: it leaves the engine,
    // view and messenger null, and the reason goes to standard error.
    ViewController controller(100, 100, p);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr(row.message));
    EXPECT_THAT(err, HasSubstr("Failed to create view controller."));
    EXPECT_EQ(controller.engine(), nullptr);
    EXPECT_EQ(controller.view(), nullptr);
    EXPECT_EQ(controller.messenger(), nullptr);
  }
}

TEST_F(EmbeddingTest, EntryPointThatThrowsIsReportedAndTheEngineLivesOn) {
  EngineProject p = project();
  p.setEntryPoint("tulo_throwing_main");
  ViewController controller(50, 50, p);
  ASSERT_NE(controller.engine(), nullptr);
  ::testing::internal::CaptureStderr();
  // The entry point runs here and not in the constructor, so its exception has to be stopped in
  // the loop.
  drainPostedEvents();
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("module start failed"));
  EXPECT_NE(controller.messenger(), nullptr);
}

TEST_F(EmbeddingTest, WindowMessagesAndFontReloadAreNotHandled) {
  ViewController controller(50, 50, project());
  ASSERT_NE(controller.engine(), nullptr);
  // An arbitrary mark that must still be there afterwards, as an unhandled message leaves the
  // result untouched.
  std::intptr_t result = 77;
  EXPECT_FALSE(TuloViewControllerHandleTopLevelWindowProc(controller.ref(), nullptr, 0x001D, 0, 0, &result));
  EXPECT_EQ(result, 77);
  EXPECT_FALSE(controller.handleTopLevelWindowProc(nullptr, 0x0005, 0, 0).has_value());
  EXPECT_FALSE(TuloEngineReloadSystemFonts(controller.engine()));
  // One registrar per plugin name.
  EXPECT_EQ(controller.registrarForPlugin("A"), controller.registrarForPlugin("A"));
  EXPECT_NE(controller.registrarForPlugin("A"), controller.registrarForPlugin("B"));
  EXPECT_EQ(controller.registrarForPlugin("A")->view(), controller.view());
}

TEST_F(EmbeddingTest, PluginsAreDestroyedWithTheEngine) {
  struct Probe : Plugin {
    explicit Probe(bool* alive) : alive(alive) { *alive = true; }
    ~Probe() override { *alive = false; }
    bool* alive;
  };
  bool alive = false;
  {
    ViewController controller(50, 50, project());
    controller.registrarForPlugin("Probe")->addPlugin(std::make_unique<Probe>(&alive));
    EXPECT_TRUE(alive);
  }
  EXPECT_FALSE(alive);
}

unsigned int fixedDpi(void* monitor, void* userData) {
  *static_cast<void**>(userData) = monitor;
  return 144;
}

TEST(MonitorDpiTest, DefaultIsTheScreensLogicalDpiAndAProviderCanBeInjected) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  // Rounds to the nearest whole number: 95.6 becomes 96, where the cast alone would give 95.
  const auto logical = static_cast<unsigned int>(screen->logicalDotsPerInch() + 0.5);
  EXPECT_EQ(TuloGetDpiForMonitor(screen), logical);
  EXPECT_EQ(TuloGetDpiForMonitor(nullptr), logical);
  void* seen = nullptr;
  // Its address serves as an opaque handle: with a provider set, the pointer is handed through
  // unchanged and the provider's number comes back.
  int monitor = 0;
  TuloSetMonitorDpiProvider(fixedDpi, &seen);
  EXPECT_EQ(TuloGetDpiForMonitor(&monitor), 144u);
  EXPECT_EQ(seen, &monitor);
  // A null provider brings the default back. Without this call, later lookups would write through
  // the address of seen after the test has ended.
  TuloSetMonitorDpiProvider(nullptr, nullptr);
  EXPECT_EQ(TuloGetDpiForMonitor(screen), logical);
}

}  // namespace
}  // namespace tulo
