#pragma once

// A messenger pair and a registrar for one plugin under test, with calls made
// from the UI module's side and the calls the plugin makes to that side.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <optional>
#include <string>
#include <vector>

#include "tulo/event_loop.h"
#include "tulo/message_hub.h"
#include "tulo/method_channel.h"
#include "tulo/plugin_registrar.h"

namespace engine_plugins_test {

inline void pump() {
  tulo::drainPostedEvents();
  QCoreApplication::processEvents();
  tulo::drainPostedEvents();
}

class PluginFixture : public testing::Test {
 protected:
  // Calls `method` on `channel` as the UI module does and waits for the answer.
  tulo::MethodResponse call(const std::string& channel, const std::string& method,
                            const tulo::EncodableValue& arguments = {}) {
    std::optional<tulo::MethodResponse> response;
    tulo::MethodChannel(m_hub.uiModuleSide(), channel)
        .invokeMethod(method, arguments,
                      [&](const tulo::MethodResponse& answer) { response = answer; });
    pump();
    if (!response) {
      ADD_FAILURE() << method << " on " << channel << " got no answer";
      return tulo::MethodError{"no answer", {}, {}};
    }
    return *response;
  }

  tulo::MessageHub m_hub;
};

inline bool isNotImplemented(const tulo::MethodResponse& response) {
  return std::holds_alternative<tulo::NotImplemented>(response);
}
inline std::optional<tulo::EncodableValue> successValue(const tulo::MethodResponse& response) {
  if (const auto* value = std::get_if<0>(&response)) return *value;
  return std::nullopt;
}
inline std::string errorCode(const tulo::MethodResponse& response) {
  if (const auto* error = std::get_if<tulo::MethodError>(&response)) return error->code;
  return {};
}

}  // namespace engine_plugins_test
