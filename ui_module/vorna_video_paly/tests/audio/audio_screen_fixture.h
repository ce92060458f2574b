/*
 * Lets a test of the audio screen check in one ordered journal what the screen asked of its
 * services. Fixture members put the fakes in the place of the shared service instances, and those
 * that log write to the same journal, so the order across services can be compared. SetUp launches
 * with default arguments. A test may launch again with others, then calls showApp, changes state
 * by dispatching to the real store, and reads the result back from the widgets, the journal or the
 * requests the fake host received.
 */
#pragma once

// The audio screen's engine for tests: the scripted native player and a fake
// desktop application on the manual clock, the real store, the root view,
// and small fakes of the audio manager, the player factory, the player
// readings, the window service and the application service, which write
// their calls into one journal.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fake_desktop_host.h"
#include "installed.h"
#include "journal.h"
#include "screen_engine_fixture.h"
#include "sent_statistics.h"
#include "tulo/platform.h"
#include "vexo_video_plugin/api/app_lifecycle.h"
#include "vexo_video_plugin/tests/player_fixture.h"
#include "vorna_video_paly/args.h"
#include "vorna_video_paly/bridge/bridge.h"
#include "vorna_video_paly/component/image_widget.h"
#include "vorna_video_paly/desktop_channel.h"
#include "vorna_video_paly/my_app.h"
#include "vorna_video_paly/report/sorn_report.h"
#include "vorna_video_paly/screens/screens.h"
#include "vorna_video_paly/store/effects/controller/caspen_controller.h"
#include "vorna_video_paly/store/effects/manager/audio_manager.h"
#include "vorna_video_paly/store/effects/manager/video_manager_player.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/app_service.h"
#include "vorna_video_paly/utils/cms.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/window_service.h"
#include "vorna_video_paly/widgets/audio_paly/audio_player.h"
#include "vorna_video_paly/widgets/audio_paly/cloud_audio_player_animate_widget.h"
#include "vorna_video_paly/screens/screens.h"

namespace audio_test {

using namespace std::chrono_literals;
using app_test::Journal;
using testing::ElementsAre;
using vorna::Json;
using vorna::JsonMap;

// Creates `player` after writing down which host requests had been
// answered by then.
class FakeAudioManager final : public vorna::AudioManager {
 public:
  FakeAudioManager(Journal* journal, app_test::FakeDesktopHost* host)
      : m_journal(journal), m_host(host) {}

  QCoro::Task<std::shared_ptr<vorna::LumbraPlayerController>> createAudio(
      vorna::MediaSource source) override {
    // Requests are copied from the host's list now, not noted as they arrive, so one that comes
    // later is missing from the journal. Statistics, whose events begin with "fact.", are left
    // out. The whole list is walked on each call, so a second creation notes earlier requests
    // again unless the list was cleared.
    for (const auto& message : m_host->received) {
      if (message.method == "base_req" && !message.event().starts_with("fact."))
        app_test::note(m_journal, message.event());
    }
    // A source without a fid is noted as "createAudio()".
    app_test::note(m_journal, "createAudio(" + source.fid.value_or("") + ")");
    auto created = player;
    co_return created;
  }
  void observer() override { app_test::note(m_journal, "observer"); }
  void smartPlay() override { app_test::note(m_journal, "smartPlay"); }

  // A test sets this before showApp, since createAudio hands out whatever is here at that moment.
  // While it is null the creation completes with a null player. The member keeps its pointer, so
  // it can be compared with the one the screen holds.
  std::shared_ptr<vorna::LumbraPlayerController> player;

 protected:
  // The accepted part of a track switch (after the throttle).
  QCoro::Task<> _toggleDataSource(int index, bool isClick) override {
    // A click on index 2 reads "switch(2,click)", any other switch to it "switch(2)". No source is
    // changed.
    app_test::note(m_journal, "switch(" + std::to_string(index) + (isClick ? ",click)" : ")"));
    co_return;
  }

 private:
  Journal* m_journal;
  app_test::FakeDesktopHost* m_host;
};

// Notes the commands and completes them at once. It reports no current player, so code that asks
// this controller for one gets null even when FakeAudioManager has created one.
class FakeCaspen final : public vorna::CaspenController {
 public:
  explicit FakeCaspen(Journal* journal) : m_journal(journal) {}
  std::shared_ptr<vorna::LumbraPlayerController> player() const override { return nullptr; }
  QCoro::Task<> destroy() override {
    app_test::note(m_journal, "destroy");
    co_return;
  }
  QCoro::Task<> setSpeed(double speed) override {
    // QString::number gives the short form, so 1.5 is noted as "1.5" and 2.0 as "2", where
    // std::to_string would write six decimals.
    app_test::note(m_journal, "setSpeed(" + QString::number(speed).toStdString() + ")");
    co_return;
  }
  QCoro::Task<> seekTo(int seconds) override {
    app_test::note(m_journal, "seekTo(" + std::to_string(seconds) + ")");
    co_return;
  }

 private:
  Journal* m_journal;
};

class FakeReadings final : public vorna::PlayerReadings {
 public:
  bool isPlaying() const override { return playing; }
  // A plain flag that signals nothing when it changes, so a test sets it before the dispatch that
  // makes the screen read it.
  bool playing = false;
};

class FakeWindow final : public vorna::WindowService {
 public:
  explicit FakeWindow(Journal* journal) : m_journal(journal) {}
  QCoro::Task<> minimize() override {
    app_test::note(m_journal, "minimize");
    co_return;
  }
  QCoro::Task<> startDragging() override {
    app_test::note(m_journal, "startDragging");
    co_return;
  }

 private:
  Journal* m_journal;
};

class FakeApp final : public vorna::AppService {
 public:
  explicit FakeApp(Journal* journal) : m_journal(journal) {}
  QCoro::Task<> closeAudio() override {
    app_test::note(m_journal, "closeAudio");
    co_return;
  }

 private:
  Journal* m_journal;
};

class FakeSorn final : public vorna::SornReport {
 public:
  explicit FakeSorn(Journal* journal) : m_journal(journal) {}
  void initialization() override {
    // The mode is read from the store at the time of the call, so the entry also shows whether the
    // launch arguments had reached the store by then.
    app_test::note(m_journal, "initialization(" + vorna::store().state().audio.audioMode + ")");
  }
  // Leaves no entry, so the exact journal lists in the tests need not name it.
  void dataInitReport() override {}

 private:
  Journal* m_journal;
};

// 1234 ms before the manual clock's wall time.
inline const std::string kT0 = "1699999998766";

class AudioScreenTest : public app_test::ScreenEngineFixture {
 protected:
  void SetUp() override {
    PlayerFixture::SetUp();
    vorna::ScreenFactory::setInstance(nullptr);  // the composed screens
    // Registered before the engine starts, so that a cookie request during startup finds its
    // answer.
    host.autoReplies["sys.cookies"] = Json{{"str", "k=v"}};
    setUpScreenEngine({"action=audio", "playerId=p1", "fid=a1", "t0=" + kT0});
  }
  void TearDown() override {
    // The window goes first, and the pump lets the work its end has queued run while the fakes are
    // still in place.
    app.reset();
    pump();
    tearDownScreenEngine();
    PlayerFixture::TearDown();
  }

  vorna::MyApp& showApp(QSize size = {760, 520}) {
    openWindow(size);
    app_test::FakeDesktopHost::spin();
    pump();
    return *app;
  }
  vorna::AudioPlayer* screen() const { return part<vorna::AudioPlayer>(); }
  // The first widget of type W in the window (the screen's classes carry no
  // meta-object of their own, so findChild cannot tell them apart).
  template <class W>
  W* part() const {
    // findChildren searches the whole tree below the window. A null result is how a test proves
    // that a widget is absent, so check it before use where absence is possible.
    for (QWidget* child : app->findChildren<QWidget*>()) {
      if (auto* found = dynamic_cast<W*>(child)) return found;
    }
    return nullptr;
  }
  bool contains(const std::string& entry) const {
    return journal.has(entry);
  }
  template <class A>
  void set(A action) {
    // Pumping after the dispatch lets the widgets take up the new state before the next check.
    store().dispatch(action);
    pump();
  }
  void fileName(const std::string& name) {
    vorna::UpdateFileInfoAction info;
    info.fileName = name;
    set(info);
  }
  void playState(vorna::PlayState state) {
    vorna::UpdateAudioStateAction update;
    update.playState = state;
    set(update);
  }
  std::vector<Json> sent(const std::string& kind, const std::string& name) const {
    return app_test::sentRequests(host, kind, name);
  }
  QImage grab() const { return app->grab().toImage(); }
  // The window rectangle of a widget.
  QRect inWindow(const QWidget* widget) const {
    // mapTo needs the window to be an ancestor of the widget.
    return QRect(widget->mapTo(app.get(), QPoint(0, 0)), widget->size());
  }

  // The journal and the host live in the base class, so they are built before these members take
  // their addresses and outlive them.
  app_test::Installed<FakeAudioManager, &vorna::AudioManager::setInstance> manager{&journal, &host};
  app_test::Installed<FakeCaspen, &vorna::CaspenController::setInstance> caspen{&journal};
  app_test::Installed<FakeReadings, &vorna::PlayerReadings::setInstance> readings;
  app_test::Installed<FakeWindow, &vorna::WindowService::setInstance> window{&journal};
  app_test::Installed<FakeApp, &vorna::AppService::setInstance> appService{&journal};
  app_test::Installed<FakeSorn, &vorna::SornReport::setInstance> sorn{&journal};
};

}  // namespace audio_test
