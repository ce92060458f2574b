#pragma once

// An engine for player tests: a manual clock, a message hub whose native side
// runs the scriptable video player, a texture registrar, and an error zone
// that collects what escapes spawned work.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tulo/clock.h"
#include "tulo/error_zone.h"
#include "tulo/event_loop.h"
#include "tulo/manual_clock.h"
#include "tulo/message_hub.h"
#include "tulo/plugin_registrar.h"
#include "tulo/texture_registrar.h"
#include "tulo/ui/binding.h"
#include "vexo_video_player/video_player_plugin.h"
#include "vexo_video_player/video_player_script.h"
#include "vexo_video_plugin/api/app_lifecycle.h"
#include "vexo_video_plugin/api/debug_log.h"
#include "vexo_video_plugin/api/player_controller.h"
#include "vexo_video_plugin/api/video_player_controller.h"

namespace vexo_test {

using Script = engine_plugins::video_player::VideoPlayerScript;

// The end of an awaited task.
template <class T>
struct Outcome {
  bool done = false;
  std::optional<T> value;
  std::string error;  // what() of the exception it ended with
};
template <>
struct Outcome<void> {
  bool done = false;
  std::string error;
};

template <class T>
QCoro::Task<> capture(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      out->value = co_await std::move(task);
    }
  } catch (const std::exception& e) {
    out->error = e.what();
  }
  out->done = true;
}

// Runs the event loop in real time until `done` holds (true) or `limit` has
// passed (false); for tests on the real native player.
inline bool waitInRealTime(const std::function<bool()>& done,
                           std::chrono::milliseconds limit = std::chrono::milliseconds(8000)) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    tulo::drainPostedEvents();
  }
  return true;
}

class PlayerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_plugins::registerScriptedVideoPlayerPlugin(m_registrar, m_script);
  }
  void TearDown() override { EXPECT_TRUE(m_escaped.empty()) << m_escaped.front(); }

  void pump() { tulo::drainPostedEvents(); }
  void advance(std::chrono::milliseconds by) { m_clock.advance(by); }

  // Starts `task` and runs the event loop; the outcome so far.
  template <class T>
  std::shared_ptr<Outcome<T>> start(QCoro::Task<T> task) {
    auto out = std::make_shared<Outcome<T>>();
    tulo::spawn(capture(std::move(task), out));
    pump();
    return out;
  }
  template <class T>
  std::shared_ptr<Outcome<T>> run(QCoro::Task<T> task) {
    auto out = start(std::move(task));
    EXPECT_TRUE(out->done) << "the task is still waiting";
    return out;
  }

  // Follows the controller's events by name.
  void record(const std::shared_ptr<vexo::VideoPlayerController>& controller) {
    m_subscription = controller->addVideoEventListener(
        [this](const vexo::VideoStateEvent& event) { m_events.push_back(event); },
        [this] { ++m_streamDone; });
  }
  std::vector<std::string> eventNames(bool withValueUpdates = false) const {
    std::vector<std::string> names;
    for (const auto& event : m_events) {
      if (withValueUpdates || event.name != "onPlayerValueUpdate") names.push_back(event.name);
    }
    return names;
  }
  const vexo::VideoStateEvent* lastEvent(const std::string& name) const {
    for (auto it = m_events.rbegin(); it != m_events.rend(); ++it) {
      if (it->name == name) return &*it;
    }
    return nullptr;
  }

  // Creates the native player and sends "initialized" with `duration` ms.
  void initialize(const std::shared_ptr<vexo::VideoPlayerController>& controller,
                  std::int64_t duration = 10'000) {
    auto out = start(controller->initialize());
    ASSERT_TRUE(controller->textureId());
    sendNative(controller,
               {{"event", "initialized"}, {"duration", duration}, {"width", 64}, {"height", 36}});
    ASSERT_TRUE(out->done);
    ASSERT_EQ(out->error, "");
  }
  void sendNative(const std::shared_ptr<vexo::VideoPlayerController>& controller,
                  const vexo::Json& event) {
    ASSERT_TRUE(m_script->emitEvent(*controller->textureId(), event));
    pump();
  }
  std::vector<std::string> callNames() const { return m_script->methods(); }

  tulo::ManualClock m_clock;
  tulo::ScopedClock m_clockScope{m_clock};
  std::vector<std::string> m_escaped;
  tulo::ErrorZone m_zone{
      [this](std::exception_ptr e) { m_escaped.push_back(tulo::describeException(e)); }};
  tulo::ErrorZone::Scope m_zoneScope{m_zone};
  tulo::MessageHub m_hub;
  tulo::TextureRegistrar m_textures;
  tulo::ui::ScopedBinding m_binding{tulo::ui::Binding{&m_hub.uiModuleSide(), &m_textures, nullptr}};
  tulo::PluginRegistrar m_registrar{m_hub.nativeSide(), &m_textures};
  std::shared_ptr<Script> m_script = std::make_shared<Script>();
  std::vector<vexo::VideoStateEvent> m_events;
  int m_streamDone = 0;
  vexo::VideoEventStream::Subscription m_subscription;
};

// A PlayerFixture with a player controller over a network source, its own
// application life cycle and a captured debug console.
class LumbraPlayerFixture : public PlayerFixture {
 protected:
  static std::shared_ptr<vexo::LumbraPlayerController> networkPlayer() {
    vexo::VideoSource source;
    source.url = "http://127.0.0.1/v.mp4";
    return std::make_shared<vexo::LumbraPlayerController>(source);
  }

  vexo::ScopedAppLifecycleBinding lifecycle;
  vexo::ScopedDebugCapture debug;
  std::shared_ptr<vexo::LumbraPlayerController> player = networkPlayer();
};

}  // namespace vexo_test
