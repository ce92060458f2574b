#pragma once

// Test helper for the engine plugins: one engine's messenger and registrar, and
// method calls made from the UI module's side and answered through the event loop.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tulo/engine.h"
#include "tulo/event_loop.h"
#include "tulo/message_hub.h"
#include "tulo/method_channel.h"
#include "tulo/plugin_registrar.h"

namespace plugins_test {

class PluginChannelTest : public testing::Test {
 protected:
  // Calls `method` on `channel` as the UI module does and waits for the answer; a call
  // left unanswered fails the test.
  tulo::MethodResponse Call(const std::string& channel, const std::string& method,
                            const tulo::EncodableValue& arguments = {}) {
    std::optional<tulo::MethodResponse> response;
    tulo::MethodChannel(m_hub.uiModuleSide(), channel)
        .invokeMethod(method, arguments,
                      [&](const tulo::MethodResponse& answer) { response = answer; });
    tulo::drainPostedEvents();
    if (!response) {
      ADD_FAILURE() << method << " on " << channel << " got no answer";
      return tulo::MethodError{"no answer", {}, {}};
    }
    return *response;
  }

  tulo::MessageHub m_hub;
  tulo::PluginRegistrar m_registrar{m_hub.nativeSide()};
};

// The handle under which the engine hands `registrar` to a plugin's registration function.
inline TuloPluginRegistrarRef RegistrarRef(tulo::PluginRegistrar& registrar) {
  auto ref = reinterpret_cast<TuloPluginRegistrarRef>(&registrar);
  EXPECT_EQ(tulo::pluginRegistrarFromRef(ref), &registrar);
  return ref;
}

inline bool IsSuccess(const tulo::MethodResponse& response) { return response.index() == 0; }
inline bool IsNotImplemented(const tulo::MethodResponse& response) {
  return std::holds_alternative<tulo::NotImplemented>(response);
}
// The success value, or nothing for any other answer.
inline std::optional<tulo::EncodableValue> SuccessValue(const tulo::MethodResponse& response) {
  if (const auto* value = std::get_if<0>(&response)) return *value;
  return std::nullopt;
}

}  // namespace plugins_test
