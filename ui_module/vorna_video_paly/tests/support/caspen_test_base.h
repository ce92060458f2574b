/*
 * Drives the factory through create() and createVideo(), which run its task to the end, after
 * which initialize() feeds in the native player's first event. What happened is then read back
 * from three logs: the messages the fake desktop application received, the calls the native script
 * took, and the bus events kept in `bus`. SetUp() puts the bridge, the configuration and the
 * factory into process-wide slots, so TearDown() has to empty them again before the base fixture
 * goes. Waiting is done in real time, because network replies arrive on the event loop while the
 * engine clock stands still.
 */
#pragma once

// An engine for tests of the player factory: the scripted native player on
// the manual clock (PlayerFixture), a fake desktop application answering the
// module's bridge, scripted connectivity, the event bus recorded for the
// player's event names, and the factory as the module's `caspenController`.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cloud_test_base.h"
#include "fake_desktop_host.h"
#include "player_fixture.h"
#include "recording_store_services.h"
#include "tulo/platform.h"
#include "vexo_video_plugin/api/app_lifecycle.h"
#include "vexo_video_plugin/api/debug_log.h"
#include "vexo_video_plugin/api/player_controller.h"
#include "vorna_video_paly/bridge/bridge.h"
#include "vorna_video_paly/store/effects/controller/caspen_controller.h"
#include "vorna_video_paly/store/effects/manager/video_start_loading_ani.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/app_path.h"
#include "vorna_video_paly/utils/cms.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/event_bus.h"

namespace app_test {

class CaspenTest : public vexo_test::PlayerFixture {
 protected:
  // SetUp() subscribes to exactly these names and TearDown() unsubscribes by the same list, so an
  // event missing here never reaches `bus`.
  static constexpr const char* kBusNames[] = {"onStartLoading", "onInit",   "onStart",
                                              "onPause",        "onError",  "onUnMute",
                                              "beforeDestroy",  "onDestroy"};

  void SetUp() override {
    PlayerFixture::SetUp();
    // 127.0.0.1 is a service host.
    CloudTestBase::installEnvironment();
    // The instance slots are process-wide and hold this fixture's objects; TearDown() sets them
    // back to null.
    vorna::Bridge::setInstance(m_bridge);
    vorna::internal::resetCommonUtilState();
    vorna::CaspenCMS::reset();
    // An empty object leaves a configuration that is present but has no keys, which differs from
    // the std::nullopt set in TearDown().
    setConfig(vorna::Json::object());
    // The fake host looks the answer up when the request arrives, so it must be in place before
    // the module first asks for its path. It keeps whatever is derived from that path inside this
    // test's temporary folder.
    host.autoReplies["sys.getAppPath"] = vorna::Json{{"path", m_dir.path().toStdString()}};
    vorna::CaspenController::setInstance(caspen);
    for (const char* name : kBusNames) {
      vorna::eventBus().on(name, [this, name](const std::any& argument) {
        // The pointer form of any_cast gives null on another type instead of throwing, so an event
        // with a different payload is still counted, with the text "not JSON" as its data.
        const auto* json = std::any_cast<vorna::Json>(&argument);
        bus.emplace_back(name, json ? *json : vorna::Json("not JSON"));
      });
    }
  }
  // The bus handlers capture `this`, so they are dropped first, while the fixture still exists.
  void TearDown() override {
    for (const char* name : kBusNames) vorna::eventBus().off(name);
    vorna::CaspenController::setInstance(nullptr);
    vorna::Bridge::setInstance(nullptr);
    vorna::CMSServiceShared().setConfigData(std::nullopt);
    vorna::CaspenCMS::reset();
    PlayerFixture::TearDown();
  }

  // The server is one per process, so what a test scripts on it outlives the test unless reset()
  // is called.
  static fake_cloud::FakeCloud& cloud() { return CloudTestBase::cloud(); }
  // Runs the event loop (network replies included) until `done` holds, at
  // most `limit` of real time.
  bool waitFor(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // Measures real time, as the manual clock moves only when a test advances it.
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
      // The limit is checked only after `done` has failed, so a condition that already holds
      // returns true even with a limit of zero.
      if (timer.elapsed() > limit.count()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      pump();
    }
    return true;
  }

  // Replaces the remote configuration: each key of `values` holds its value.
  static void setConfig(const vorna::Json& values) {
    // The map is built anew and replaces the former one whole, so keys of an earlier call are
    // gone. For example {"k": 5} is stored as "k" with [{"items": [{"value": 5}]}], the same
    // nesting CloudTestBase uses for its switches.
    vorna::JsonMap config;
    for (const auto& item : values.items()) {
      config[item.key()] = vorna::Json::array({{{"items", {{{"value", item.value()}}}}}});
    }
    vorna::CMSServiceShared().setConfigData(config);
  }

  static vorna::MediaSource source() {
    vorna::MediaSource media;
    media.fid = "f1";
    media.fileName = "a.mp4";
    return media;
  }

  // A failed task is reported as a non-fatal failure and yields a null player, so a test that goes
  // on must be ready for null.
  std::shared_ptr<vexo::LumbraPlayerController> create(const std::string& url,
                                                       vorna::TextMap options = {},
                                                       vorna::TextMap headers = {},
                                                       bool isLocalFile = false) {
    // The factory takes the headers before the options, the reverse of this helper's parameters.
    // Both are TextMap, so the compiler would not notice a swap.
    auto out = run(caspen->create(url, isLocalFile, false, std::move(headers), std::move(options),
                                  std::nullopt));
    EXPECT_EQ(out->error, "");
    return out->value.value_or(nullptr);
  }
  // Takes the play-info route into the factory, always with the file "f1" / "a.mp4" from source();
  // only the address and the position vary. Failure behaves as in create().
  std::shared_ptr<vexo::LumbraPlayerController> createVideo(const std::string& url,
                                                            int position = 0) {
    vorna::PlayInfo info;
    info.url = url;
    info.position = position;
    auto out = run(caspen->createVideo(source(), {}, info));
    EXPECT_EQ(out->error, "");
    return out->value.value_or(nullptr);
  }
  // The native player reports the started player initialised.
  void initialize(const std::shared_ptr<vexo::LumbraPlayerController>& player) {
    // A fatal assertion leaves only this function, so the calling test continues without the event
    // having been sent.
    ASSERT_TRUE(player && player->controller());
    sendNative(player->controller(),
               {{"event", "initialized"}, {"duration", 10'000}, {"width", 64}, {"height", 36}});
  }

  // The player cache folder the factory was given.
  std::string cacheDir() const {
    return vorna::appPath().caspenCachePath.value_or(m_dir.path().toStdString() + "/videoCache");
  }

  std::vector<std::string> hostEvents() const {
    std::vector<std::string> events;
    for (const auto& message : host.received) {
      // event() is empty for an envelope without a text "event", and such messages are skipped, so
      // positions here need not match those in `host.received`.
      if (!message.event().empty()) events.push_back(message.event());
    }
    return events;
  }
  // The data of the last request for `event` (null when none).
  vorna::Json hostData(const std::string& event) const {
    // Searches from the newest message back, whatever its method. A null result can also mean that
    // the message was there but carried null data or none.
    for (auto it = host.received.rbegin(); it != host.received.rend(); ++it) {
      if (it->event() == event) return it->data();
    }
    return nullptr;
  }
  // "key=value" of every process-wide option set, in order.
  std::vector<std::string> globalOptions() const {
    std::vector<std::string> options;
    // Both arguments must be JSON strings, since get<std::string>() throws on any other type.
    for (const auto& call : m_script->callsOf("setGlobalOption")) {
      options.push_back(call.arguments["key"].get<std::string>() + "=" +
                        call.arguments["value"].get<std::string>());
    }
    return options;
  }

  // The play and pause calls on the player channel.
  std::vector<std::string> toggles() const {
    std::vector<std::string> names;
    for (const auto& name : m_script->methods()) {
      if (name == "play" || name == "pause") names.push_back(name);
    }
    return names;
  }

  std::vector<std::string> busNames() const {
    std::vector<std::string> names;
    for (const auto& [name, data] : bus) names.push_back(name);
    return names;
  }
  long busCount(const std::string& name) const {
    return std::count_if(bus.begin(), bus.end(),
                         [&](const auto& item) { return item.first == name; });
  }
  // Gives the latest data for the event, or null if it was not emitted. The pointer leads into
  // `bus` and may dangle once another event is appended, so read it before running the loop again.
  const vorna::Json* busData(const std::string& name) const {
    for (auto it = bus.rbegin(); it != bus.rend(); ++it) {
      if (it->first == name) return &it->second;
    }
    return nullptr;
  }

  QTemporaryDir m_dir;
  vexo::ScopedAppLifecycleBinding lifecycle;
  vexo::ScopedDebugCapture debug;
  FakeDesktopHost host{m_hub.nativeSide()};
  std::shared_ptr<vorna::Bridge> m_bridge = std::make_shared<vorna::Bridge>(&m_hub.uiModuleSide());
  FakeConnectivityScope connectivity;
  // Made together with the fixture, before SetUp() installs the bridge and the configuration.
  std::shared_ptr<vorna::CaspenController> caspen = std::make_shared<vorna::CaspenController>();
  // Declared last and therefore destroyed first, one more reason why the handlers that append to
  // it must be gone after TearDown().
  std::vector<std::pair<std::string, vorna::Json>> bus;
};

}  // namespace app_test
