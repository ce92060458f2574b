#pragma once

// The video screen's engine for tests: the scripted native player and a fake
// desktop application on the manual clock, the real store (the engine shared
// with the audio screen's, screen_engine_fixture.h), and small fakes of the
// window service and the funnel, which write their calls into one journal.
// Two set-ups of the real video manager over one stubbed player on it:
// RealManagerScreenFixture, the manager as it is; VideoScreenFixture, the
// manager with the player's creation recorded, as the screens meet it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QImage>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_desktop_host.h"
#include "flow_recording_manager.h"
#include "installed.h"
#include "journal.h"
#include "recording_performance.h"
#include "recording_startup.h"
#include "screen_engine_fixture.h"
#include "sent_statistics.h"
#include "stub_player.h"
#include "tulo/ui/navigator.h"
#include "vexo_video_plugin/api/app_lifecycle.h"
#include "vexo_video_plugin/tests/player_fixture.h"
#include "vorna_video_paly/args.h"
#include "vorna_video_paly/bridge/bridge.h"
#include "vorna_video_paly/component/toast/toast.h"
#include "vorna_video_paly/desktop_channel.h"
#include "vorna_video_paly/my_app.h"
#include "vorna_video_paly/report/sorn_report.h"
#include "vorna_video_paly/screens/screens.h"
#include "vorna_video_paly/store/effects/controller/caspen_controller.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/store/effects/manager/video_manager_player.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/cms.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/event_bus.h"
#include "vorna_video_paly/utils/idle.h"
#include "vorna_video_paly/utils/window_service.h"
#include "vorna_video_paly/widgets/video_paly/video.h"

namespace screen_test {

using app_test::Journal;
using vorna::Json;
using vorna::JsonMap;

class FakeWindowService : public vorna::WindowService {
 public:
  explicit FakeWindowService(Journal* journal) : m_journal(journal) {}
  QCoro::Task<> show() override {
    app_test::note(m_journal, "show");
    co_return;
  }
  QCoro::Task<> startDragging() override {
    app_test::note(m_journal, "startDragging");
    co_return;
  }

 private:
  Journal* m_journal;
};

class FakeSorn final : public vorna::SornReport {
 public:
  explicit FakeSorn(Journal* journal) : m_journal(journal) {}
  void initialization() override {
    app_test::note(m_journal,
                   "initialization(playerId=" + vorna::store().state().video.playerId + ")");
  }
  void dataInitReport() override {}

 private:
  Journal* m_journal;
};

// The launch time the tests start from: 1234 ms before the manual clock's
// wall time.
inline const std::string kT0 = "1699999998766";

// The engine without a video manager: each set-up below adds its own.
class VideoScreenEngineFixture : public app_test::ScreenEngineFixture {
 protected:
  void SetUp() override {
    PlayerFixture::SetUp();
    m_script->setFrameColor(0, 200, 0);
    // Empty screens; a test of the screens themselves restores the composed
    // ones (setInstance(nullptr)).
    vorna::ScreenFactory::setInstance(std::make_shared<app_test::RecordingScreenFactory>());
    setUpScreenEngine({"action=video", "playerId=p1", "fid=f1", "t0=" + kT0});
  }
  void TearDown() override {
    app.reset();
    vorna::useIdle().holdOn();
    vorna::Toast::clear();
    vorna::Toast::setContext(nullptr);
    tearDownScreenEngine();
    PlayerFixture::TearDown();
  }

  // The root view in a window of the default size, with the toasts' display
  // context in it.
  vorna::MyApp& showApp(QSize size = {1200, 678}) { return openWindow(size); }
  // The window with the video screen in it, which `screen` then holds.
  vorna::Video& showScreen(QSize size = {1200, 678}) {
    showApp(size);
    screen = nullptr;
    for (QWidget* child : app->findChildren<QWidget*>()) {
      if (auto* found = dynamic_cast<vorna::Video*>(child)) {
        screen = found;
        break;
      }
    }
    EXPECT_NE(screen, nullptr);
    return *screen;
  }
  void setWindow(vorna::WindowStateUpdate update) {
    store().dispatch(vorna::internal::WindowStateUpdateAction(update));
    pump();
  }
  void emit(const std::string& name, const std::any& argument = {}) {
    vorna::eventBus().emit(name, argument);
    pump();
  }
  // The data of every "fact.event" statistic named `name`, in order.
  std::vector<Json> statistics(const std::string& name, const char* kind = "fact.event") const {
    return app_test::sentData(host, kind, name);
  }
  std::vector<std::string> shortcutTypes() const {
    std::vector<std::string> types;
    for (const Json& data : statistics("shortcut"))
      types.push_back(data.value("shortcut_type", ""));
    return types;
  }
  // A player on the scripted native player that has drawn its first frame.
  std::shared_ptr<vexo::LumbraPlayerController> playingPlayer() {
    vexo::VideoSource source;
    source.url = "http://127.0.0.1/v.mp4";
    auto player = std::make_shared<vexo::LumbraPlayerController>(source);
    auto started = start(player->startPlay());
    sendNative(player->controller(),
               {{"event", "initialized"}, {"duration", 10'000}, {"width", 64}, {"height", 36}});
    EXPECT_TRUE(started->done);
    sendNative(player->controller(), {{"event", "firstFrame"}, {"width", 64}, {"height", 36}});
    run(player->play());
    return player;
  }
  static QColor at(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

  app_test::Installed<FakeSorn, &vorna::SornReport::setInstance> sorn{&journal};
  app_test::PerformanceRecorderScope performance;
  vorna::Video* screen = nullptr;
};

// The window service under the real video manager: the window is in full
// screen as the store says, a toggle is written into the journal as
// "toggleFullScreen" (the store follows through the thunk that asked), and
// the window's least size is left to the desktop.
class FullScreenWindow final : public FakeWindowService {
 public:
  explicit FullScreenWindow(Journal* journal) : FakeWindowService(journal), m_journal(journal) {}
  QCoro::Task<bool> isFullScreen() override { co_return vorna::store().state().video.isFullScreen; }
  QCoro::Task<> toggleFullScreen() override {
    app_test::note(m_journal, "toggleFullScreen");
    co_return;
  }
  QCoro::Task<> adaptMinSize() override { co_return; }

 private:
  Journal* m_journal;
};

// The engine with the real video manager, its player created, over the
// stubbed player.
class RealManagerScreenFixture : public VideoScreenEngineFixture {
 protected:
  app_test::StubPlayer& player() { return manager.player(); }

  app_test::RealManagerScope manager{&journal};
  app_test::Installed<FullScreenWindow, &vorna::WindowService::setInstance> window{&journal};
};

// The engine with the real video manager over the stubbed player, as the
// screen meets it: the player's creation is only written into the journal
// (the test hands the screen its player), and the player starts playing and
// not yet prepared.
class VideoScreenFixture : public VideoScreenEngineFixture {
 protected:
  VideoScreenFixture() { player().prepared = false; }

  app_test::StubPlayer& player() { return manager.player(); }
  // Hands the screen a playing player, as the video manager does.
  void giveScreenAPlayer() {
    player().current = playingPlayer();
    manager->notifyObserver(
        [this](vorna::VideoManagerEventObserver& observer) { observer.onPlayerCreate(*manager); });
    pump();
  }

  std::shared_ptr<app_test::FlowRecordingManager> flows =
      std::make_shared<app_test::FlowRecordingManager>(&journal);
  app_test::RealManagerScope manager{flows, &journal};
  app_test::Installed<FakeWindowService, &vorna::WindowService::setInstance> window{&journal};
};

}  // namespace screen_test
