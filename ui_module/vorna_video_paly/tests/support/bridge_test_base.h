#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_desktop_host.h"
#include "sent_statistics.h"
#include "tulo/clock.h"
#include "tulo/manual_clock.h"
#include "tulo/message_hub.h"
#include "tulo/ui/binding.h"
#include "vorna_video_paly/bridge/bridge.h"

namespace app_test {

// The keys of a JSON object in their order (none for anything else).
inline std::vector<std::string> keysOf(const vorna::Json& object) {
  std::vector<std::string> keys;
  if (object.is_object()) {
    for (const auto& item : object.items()) keys.push_back(item.key());
  }
  return keys;
}

// What became of a request of the module.
struct Outcome {
  bool done = false;
  std::optional<vorna::Json> data;
  std::optional<std::string> error;  // the text of a failure
};

// Waits for `task` and records its outcome.
inline QCoro::Task<> record(QCoro::Task<vorna::Json> task, std::shared_ptr<Outcome> outcome) {
  try {
    outcome->data = co_await std::move(task);
  } catch (const std::exception& error) {
    outcome->error = error.what();
  }
  outcome->done = true;
}

inline QCoro::Task<> record(QCoro::Task<> task, std::shared_ptr<Outcome> outcome) {
  try {
    co_await std::move(task);
  } catch (const std::exception& error) {
    outcome->error = error.what();
  }
  outcome->done = true;
}

// A module bridge on its own messenger with a fake desktop application on
// the other side, on the manual clock. The bridge is the module's `bridge`
// for the test's lifetime.
class BridgeTestBase : public ::testing::Test {
 protected:
  BridgeTestBase() { vorna::Bridge::setInstance(m_bridge); }
  ~BridgeTestBase() override { vorna::Bridge::setInstance(nullptr); }

  vorna::Bridge& bridge() { return *m_bridge; }

  // The statistics sent to the desktop application so far, each as
  // "<request event> <arg1>".
  std::vector<std::string> stats() {
    FakeDesktopHost::spin();
    return sentNames(host);
  }

  tulo::ManualClock m_clock;
  tulo::ScopedClock m_clockScope{m_clock};
  tulo::MessageHub m_hub;
  tulo::ui::ScopedBinding m_binding{tulo::ui::Binding{&m_hub.uiModuleSide(), nullptr, nullptr}};
  FakeDesktopHost host{m_hub.nativeSide()};
  std::shared_ptr<vorna::Bridge> m_bridge = std::make_shared<vorna::Bridge>(&m_hub.uiModuleSide());
};

}  // namespace app_test
