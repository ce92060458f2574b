// The note panel end to end in the player window: the module's entry point
// started by the engine through the embedding API, the web view stand-in's
// browser, and the local cloud-drive service as the note API and the host of
// the note page (real time, a few seconds).
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "app/app_main.h"
#include "cloud_test_base.h"
#include "engine_plugins/plugin_constants.h"
#include "engine_plugins/registration.h"
#include "fake_desktop_host.h"
#include "recording_startup.h"
#include "sent_statistics.h"
#include "tulo/engine.h"
#include "tulo/error_zone.h"
#include "tulo/manual_clock.h"
#include "tulo/message_hub.h"
#include "tulo/plugin_registrar.h"
#include "tulo/texture_registrar.h"
#include "tulo/tulo_embedder.h"
#include "tulo/ui/binding.h"
#include "tulo_test/fresh_process.h"
#include "video_manager_faces.h"
#include "vorna_video_paly/args.h"
#include "vorna_video_paly/biz/note/note_actions.h"
#include "vorna_video_paly/biz/note/note_panel.h"
#include "vorna_video_paly/biz/note/note_state.h"
#include "vorna_video_paly/biz/note/note_views.h"
#include "vorna_video_paly/biz/note/web_bridge_windows.h"
#include "vorna_video_paly/bridge/bridge.h"
#include "vorna_video_paly/component/icon_button.h"
#include "vorna_video_paly/component/toast/toast.h"
#include "vorna_video_paly/config/config.h"
#include "vorna_video_paly/desktop_channel.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/request.h"
#include "vorna_video_paly/widgets/video_paly/video_main_panel.h"
#include "webview_windows_ex/webview_controller.h"
#include "webview_windows_ex/webview_plugin.h"

// The module's own entry point (app/entry.cpp, linked into this test).
extern "C" void tulo_main(TuloEngineRef engine, int argc, const char* const* argv);

namespace {

using app_test::CloudTestBase;
using vorna::Json;
using namespace std::chrono_literals;

constexpr char kFid[] = "fid-note";
constexpr char kNoteId[] = "doc-window";
// The note page's background.
const QColor kPageColor(0x1f, 0x4f, 0xd8);

// A player standing at 83 s of a 10-minute video; it plays nothing.
std::shared_ptr<app_test::FakeVideoManager> stillVideoManager() {
  auto manager = std::make_shared<app_test::FakeVideoManager>();
  manager->positionMs = 83'000;
  manager->durationSeconds = 600;
  manager->bizArgs.emplace(vorna::JsonMap{{"file_id", kFid}});
  return manager;
}

template <class T>
T* childOf(QObject* parent) {
  if (!parent) return nullptr;
  for (auto* child : parent->findChildren<QObject*>()) {
    if (auto* typed = dynamic_cast<T*>(child)) return typed;
  }
  return nullptr;
}

// A left click in the middle of `widget`, as the window system delivers it.
void click(QWidget* widget) {
  const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
  for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
  }
}

class NoteWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    CloudTestBase::installEnvironment();
    CloudTestBase::cloud().reset();
    CloudTestBase::noteCloud().reset();
    CloudTestBase::cloud().loadRoutes(std::string(FAKE_CLOUD_FIXTURES) + "/routes.json",
                                      FAKE_CLOUD_FIXTURES);
    fake_cloud::Answer created;
    created.body = Json{{"code", 0}, {"data", {{"doc_id", kNoteId}}}}.dump();
    CloudTestBase::noteCloud().script({"POST", "/ai/doc/create", std::nullopt}, {created});
    vorna::Store::setFactory(nullptr);
    vorna::Bridge::setInstance(nullptr);
    vorna::DesktopChannel::setInstance(nullptr);
    vorna::Args::setInstance(nullptr);
    vorna::DioService::setInstance(std::make_shared<vorna::DioService>());
  }
  void TearDown() override {
    m_host.reset();
    if (m_controller) TuloViewControllerDestroy(m_controller);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    vorna::note::webBridgeWin().attach(nullptr, nullptr, nullptr);
    vorna::Toast::clear();
    vorna::Toast::setContext(nullptr);
    vorna::Store::setFactory(nullptr);
    vorna::Bridge::setInstance(nullptr);
    vorna::DesktopChannel::setInstance(nullptr);
    vorna::Args::setInstance(nullptr);
    vorna::DioService::setInstance(nullptr);
    CloudTestBase::cloud().reset();
    CloudTestBase::noteCloud().reset();
    EXPECT_TRUE(m_escaped.empty()) << m_escaped.front();
  }

  // Starts the engine on the module with the launch arguments and registers
  // the plugins the player window registers for the note panel: the web
  // view, the window manager and the screen information.
  void startPlayerWindow(std::vector<const char*> arguments) {
    void* module = dlopen(HOSTED_ENTRY_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto set = reinterpret_cast<void (*)(TuloEntryPoint)>(dlsym(module, "hostedEntrySet"));
    ASSERT_NE(set, nullptr);
    set(&tulo_main);
    TuloProjectRef project = TuloProjectCreate("", "", HOSTED_ENTRY_MODULE);
    TuloProjectSetArguments(project, static_cast<int>(arguments.size()), arguments.data());
    TuloEngineRef engine = TuloEngineCreate(project);
    TuloProjectDestroy(project);
    dlclose(module);  // the engine holds its own reference
    ASSERT_NE(engine, nullptr);
    // The module starts on the event loop, after the plugins, which take
    // the view, are registered.
    m_controller = TuloViewControllerCreate(1200, 678, engine);
    ASSERT_NE(m_controller, nullptr);
    namespace ep = engine_plugins;
    WebviewWindowsExPluginRegisterWithRegistrar(
        TuloEngineGetPluginRegistrar(engine, ep::webview::kRegistrarName));
    WindowManagerPluginRegisterWithRegistrar(
        TuloEngineGetPluginRegistrar(engine, ep::window_manager::kRegistrarName));
    ScreenInfoPluginRegisterWithRegistrar(
        TuloEngineGetPluginRegistrar(engine, ep::screen_info::kRegistrarName));
    m_host.emplace(*tulo::messengerFromRef(TuloEngineGetMessenger(engine)));
    m_host->autoReplies["sys.cookies"] = Json{{"str", "a=1"}};
    m_host->autoReplies["sys.getAppPath"] = Json{{"path", m_dir.path().toStdString()}};
    m_host->autoReplies["account.getUserInfo"] =
        Json{{"isLogin", true}, {"uid", "u1"}, {"userInfo", Json::object()}};
  }
  QWidget* window() const {
    return static_cast<QWidget*>(TuloViewGetWidget(TuloViewControllerGetView(m_controller)));
  }

  // Runs the event loop until `done` holds, at most `limit` of real time.
  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
      if (timer.elapsed() > limit.count() || !m_escaped.empty()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
  }

  const vorna::note::NoteState& slice() const { return *vorna::store().state().note; }
  std::vector<perfwatch::CustomEvent> recordsOf(std::int64_t category) const {
    std::vector<perfwatch::CustomEvent> found;
    for (const auto& event : performance->customEvents()) {
      if (event.category == category) found.push_back(event);
    }
    return found;
  }
  std::vector<fake_cloud::ReceivedRequest> requestsTo(fake_cloud::FakeCloud& server,
                                                      const std::string& path) const {
    std::vector<fake_cloud::ReceivedRequest> found;
    for (const auto& request : server.requests()) {
      if (request.path == path) found.push_back(request);
    }
    return found;
  }
  bool entryShown() const {
    auto* entry = childOf<vorna::note::NoteEntry>(window());
    return entry && entry->isVisible();
  }
  // The data of the statistics of `kind` ("fact.click", ...) named `name`.
  std::vector<Json> statistics(const std::string& kind, const std::string& name) const {
    return app_test::sentData(*m_host, kind, name);
  }
  static void keepGrab(const QImage& image, const char* name) {
    if (const char* dir = std::getenv("VEXO_GRAB_DIR"))
      image.save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
  }

  std::vector<std::string> m_escaped;
  tulo::ErrorZone m_zone{
      [this](std::exception_ptr e) { m_escaped.push_back(tulo::describeException(e)); }};
  tulo::ErrorZone::Scope m_zoneScope{m_zone};
  QTemporaryDir m_dir;
  app_test::PerformanceRecorderScope performance;
  app_test::TrelkUploaderScope uploaders;
  app_test::SornReportScope sorn;
  app_test::FakeConnectivityScope connectivity;
  app_test::VideoManagerScope manager{stillVideoManager()};
  std::optional<app_test::FakeDesktopHost> m_host;
  TuloViewControllerRef m_controller = nullptr;
};

TEST_F(NoteWindowTest, TheEntryOpensTheNotePageInTheSubPanelAndTheBackControlClosesIt) {
  // A desktop screen of 1920 x 1080, as the desktop application tells it.
  startPlayerWindow({"env=daily", "action=video", "fid=fid-note", "uid=u1", "playerId=p1",
                     "screenW=1920", "screenH=1080"});
  ASSERT_FALSE(HasFatalFailure());
  QWidget* view = window();
  ASSERT_TRUE(waitFor([&] { return view->findChild<QWidget*>("Video") != nullptr; }));
  EXPECT_EQ(vorna::Config::noteWebUrl(),
            CloudTestBase::cloud().baseUrl() + "/blm/aivideo-note-830/pc");

  // The note's inputs, which no launch source fills, and the side panel, as
  // its toggle opens it.
  vorna::note::NoteUpdateAction support;
  support.fid = kFid;
  support.supportEntry = true;
  support.supportContent = true;
  vorna::store().dispatch(support);
  auto folding = vorna::store().dispatch(vorna::foldPanel());
  tulo::spawn(std::move(folding));
  ASSERT_TRUE(waitFor([&] { return entryShown(); })) << "no note entry in the side panel";

  click(childOf<vorna::note::NoteEntry>(view)->button());
  vorna::note::NotePanel* panel = nullptr;
  ASSERT_TRUE(waitFor([&] {
    panel = childOf<vorna::note::NotePanel>(view);
    return panel && panel->isVisible() && slice().noteId == kNoteId;
  })) << "the note panel did not open";
  const auto creates = requestsTo(CloudTestBase::noteCloud(), "/ai/doc/create");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].queryValue("entry"), "video_player");
  EXPECT_EQ(creates[0].body, R"({"video_fid":"fid-note"})");
  QWidget* subPanel = view->findChild<QWidget*>("VideoSubPanel");
  ASSERT_NE(subPanel, nullptr);
  EXPECT_EQ(subPanel->width(), vorna::VideoMainPanel::kWidth);
  EXPECT_FALSE(entryShown()) << "the entry stays while the note panel is open";
  EXPECT_EQ(statistics("fact.click", "note_click").size(), 1u);

  // The page: loaded with its note and video, it asks for the user and the
  // position, shows the answers in its title, posts its marks and finishes.
  std::vector<std::string> titles;
  webview_windows_ex::BroadcastStream<std::string>::Subscription titleSubscription;
  ASSERT_TRUE(waitFor([&] {
    auto* page = childOf<vorna::note::NoteWebviewWindows>(panel);
    if (page && !titleSubscription.isActive()) {
      titleSubscription = page->controller()->title().listen(
          [&titles](const std::string& title) { titles.push_back(title); });
    }
    return !recordsOf(115).empty();
  })) << "no note load record";
  const auto loads = recordsOf(115);
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_TRUE(loads[0].success);
  EXPECT_EQ(loads[0].message, "加载成功");
  EXPECT_EQ(loads[0].dimension2, kNoteId);
  const auto pages = requestsTo(CloudTestBase::cloud(), "/blm/aivideo-note-830/pc");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].queryValue("note_id"), kNoteId);
  EXPECT_EQ(pages[0].queryValue("video_id"), kFid);
  EXPECT_EQ(pages[0].header("host"), "127.0.0.1:" + std::to_string(CloudTestBase::cloud().port()));
  ASSERT_TRUE(waitFor([&] { return !titles.empty() && titles.back() != "Notes"; }));
  EXPECT_EQ(titles.back(), "user u1; position 83");
  EXPECT_THAT(*slice().timeBlocks,
              ::testing::ElementsAre(vorna::note::NoteTimeBlock{5, "first mark"}));

  // The window, widened to the panel width of a wide screen, shows the page
  // in the sub-panel at its right edge: its background, and its answers in
  // white below the back control.
  EXPECT_EQ(view->width(), 1360);
  EXPECT_EQ(subPanel->mapTo(view, QPoint(subPanel->width(), 0)).x(), view->width());
  const QPoint background =
      subPanel->mapTo(view, QPoint(subPanel->width() / 2, subPanel->height() - 40));
  // Three lines of 22 px from 64 px down: "Notes", the user, the position.
  const QRect lastAnswer(subPanel->mapTo(view, QPoint(16, 64 + 2 * 22)), QSize(160, 22));
  QImage shot;
  const auto whiteIn = [&shot](const QRect& box) {
    for (int y = box.top(); y <= box.bottom(); ++y) {
      for (int x = box.left(); x <= box.right(); ++x) {
        if (shot.pixelColor(x, y).lightness() > 200) return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(waitFor([&] {
    shot = view->grab().toImage();
    return shot.pixelColor(background) == kPageColor && whiteIn(lastAnswer);
  })) << "the page never showed in the sub-panel: "
      << shot.pixelColor(background).name().toStdString();
  keepGrab(shot, "note_window");

  // The back control closes the panel; its end is recorded.
  click(panel->back()->button());
  ASSERT_TRUE(waitFor([&] { return childOf<vorna::note::NotePanel>(view) == nullptr; }))
      << "the note panel did not close";
  EXPECT_FALSE(slice().active);
  EXPECT_TRUE(waitFor([&] { return entryShown(); })) << "the entry did not come back";
  // The panel's end records go out as it is torn down, through the messenger.
  EXPECT_TRUE(waitFor([&] {
    return !statistics("fact.event", "note_close").empty() && !recordsOf(118).empty();
  })) << "the panel's end was not recorded";
  const auto closes = statistics("fact.event", "note_close");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0]["loading_result"], "success");
  const auto destroyed = recordsOf(118);
  ASSERT_EQ(destroyed.size(), 1u);
  EXPECT_EQ(destroyed[0].message, "笔记销毁");
  EXPECT_EQ(destroyed[0].dimension1, kFid);
  EXPECT_EQ(destroyed[0].dimension3, "success");
  keepGrab(view->grab().toImage(), "note_window_closed");
}

// The order in which the first view and the note probe are answered.
using Answers = std::shared_ptr<std::vector<std::string>>;
QCoro::Task<> initializeNoted(std::shared_ptr<webview_windows_ex::WebviewController> view,
                              Answers answers) {
  QCoro::Task<> initializing = view->initialize();
  co_await std::move(initializing);
  answers->push_back("view");
}
QCoro::Task<> probeNoted(Answers answers, std::shared_ptr<std::optional<bool>> supported) {
  QCoro::Task<bool> probing = vorna::note::noteWebViewSupported();
  *supported = co_await std::move(probing);
  answers->push_back("probe");
}

// A video switch's note probe while the window's first note view loads the
// browser: the web view plugin answers it at once, not behind the load, so
// its 3 s bound cannot pass there and the new video's note stays available.
// On the web view stand-in's browser, in a process of its own (no browser
// loaded before), on the manual clock (the bound does not pass by itself).
TEST(NoteProbeTest, AProbeWhileTheFirstViewLoadsTheBrowserIsAnsweredBeforeIt) {
  tulo_test::inFreshProcess([] {
    std::vector<std::string> escaped;
    tulo::ErrorZone zone{
        [&](std::exception_ptr e) { escaped.push_back(tulo::describeException(e)); }};
    tulo::ErrorZone::Scope zoneScope{zone};
    tulo::ManualClock clock;
    tulo::ScopedClock clockScope{clock};
    tulo::MessageHub hub;
    tulo::TextureRegistrar textures;
    tulo::ui::ScopedBinding binding{tulo::ui::Binding{&hub.uiModuleSide(), &textures, nullptr}};
    tulo::PluginRegistrar registrar{hub.nativeSide(), &textures};
    engine_plugins::registerWebviewPlugin(registrar);

    const auto firstView = webview_windows_ex::WebviewController::create();
    auto answers = std::make_shared<std::vector<std::string>>();
    auto supported = std::make_shared<std::optional<bool>>();
    tulo::spawn(initializeNoted(firstView, answers));
    tulo::spawn(probeNoted(answers, supported));
    QElapsedTimer timer;
    timer.start();
    while (answers->size() < 2 && escaped.empty() && timer.elapsed() < 20000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_THAT(escaped, ::testing::IsEmpty());
    EXPECT_THAT(*answers, ::testing::ElementsAre("probe", "view"));
    EXPECT_EQ(*supported, true) << "the probe found no web view";
    EXPECT_TRUE(firstView->value().isInitialized);
  });
}

}  // namespace
