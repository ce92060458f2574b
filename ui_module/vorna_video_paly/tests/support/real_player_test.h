#pragma once

// A fixture for tests on the real native player (real time, a few seconds):
// the player plugin on the native side of a message hub, a fake desktop
// application behind the bridge (it answers the application path with a
// temporary folder), the local cloud-drive service with an empty remote
// configuration, and a fresh player factory.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

#include "cloud_test_base.h"
#include "fake_desktop_host.h"
#include "vexo_video_plugin/api/app_lifecycle.h"
#include "vexo_video_plugin/tests/player_fixture.h"
#include "vorna_video_paly/bridge/bridge.h"
#include "vorna_video_paly/store/effects/controller/caspen_controller.h"
#include "vorna_video_paly/utils/cms.h"

namespace app_test {

class RealPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv(engine_plugins::video_player::kScriptEnv);
    engine_plugins::registerVideoPlayerPlugin(m_registrar);
    ASSERT_TRUE(m_dir.isValid());
    CloudTestBase::installEnvironment();
    CloudTestBase::cloud().reset();
    vorna::CMSServiceShared().setConfigData(vorna::JsonMap());
    vorna::Bridge::setInstance(m_bridge);
    host.autoReplies["sys.getAppPath"] = vorna::Json{{"path", m_dir.path().toStdString()}};
    vorna::CaspenController::setInstance(caspen);
  }
  void TearDown() override {
    if (caspen->player()) finish(caspen->destroy());
    vorna::CaspenController::setInstance(nullptr);
    vorna::Bridge::setInstance(nullptr);
    vorna::CMSServiceShared().setConfigData(vorna::JsonMap());
  }

  bool waitFor(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::milliseconds(8000)) {
    return vexo_test::waitInRealTime(done, limit);
  }
  // Runs the task to its end in real time; it must not fail.
  template <class T>
  std::shared_ptr<vexo_test::Outcome<T>> finish(QCoro::Task<T> task) {
    auto out = std::make_shared<vexo_test::Outcome<T>>();
    tulo::spawn(vexo_test::capture(std::move(task), out));
    EXPECT_TRUE(waitFor([&] { return out->done; })) << "the task did not finish";
    EXPECT_EQ(out->error, "");
    return out;
  }

  QTemporaryDir m_dir;
  tulo::MessageHub m_hub;
  tulo::TextureRegistrar m_textures;
  tulo::ui::ScopedBinding m_binding{tulo::ui::Binding{&m_hub.uiModuleSide(), &m_textures, nullptr}};
  tulo::PluginRegistrar m_registrar{m_hub.nativeSide(), &m_textures};
  vexo::ScopedAppLifecycleBinding lifecycle;
  FakeDesktopHost host{m_hub.nativeSide()};
  std::shared_ptr<vorna::Bridge> m_bridge = std::make_shared<vorna::Bridge>(&m_hub.uiModuleSide());
  FakeConnectivityScope connectivity;
  std::shared_ptr<vorna::CaspenController> caspen = std::make_shared<vorna::CaspenController>();
};

}  // namespace app_test
