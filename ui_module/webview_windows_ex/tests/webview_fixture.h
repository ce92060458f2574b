// The web view front-end against the scriptable native view, in process, on
// the manual clock.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "tulo/clock.h"
#include "tulo/error_zone.h"
#include "tulo/event_loop.h"
#include "tulo/manual_clock.h"
#include "tulo/message_hub.h"
#include "tulo/plugin_registrar.h"
#include "tulo/texture_registrar.h"
#include "tulo/ui/binding.h"
#include "webview_windows_ex/webview_controller.h"
#include "webview_windows_ex/webview_plugin.h"
#include "webview_windows_ex/webview_script.h"

namespace webview_test {

using engine_plugins::webview::RecordedCall;
using engine_plugins::webview::WebviewScript;
using webview_windows_ex::WebviewController;

// Shared by a test and the coroutine that fills it, so it lives until the later of the two lets
// go.
struct Outcome {
  bool done = false;
  std::string error;  // what() of the exception it ended with
};

// Turns the end of a task into data: done is set on success and on a std::exception alike, and
// error stays empty on success. Both parameters are taken by value, because the coroutine must own
// them while it waits.
inline QCoro::Task<> capture(QCoro::Task<> task, std::shared_ptr<Outcome> out) {
  try {
    co_await std::move(task);
  } catch (const std::exception& e) {
    out->error = e.what();
  }
  out->done = true;
}

class WebviewFixture : public ::testing::Test {
 protected:
  void SetUp() override { engine_plugins::registerScriptedWebviewPlugin(m_registrar, m_script); }

  void pump() { tulo::drainPostedEvents(); }

  std::shared_ptr<Outcome> start(QCoro::Task<> task) {
    auto out = std::make_shared<Outcome>();
    tulo::spawn(capture(std::move(task), out));
    pump();
    return out;
  }
  // For tasks expected to finish within one pump. A task still waiting fails the test, but its
  // outcome is returned and the caller goes on.
  std::shared_ptr<Outcome> run(QCoro::Task<> task) {
    auto out = start(std::move(task));
    EXPECT_TRUE(out->done) << "the task is still waiting";
    return out;
  }

  // A controller whose native view exists.
  std::shared_ptr<WebviewController> initialized() {
    auto controller = WebviewController::create();
    const auto out = run(controller->initialize());
    EXPECT_EQ(out->error, "");
    EXPECT_TRUE(controller->value().isInitialized);
    // Drops the initialize call, so a test sees just the calls it causes itself.
    m_script->clearCalls();
    return controller;
  }

  // The calls made on the view's channel.
  std::vector<RecordedCall> viewCalls() const {
    std::vector<RecordedCall> calls;
    for (const auto& call : m_script->calls()) {
      // Texture id 0 marks calls on the plugin channel, which belong to no view.
      if (call.textureId != 0) calls.push_back(call);
    }
    return calls;
  }

  // Members are built in this order and destroyed in reverse, and several use earlier ones: the
  // scope needs the clock, the zone writes to m_reported, the binding and the registrar take the
  // hub and the textures. Keep a member below those it uses.
  tulo::ManualClock m_clock;
  tulo::ScopedClock m_clockScope{m_clock};
  std::vector<std::string> m_reported;
  tulo::ErrorZone m_zone{
      [this](std::exception_ptr e) { m_reported.push_back(tulo::describeException(e)); }};
  tulo::ErrorZone::Scope m_zoneScope{m_zone};
  tulo::MessageHub m_hub;
  tulo::TextureRegistrar m_textures;
  tulo::ui::ScopedBinding m_binding{tulo::ui::Binding{&m_hub.uiModuleSide(), &m_textures, nullptr}};
  tulo::PluginRegistrar m_registrar{m_hub.nativeSide(), &m_textures};
  std::shared_ptr<WebviewScript> m_script = std::make_shared<WebviewScript>();
};

}  // namespace webview_test
